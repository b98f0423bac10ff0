# Angles as users hold them. Objects of class "circular" (from the circular
# package) carry their units (radians, degrees, hours), their zero and their
# direction of rotation; the compiled code wants radians counter-clockwise
# from the x axis.

as_radians <- function(theta, arg) {
  if (!requireNamespace("circular", quietly = TRUE)) {
    abort("`", arg, "` is a `circular` object, whose units only the circular package can ",
          "read; install it with install.packages(\"circular\") (on Debian: apt-get install ",
          "r-cran-circular).")
  }
  radians <- circular::conversion.circular(theta, units = "radians", zero = 0,
                                           rotation = "counter", modulo = "asis")
  as.numeric(unclass(radians))
}
