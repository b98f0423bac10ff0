# Fields of the package's objects. Each method checks the fields it uses
# before it uses them, so that an object edited by hand (or made some other
# way) stops with one sentence that names the wrong field, instead of
# giving NaN, one class for every point or an error of R's own. A rule says
# what its field must hold (text, or a function of the object giving it) and
# tests the field's value given the object; the fields a method lists are
# tested in order, so a test may rely on the fields before it.
#
# The rules of each class are beside its constructor: R/bw_object.R,
# R/density_object.R, R/classify.R, R/cv.R, R/mixture.R. Each table is a
# function that builds it when a method asks, so that those files, which
# R collates before this one, can use field_rule() and the rules here.

field_rule <- function(must, test) list(must = must, test = test)

check_fields <- function(object, arg, origin, rules, fields) {
  if (!is.list(object)) abort("`", arg, "` must be ", origin, "; it is not a list.")
  for (name in fields) {
    rule <- rules[[name]]
    ok <- tryCatch(isTRUE(rule$test(object[[name]], object)), error = function(e) FALSE)
    if (!ok) {
      must <- if (is.function(rule$must)) rule$must(object) else rule$must
      abort("`", arg, "$", name, "` must ", must, "; it was edited or the object is not ",
            origin, ".")
    }
  }
  invisible(object)
}

is_flag <- function(v) is.logical(v) && length(v) == 1L && !is.na(v)

# One of `choices`, as a single string: %in% alone would also take a list
# holding one (list("bandwidth") %in% "bandwidth" is TRUE).
is_one_of <- function(v, choices) {
  is.character(v) && length(v) == 1L && !is.na(v) && v %in% choices
}

is_whole_number <- function(v, lower) {
  is.numeric(v) && length(v) == 1L && is.finite(v) && v == round(v) && v >= lower
}

positive_numbers <- function(v, n) {
  is.numeric(v) && length(v) == n && all(is.finite(v)) && all(v > 0)
}

increasing_numbers <- function(v, min_length = 1L) {
  is.numeric(v) && length(v) >= min_length && all(is.finite(v)) && !is.unsorted(v, strictly = TRUE)
}

# Unit vectors in the columns (stored ones are normalised; held to
# unit_tolerance as input is).
unit_columns <- function(v) {
  is.numeric(v) && is.matrix(v) && nrow(v) >= 2L && ncol(v) >= 1L && all(is.finite(v)) &&
    all(abs(sqrt(colSums(v * v)) - 1) <= unit_tolerance)
}

# The properties of a circular object that the conversions read, or NULL.
circular_properties <- function(v) {
  is.null(v) || (is.list(v) && is_one_of(v$units, c("radians", "degrees", "hours")) &&
                   is.numeric(v$zero) && length(v$zero) == 1L && is.finite(v$zero) &&
                   is_one_of(v$rotation, c("counter", "clock")))
}

units_rule <- function() {
  field_rule(
    "be NULL or the properties of a `circular` object (its units, zero and rotation)",
    function(v, o) circular_properties(v))
}
