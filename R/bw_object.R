# Bandwidth selections: one constructor for every selector's result, and
# the print and plot methods, which read the object's `method`.

# What each selector records: the name of its criterion's field (`value`),
# whether the criterion is maximised or minimised (`extreme`), and the
# labels of its plot (none for a rule that tries no values). A rule without
# a criterion keeps the field `lcv`, set to NA, as objects have always had it.
bw_methods <- list(
  "likelihood cross-validation" = list(
    value = "lcv", extreme = "largest", ylab = "mean log leave-one-out density",
    main = "Likelihood cross-validation"),
  "least-squares cross-validation" = list(
    value = "lscv", extreme = "smallest", ylab = "least-squares criterion",
    main = "Least-squares cross-validation"),
  "rule of thumb" = list(value = "lcv", extreme = NULL, ylab = NULL, main = NULL),
  "mixture plug-in (asymptotic)" = list(value = "amise", extreme = "smallest", ylab = NULL,
                                        main = NULL),
  "mixture plug-in (exact)" = list(
    value = "mise", extreme = "smallest", ylab = "exact MISE of the mixture / its integral of f^2",
    main = "Exact-risk plug-in"),
  "plug-in rule" = list(
    value = "amise", extreme = "smallest", ylab = "AMISE of the mixture / its integral of f^2",
    main = "Plug-in rule")
)

bw_method <- function(method) {
  entry <- bw_methods[[method]]
  if (is.null(entry)) abort("Unknown bandwidth selection method \"", method, "\".",
            class = "velmora_error_internal")
  entry
}

# The object of class velmora_bw: the selected concentration or bandwidth
# `bw`, its criterion `value` (stored under the method's field name), the
# values tried (`curve`, a data frame of `bw` and the criterion, or NULL),
# `type` ("concentration" or "bandwidth"), the number of observations and
# of repeated ones, whether the choice sits at an end of the interval, and
# any fields particular to the method (`extra`, a named list). The call is
# the selector's, as the user made it, for update().
new_velmora_bw <- function(bw, method, type, n, repeated, value = NA_real_, curve = NULL,
                           at_boundary = FALSE, extra = list()) {
  entry <- bw_method(method)
  out <- list(bw = bw, value = value, curve = curve, type = type, n = n,
              repeated = repeated, at_boundary = at_boundary, method = method)
  names(out)[2] <- entry$value
  call <- public_call(innermost = TRUE, matched = TRUE)
  structure(c(out, extra, list(call = call)), class = "velmora_bw")
}

# The criterion at the selection (NA for a rule without one).
criterion_value <- function(x) x[[bw_method(x$method)$value]]

#' Printing and plotting a bandwidth selection
#'
#' `print()` shows the selected concentration or bandwidth, the criterion
#' there and the number of repeated points; `plot()` draws the criterion at
#' the values evaluated, on a log scale, with the selection marked and
#' labelled in the legend. Where the criterion was computed on a whole grid
#' it is drawn as a curve through it. After a search that started from a
#' subsample (see [vm_bw_lcv()]), the criterion estimated on the grid from
#' the terms of a few hundred observations is drawn as a dashed curve,
#' labelled as that estimate, and the values the search then evaluated on
#' all the observations as points.
#'
#' A selection stands for its value in arithmetic (`2 * sel`, `as.numeric(sel)`),
#' so that it can be passed where other packages take a number: on the
#' circle, `circular::density.circular(theta, bw = vm_bw_lcv(theta))` uses
#' the selected concentration.
#'
#' @param x,e1,e2 A selection from [vm_bw_lcv()] or [vmf_bw_lcv()] (or
#'   another selector); for arithmetic, `e1` or `e2` may be a number.
#' @param ... For `plot()`, graphical arguments, which take precedence over
#'   the defaults (`main`, `xlab`, `col` and so on; any other name is an
#'   error); for `print()`, `digits` is accepted and unused; for
#'   `as.double()`, unused.
#' @return `print()` and `plot()`: `x`, invisibly. Arithmetic and
#'   `as.double()`: numbers.
#' @examples
#' set.seed(3)
#' sel <- vm_bw_lcv(rnorm(100, 1, 0.4), threads = 2)
#' print(sel)
#' plot(sel, main = "Concentration of 100 angles")
#' @aliases velmora_bw
#' @aliases velmora_bw
#' @name velmora_bw-methods
NULL

