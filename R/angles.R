# Angles as users hold them. Objects of class "circular" (from the circular
# package) carry their units (radians, degrees, hours), their zero and their
# direction of rotation; the compiled code wants radians counter-clockwise
# from the x axis. Plain numbers given together with a circular object's
# data are read in that object's units, zero and rotation: the properties
# travel with the data (as `units` in density objects and classifiers).

as_radians <- function(theta, arg) {
  if (!requireNamespace("circular", quietly = TRUE)) {
    abort("`", arg, "` is a `circular` object, whose units only the circular package can ",
          "read; install it with install.packages(\"circular\") (on Debian: apt-get install ",
          "r-cran-circular).", class = "velmora_error_package")
  }
  radians <- circular::conversion.circular(theta, units = "radians", zero = 0,
                                           rotation = "counter", modulo = "asis")
  as.numeric(unclass(radians))
}

# The properties of a circular object (its attribute "circularp"), or NULL
# for anything else.
circular_units <- function(theta) if (inherits(theta, "circular")) attr(theta, "circularp")

# Plain numbers as the circular object with properties `props` that they
# stand for, so that they are converted exactly as that object's data are.
as_circular_like <- function(values, props) {
  structure(as.numeric(values), circularp = props, class = c("circular", "numeric"))
}

# One turn in the units of `props` (NULL: radians).
full_turn <- function(props) {
  switch(if (is.null(props)) "radians" else props$units, degrees = 360, hours = 24, 2 * pi)
}

# The angles of points on the circle held as columns (cos, sin), in the
# units, zero and rotation of `props`.
column_angles <- function(points, props) {
  from_radians(atan2(points[2, ], points[1, ]) %% (2 * pi), props)
}

# Angles in radians (counter-clockwise from the x axis) in the units, zero
# and rotation of `props` (NULL: radians), within one turn from 0.
from_radians <- function(radians, props) {
  if (is.null(props)) return(radians)
  standard <- circular::circular(radians, units = "radians", zero = 0, rotation = "counter",
                                 modulo = "2pi")
  back <- circular::conversion.circular(standard, units = props$units, zero = props$zero,
                                        rotation = props$rotation, modulo = "2pi")
  as.numeric(unclass(back))
}

# Angles handed back to the user: plain numbers for plain input, else a
# `circular` object with the input's properties (units, zero, rotation,
# template), so that circular's functions read them as the input's.
as_input_angles <- function(values, props) {
  if (is.null(props)) return(values)
  as_circular_like(values, props)
}
