# The two geometries the estimators run on. Every estimator is written
# once; what differs between the circle and the sphere is held in one
# small record each:
#   name          "circle" or "sphere", as the objects' fields say
#   arg           the name of the data argument of the exported functions
#   type          what the user chooses, "concentration" or "bandwidth"
#   symbol        its symbol in messages and fields, "kappa" or "h"
#   distribution  the kernel's distribution, for messages
#   plug_in       the plug-in selector that messages point to
#   as_columns    the data as the d x n matrix of unit columns the routines
#                 read, from R/conversions.R
#   as_points     points at which to evaluate, as columns beside the data
#                 (given as the user gave them, and as columns)
#   as_value(s)   a kernel given as a number or a selection, checked
#   check_end     an end of a search interval, checked
#   to_kappa      the concentration of a kernel given as the user gives it
#   kappa_power   p in kappa = v^p, v the value the user gives
#   loo           leave-one-out densities of checked columns at a value
#   lcv_grid      NULL, or the likelihood criterion at several values from
#                 one pass (R/lcv.R)
#   narrow_end    the end of a search interval where the kernel is narrowest
#   interval      the default interval searched, whose narrow end moves
#                 with a large sample (search_interval())
#   axial         whether the data are axes, x and -x one observation
#                 (R/axial.R turns a record into the axial one)
# A record is built when it is asked for, so that it can name functions of
# files that R collates after this one.
geometry <- function(name, axial = FALSE) {
  geom <- switch(name,
    circle = list(
      name = "circle", arg = "theta", type = "concentration", symbol = "kappa",
      distribution = "von Mises", plug_in = "vm_bw_pi()",
      as_columns = function(...) as_circle_columns(...),
      as_points = function(at, arg, data, x, purpose = "for a density estimate") {
        as_circle_columns(at, arg, purpose = purpose, units = circular_units(data))
      },
      as_value = function(value, arg) as_concentration(value, arg),
      as_values = function(value, arg) as_concentrations(value, arg),
      check_end = function(value, arg) check_positive(value, arg),
      to_kappa = identity, kappa_power = 1,
      loo = function(...) vm_loo_unchecked(...),
      narrow_end = "upper", interval = c(0.1, 1000)),
    sphere = list(
      name = "sphere", arg = "x", type = "bandwidth", symbol = "h",
      distribution = "von Mises-Fisher", plug_in = "vmf_bw_emi()",
      as_columns = function(...) as_sphere_columns(...),
      as_points = function(at, arg, data, x, purpose = NULL) as_sphere_points(at, arg, nrow(x)),
      as_value = function(value, arg) as_kernel_bandwidth(value, arg),
      as_values = function(value, arg) as_kernel_bandwidths(value, arg),
      check_end = function(value, arg) check_bandwidth(value, arg),
      to_kappa = bandwidth_to_concentration, kappa_power = -2,
      loo = function(...) vmf_loo_unchecked(...),
      lcv_grid = function(...) vmf_lcv_grid(...),
      narrow_end = "lower", interval = c(0.01, 2)))
  geom$axial <- FALSE
  if (axial) axial_geometry(geom) else geom
}

# The default intervals hold the optimal value of samples of up to 10,000
# observations; as a sample grows its optimal value moves at the rate
# rate_exponent() gives (at 1,000,000 points on the circle the maximum can
# sit near kappa = 4000), and the default's narrow end moves with it.
default_interval_n <- 1e4

grown_default <- function(end, n, d, type) {
  if (n <= default_interval_n) return(end)
  end * (n / default_interval_n)^rate_exponent(type, d)
}

# The interval a selector searches, checked: `lower` and `upper` as given,
# where `defaulted` (missing(lower), missing(upper)) says the narrow end is
# the default, which grows with the n columns of x.
search_interval <- function(geom, x, lower, upper, defaulted) {
  narrow <- if (geom$narrow_end == "lower") 1L else 2L
  if (defaulted[narrow]) {
    end <- grown_default(geom$interval[narrow], ncol(x), nrow(x), geom$type)
    if (narrow == 1L) lower <- end else upper <- end
  }
  check_interval(lower, upper, geom)
}

# Concentration of the kernel with bandwidth h, formed exactly as the
# compiled code forms it.
bandwidth_to_concentration <- function(h) 1 / (h * h)

# The smallest bandwidth accepted. Its concentration, 1e308, is a double;
# 1 / h^2 overflows just below 7.5e-155, and a round bound is one a user
# can read in the message and compare with.
smallest_bandwidth <- 1e-154