#' @rdname velmora_bw-methods
#' @export
print.velmora_bw <- function(x, ...) {
  check_dots_empty("print() of a bandwidth selection", ..., ignore = "digits")
  check_bw_fields(x, "x", c("type", "bw", "n", "repeated", "at_boundary", "criterion", "kappa_ml",
                            "searched"))
  entry <- bw_method(x$method)
  values <- list(x$bw, criterion_value(x), x$kappa_ml, if (x$repeated > 0) x$repeated)
  labels <- c(paste0("selected ", x$type, ":"), "criterion there:",
              "fitted concentration:", "repeated points:")
  shown <- !vapply(values, function(v) is.null(v) || all(is.na(v)), TRUE)
  labels <- formatC(labels, width = -max(nchar(labels[shown])))
  cat(toupper(substring(x$method, 1, 1)), substring(x$method, 2), " for the ", x$type,
      " (n = ", x$n, if (!is.null(x$weights)) paste0(", weighted: ", weights_text(x$weights)),
      ")\n", sep = "")
  if (!is.null(x$searched)) values[[2]] <- "beyond the range of doubles"
  for (i in which(shown)) {
    cat("  ", labels[i], " ", format(values[[i]], digits = 6), "\n", sep = "")
  }
  if (x$at_boundary) {
    cat("  the ", if (identical(entry$extreme, "smallest")) "minimum" else "maximum",
        " is at an end of the interval searched\n", sep = "")
  }
  invisible(x)
}

#' @rdname velmora_bw-methods
#' @export
plot.velmora_bw <- function(x, ...) {
  check_dots_graphical("plot() of a bandwidth selection", ...)
  check_bw_fields(x, "x", character(0))
  if (is.null(bw_method(x$method)$ylab)) {
    abort("A ", x$method, " has no criterion curve to plot.", class = "velmora_error_unsupported")
  }
  check_bw_fields(x, "x", c("type", "bw", "criterion", "searched", "curve", "estimate"))
  entry <- bw_method(x$method)
  searched <- !is.null(x$searched)
  values_of <- function(curve) if (searched) curve$searched else curve[[entry$value]]
  value <- values_of(x$curve)
  ylab <- if (searched) "-asinh(criterion / a fixed scale)" else entry$ylab
  keep <- is.finite(value)
  estimate <- x$estimate
  if (!is.null(estimate)) {
    est_value <- values_of(estimate$curve)
    est_keep <- is.finite(est_value)
  }
  all_bw <- c(x$curve$bw[keep], if (!is.null(estimate)) estimate$curve$bw[est_keep])
  all_value <- c(value[keep], if (!is.null(estimate)) est_value[est_keep])
  # a search evaluates where it climbs, unevenly: its values are points,
  # and a curve is drawn only through a grid, where the criterion was
  # computed everywhere along it
  on_grid <- is.null(estimate) && evenly_spaced(x$curve$bw[keep])
  args <- utils::modifyList(
    list(x = x$curve$bw[keep], y = value[keep], log = "x", type = if (on_grid) "l" else "p",
         pch = 20,
         xlab = if (x$type == "bandwidth") "bandwidth h (radians)" else "concentration kappa",
         ylab = ylab, main = entry$main, xlim = range(all_bw), ylim = range(all_value)),
    list(...))
  do.call(graphics::plot, args)
  if (!is.null(estimate)) {
    graphics::lines(estimate$curve$bw[est_keep], est_value[est_keep], lty = 2, col = "grey40")
  }
  graphics::abline(v = x$bw, lty = 2, col = "red")
  graphics::points(x$bw, if (searched) x$searched else criterion_value(x), pch = 19, col = "red")
  symbol <- selection_symbol(x)
  graphics::legend(
    "bottom", bty = "n", cex = 0.8,
    lty = c(if (on_grid) 1 else 0, if (!is.null(estimate)) 2, 0),
    pch = c(if (on_grid) NA else 20, if (!is.null(estimate)) NA, 19),
    col = c("black", if (!is.null(estimate)) "grey40", "red"),
    legend = c(paste0(if (on_grid) "criterion on a grid, " else "criterion evaluated, ",
                      count_text(x$n, "observation")),
               if (!is.null(estimate)) {
                 paste0("its estimate on a grid from ", estimate$n, " observations' terms")
               },
               paste0("selected: ", symbol, " = ", format(x$bw, digits = 4))))
  invisible(x)
}

