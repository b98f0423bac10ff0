# Bandwidths by name. As density(bw = "SJ") names a selector, the density
# functions take the name of one of the package's selectors for `kappa` or
# `h`: the selector runs on the data with its default arguments (and the
# threads the density was given, where it takes them), and its selection
# stands for the value, as a selection passed by hand does.

# The selectors' functions by name, on the circle and on the sphere.
bandwidth_selectors <- function(sphere) {
  if (sphere) {
    c(lcv = "vmf_bw_lcv", lscv = "vmf_bw_lscv", rot = "vmf_bw_rot", ami = "vmf_bw_ami",
      emi = "vmf_bw_emi")
  } else {
    c(lcv = "vm_bw_lcv", lscv = "vm_bw_lscv", rot = "vm_bw_rot", pi = "vm_bw_pi")
  }
}

# `value` itself unless it is a name, else the selection the named selector
# makes for `data` (the data as the user gave them). The selection's call
# is the selector's on `data_expr`, the user's expression for the data, so
# that it reads as the call one would have made by hand. With `weights`,
# only the selectors that take weights can be named. For axial data the
# selector runs on axes too, and one that has no axial form is refused.
weighted_selectors <- c("lcv", "rot")

named_selection <- function(value, arg, data, sphere, threads, data_expr, weights = NULL,
                            axial = FALSE) {
  if (!is_bandwidth_name(value)) return(value)
  selectors <- bandwidth_selectors(sphere)
  names <- names(selectors)
  listed <- paste0(paste0("\"", names[-length(names)], "\"", collapse = ", "), " or \"",
                   names[length(names)], "\"")
  if (length(value) != 1L || is.na(value) || !(as.character(value) %in% names)) {
    given <- if (length(value) == 1L && !is.na(value)) paste0(", not \"", value, "\"")
    abort("`", arg, "` must be a single positive finite number, a bandwidth selection or the ",
          "name of a selector (", listed, ")", given, ".",
          class = c("velmora_error_bandwidth_name", "velmora_error_argument"))
  }
  if (!is.null(weights) && !(as.character(value) %in% weighted_selectors)) {
    abort("`", arg, "` can name only \"lcv\" or \"rot\" with `weights`: likelihood ",
          "cross-validation and the rule of thumb are the selectors that take weights, not \"",
          value, "\".", class = c("velmora_error_unsupported", "velmora_error_bandwidth_name"))
  }
  name <- selectors[[as.character(value)]]
  select <- get(name, envir = environment(named_selection), mode = "function")
  options <- list()
  if ("threads" %in% names(formals(select))) options$threads <- check_threads(threads)
  if (!is.null(weights)) options$weights <- weights
  if (axial) {
    if (!"axial" %in% names(formals(select))) {
      abort("`", arg, "` names ", name, "(), which has no form for axial data; name \"lcv\" or ",
            "\"lscv\", or give a number.", class = "velmora_error_unsupported")
    }
    options$axial <- TRUE
  }
  selection <- do.call(select, c(list(data), options))
  selection$call <- as.call(c(list(as.name(name), data_expr), if (axial) list(axial = TRUE)))
  structure(selection, by_name = TRUE)
}

is_bandwidth_name <- function(value) is.character(value) || is.factor(value)

# A vector of densities from a bandwidth given by name carries the selection
# in its attribute "selection" (as.numeric() drops it); one from a number or
# a selection passed by hand stays a plain vector, as it always was.
with_named_selection <- function(result, named) {
  if (!isTRUE(attr(named, "by_name"))) return(result)
  attr(named, "by_name") <- NULL
  structure(result, selection = named)
}

# An object with the selection its bandwidth came from, in the field
# `selection` (NULL for a number).
with_selection <- function(object, named) {
  object["selection"] <- list(kept_selection(named))
  object
}

# The selection a bandwidth argument stood for, to keep in a density
# object, or NULL for a number.
kept_selection <- function(value) {
  if (!inherits(value, "velmora_bw")) return(NULL)
  attr(value, "by_name") <- NULL
  value
}

# How a result names the selector of its bandwidth: "(chosen by likelihood
# cross-validation)", or nothing for a bandwidth given as a number.
selection_note <- function(selection) {
  if (is.null(selection) || !is.list(selection) || !is.character(selection$method)) return("")
  paste0(" (chosen by ", selection$method, ")")
}

# The selector and the call that made a selection, for summary().
selection_text <- function(selection) {
  if (!is.list(selection) || !is.character(selection$method)) return(NULL)
  call <- if (is.call(selection$call)) paste0(", ", deparse1(selection$call)) else ""
  paste0(selection$method, call)
}