# Values of a grid equally spaced on the log scale (or linearly), as a
# search's bracketing grid is; the points of a climb are not.
evenly_spaced <- function(v) {
  if (length(v) < 3L) return(FALSE)
  steps <- diff(log(v))
  linear <- diff(v)
  max(abs(steps - mean(steps))) <= 1e-6 * abs(mean(steps)) ||
    max(abs(linear - mean(linear))) <= 1e-6 * abs(mean(linear))
}

#' @rdname velmora_bw-methods
#' @export
Ops.velmora_bw <- function(e1, e2) {
  number <- function(e) if (inherits(e, "velmora_bw")) as.double.velmora_bw(e) else e
  operator <- get(.Generic) # nolint: object_usage_linter. (.Generic is set by dispatch)
  if (missing(e2)) return(operator(number(e1)))
  operator(number(e1), number(e2))
}

#' @rdname velmora_bw-methods
#' @export
as.double.velmora_bw <- function(x, ...) {
  check_dots_empty("as.double() of a bandwidth selection", ...)
  check_bw_fields(x, "x", "bw")
  as.double(x$bw)
}

#' Summaries, tables and counts of a bandwidth selection
#'
#' `as.data.frame()` gives the values the selection evaluated, one row each:
#' the bandwidth `h` or the concentration `kappa` (after the selection's
#' `type`), the criterion there (`lcv` or `lscv`, after its method) and
#' `selected`, which marks the value chosen; any other column of the
#' selection's curve comes along under its own name (such as `searched`, the
#' values compared in a search whose criterion lies beyond the range of
#' doubles). A rule that tries no values (a rule of thumb, the asymptotic
#' plug-in rule) has the one value it chose as its table, with its
#' criterion when it has one. `summary()` adds to what `print()` shows the interval
#' searched, the number of values evaluated and the selection as the other
#' kind of value (the bandwidth `1 / sqrt(kappa)` of a concentration, the
#' concentration `1 / h^2` of a bandwidth, and a bandwidth in degrees of
#' arc). `nobs()` is the number of observations the selection was made from.
#'
#' @param x,object A selection from one of the bandwidth selectors:
#'   [vm_bw_lcv()], [vmf_bw_lcv()], [vm_bw_lscv()], [vmf_bw_lscv()],
#'   [vm_bw_rot()], [vmf_bw_rot()] and the plug-in rules.
#' @param row.names,optional As for [as.data.frame()]: row names for the
#'   result (`NULL` numbers the rows), and unused.
#' @param ... Unused.
#' @return `as.data.frame()`: a data frame. `summary()`: an object of class
#'   `summary.velmora_bw`, which prints. `nobs()`: a whole number.
#' @examples
#' set.seed(3)
#' theta <- c(rnorm(100, 0, 0.4), rnorm(100, 2.5, 0.6)) %% (2 * pi)
#' sel <- vm_bw_lcv(theta, threads = 2)
#' head(as.data.frame(sel))
#' summary(sel)
#' nobs(sel)
#' # a selection goes wherever a concentration or a bandwidth is taken
#' vm_kde(theta, sel, at = c(0, 2.5), threads = 2)
#' @name velmora_bw-summaries
NULL

# The name of a selection's value in tables and messages: h or kappa.
selection_symbol <- function(x) bw_symbol(x$type)

# Whether a selection's method tries values (and keeps them in `curve`),
# and whether it has a criterion, after bw_methods.
tries_values <- function(x) !is.null(bw_method(x$method)$ylab)
has_criterion <- function(x) !is.null(bw_method(x$method)$extreme)

#' @rdname velmora_bw-summaries
#' @export
# row.names is the generic's argument
as.data.frame.velmora_bw <- function(x, row.names = NULL, optional = FALSE, ...) { # nolint
  check_dots_empty("as.data.frame() of a bandwidth selection", ...)
  check_bw_fields(x, "x", c("type", "bw"))
  symbol <- selection_symbol(x)
  if (!tries_values(x)) {
    out <- stats::setNames(data.frame(x$bw), symbol)
    if (has_criterion(x)) {
      check_bw_fields(x, "x", "criterion")
      out[[bw_method(x$method)$value]] <- criterion_value(x)
    }
    out$selected <- TRUE
  } else {
    check_bw_fields(x, "x", c("criterion", "curve"))
    out <- x$curve
    names(out)[names(out) == "bw"] <- symbol
    out$selected <- out[[symbol]] == x$bw
  }
  rownames(out) <- row.names
  out
}

#' @rdname velmora_bw-summaries
#' @importFrom stats nobs
#' @export
nobs.velmora_bw <- function(object, ...) {
  check_dots_empty("nobs() of a bandwidth selection", ...)
  check_bw_fields(object, "object", "n")
  object$n
}

#' @rdname velmora_bw-summaries
#' @export
summary.velmora_bw <- function(object, ...) {
  check_dots_empty("summary() of a bandwidth selection", ...)
  check_bw_fields(object, "object", c("type", "bw", "n", "repeated", "at_boundary", "criterion",
                                      "kappa_ml", "searched"))
  concentration <- object$type == "concentration"
  h <- if (concentration) 1 / sqrt(object$bw) else object$bw
  searched <- tries_values(object)
  if (searched) check_bw_fields(object, "object", "curve")
  structure(list(method = object$method, type = object$type, n = object$n,
                 repeated = object$repeated, at_boundary = object$at_boundary, bw = object$bw,
                 h = h, kappa = if (concentration) object$bw else bandwidth_to_concentration(h),
                 criterion = if (has_criterion(object)) criterion_value(object),
                 overflowed = !is.null(object$searched), kappa_ml = object$kappa_ml,
                 interval = if (searched) range(object$curve$bw),
                 evaluations = if (searched) nrow(object$curve)),
            class = "summary.velmora_bw")
}

#' @rdname velmora_bw-summaries
#' @export
print.summary.velmora_bw <- function(x, ...) {
  check_dots_empty("print() of a selection's summary", ..., ignore = "digits")
  cat(toupper(substring(x$method, 1, 1)), substring(x$method, 2), " for the ", x$type,
      " from ", count_text(x$n, "observation"),
      if (x$repeated > 0) paste0(" (", x$repeated, " repeated)"), "\n", sep = "")
  fmt <- function(v) format(v, digits = 6)
  lines <- unlist(list(
    selected = paste0(bw_symbol(x$type), " = ", fmt(x$bw)),
    "the same kernel" = if (x$type == "bandwidth") paste0("kappa = 1 / h^2 = ", fmt(x$kappa))
                        else paste0("h = 1 / sqrt(kappa) = ", fmt(x$h), " radians"),
    "its bandwidth" = paste0(fmt(x$h * 180 / pi), " degrees of arc"),
    "criterion there" = if (x$overflowed) "beyond the range of doubles"
                        else if (!is.null(x$criterion)) fmt(x$criterion),
    "fitted concentration" = if (!is.null(x$kappa_ml)) fmt(x$kappa_ml),
    "interval searched" = if (!is.null(x$interval)) {
      paste0(fmt(x$interval[1]), " to ", fmt(x$interval[2]), ", ",
             count_text(x$evaluations, "value"), " evaluated")
    }))
  labels <- formatC(paste0(names(lines), ":"), width = -max(nchar(names(lines)) + 1))
  cat(paste0("  ", labels, " ", lines, "\n"), sep = "")
  if (x$at_boundary) cat("  the selection is at an end of the interval searched\n")
  invisible(x)
}

# Bandwidth selections. The criterion's field is named by the method; a
# method without a criterion (no `extreme` in bw_methods) keeps it NA.
criterion_rule <- function() {
  field_rule(
    function(o) {
      if (is.null(bw_method(o$method)$extreme)) {
        paste0("be NA, a ", o$method, " having no criterion")
      } else {
        "be a single number, the criterion at `bw`"
      }
    },
    function(v, o) {
      if (is.null(bw_method(o$method)$extreme)) return(identical(v, NA_real_) || identical(v, NA))
      is.numeric(v) && length(v) == 1L && !is.na(v)
    })
}

bw_rules <- function() {
  list(
    method = field_rule(function(o) {
      paste0("be one of ", paste0("\"", names(bw_methods), "\"", collapse = ", "))
    },
                        function(v, o) is_one_of(v, names(bw_methods))),
    type = field_rule("be \"concentration\" or \"bandwidth\"",
                      function(v, o) is_one_of(v, c("concentration", "bandwidth"))),
    bw = field_rule("be a single positive finite number", function(v, o) positive_numbers(v, 1L)),
    n = field_rule("be the number of observations, a whole number of at least 2",
                   function(v, o) is_whole_number(v, 2)),
    repeated = field_rule("be the number of repeated observations, a whole number below `n`",
                          function(v, o) is_whole_number(v, 0) && v < o$n),
    at_boundary = field_rule("be TRUE or FALSE", function(v, o) is_flag(v)),
    lcv = criterion_rule(),
    lscv = criterion_rule(),
    amise = criterion_rule(),
    mise = criterion_rule(),
    kappa_ml = field_rule("be NULL or a single positive finite number",
                          function(v, o) is.null(v) || positive_numbers(v, 1L)),
    searched = field_rule("be NULL or a single finite number", function(v, o) {
      is.null(v) || (is.numeric(v) && length(v) == 1L && is.finite(v))
    }),
    curve = field_rule(function(o) {
      paste0("be a data frame of the values tried (`bw`, increasing) and the criterion at each (`",
             bw_method(o$method)$value, "`", if (!is.null(o$searched)) " and `searched`", ")")
    }, function(v, o) bw_curve_ok(v, o)),
    estimate = field_rule(function(o) {
      paste0("be NULL or a list of the number of observations whose terms make the estimate (`n`) ",
             "and its `curve`, a data frame of the grid (`bw`, increasing) and the estimate at ",
             "each (`", bw_method(o$method)$value, "`", if (!is.null(o$searched)) " and `searched`",
             ")")
    }, function(v, o) {
      is.null(v) || (is.list(v) && is_whole_number(v$n, 1) && bw_curve_ok(v$curve, o))
    })
  )
}

# A selection's curve: the values, increasing, and the criterion at each.
bw_curve_ok <- function(v, o) {
  value <- bw_method(o$method)$value
  is.data.frame(v) && increasing_numbers(v$bw) && all(v$bw > 0) &&
    is.numeric(v[[value]]) && (is.null(o$searched) || is.numeric(v$searched))
}

# The fields a print() or plot() of a selection uses, after its method.
check_bw_fields <- function(object, arg, fields) {
  origin <- "a selection from one of the bandwidth selectors"
  check_fields(object, arg, origin, bw_rules(), "method")
  fields[fields == "criterion"] <- bw_method(object$method)$value
  check_fields(object, arg, origin, bw_rules(), fields)
}
