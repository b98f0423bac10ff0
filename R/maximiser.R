# The maximiser of a bandwidth criterion over an interval: the grid that
# brackets the maximum and the local search that refines it.
#
# The search runs on u = log v, v being what the user chooses (a
# concentration on the circle, a bandwidth on the sphere), and maximises a
# criterion: the likelihood criterion itself, or a decreasing function of
# the least-squares one. The criterion of a data set is a list of
#   value(v)        the criterion at v, from one pass over the pairs;
#   slopes(v)       NULL, or list(value, slope, curvature): the criterion
#                   and its first two derivatives in u, from one pass;
#   values(vs)      NULL, or the criterion at several v from one pass (a
#                   function that itself gives NULL where one pass per
#                   value is the way);
#   rows(v, rows)   list(terms, estimate): the terms of the observations
#                   `rows`, whose mean estimates the criterion (larger
#                   being better, NA where they cannot be compared), and
#                   that estimate on the scale of value().
#
# The grid over the interval, equally spaced in u, brackets the maximum,
# and the local search refines the best grid point between its neighbours
# (R/subsample.R starts the search of a large sample from a subsample).
#
# The local search with slopes is Newton's method in u, safeguarded: steps
# of at most a factor e in the concentration, inside the bracket the
# slopes' signs have established, and from the second point on the root of
# the cubic that matches the slope and curvature at the last two points. It
# stops at the first point whose Newton step is below `search_tol`, which
# is then within about that of the maximum (the error of a Newton step is
# of the order of its square). Without slopes (least squares, whose pair
# weights would need the Bessel functions of the next order), the maximum
# of the polynomial through the four points nearest the best one gives the
# next point. Either way the value selected is a point evaluated on the
# whole sample, and its criterion the criterion's exact value there.

# Steps below this in log v end a local search: the value selected is then
# within about 2e-7 of the maximiser, relatively.
search_tol <- 2e-7

# How far log kappa moves when log v moves by 1, in size: the concentration
# of a bandwidth h is h^-2.
log_kappa_per_u <- function(type) if (type == "bandwidth") 2 else 1

# The points evaluated on one data set, each a value of u with the
# criterion there: value(), slopes() and grid() record every pass and count
# it with step().
new_evaluator <- function(criterion, interval, step = NULL, type = NULL) {
  ends <- log(interval)
  points <- new.env(parent = emptyenv())
  points$u <- numeric(0)
  points$value <- numeric(0)
  points$shown <- numeric(0)
  # exp(log(v)) can round past an end of the interval (and then, at the
  # smallest bandwidth, past the concentrations a double holds); the ends
  # are evaluated at the ends themselves
  v_of <- function(u) {
    if (u <= ends[1]) return(interval[1])
    if (u >= ends[2]) return(interval[2])
    min(max(exp(u), interval[1]), interval[2])
  }
  u_of <- function(u) min(max(u, ends[1]), ends[2])
  record <- function(u, value) {
    points$u <- c(points$u, u)
    points$shown <- c(points$shown, value)
    # a non-finite value (which only a failure could give) ranks below
    # every finite one
    points$value <- c(points$value, if (is.finite(value)) value else -.Machine$double.xmax)
    if (!is.null(step)) step()
    points$value[length(points$value)]
  }
  list(
    ends = ends, v_of = v_of, points = points, slopes_known = !is.null(criterion$slopes),
    informative = informative_range(ends, type),
    per_u = if (!is.null(type)) log_kappa_per_u(type),
    value = function(u) {
      u <- u_of(u)
      record(u, criterion$value(v_of(u)))
    },
    slopes = function(u) {
      u <- u_of(u)
      s <- criterion$slopes(v_of(u))
      list(u = u, value = record(u, s$value), slope = s$slope, curvature = s$curvature)
    },
    grid = function(us) {
      vs <- vapply(us, v_of, numeric(1))
      at_once <- if (!is.null(criterion$values)) criterion$values(vs)
      if (is.null(at_once)) return(vapply(us, function(u) record(u, criterion$value(v_of(u))), 0))
      for (k in seq_along(us)) record(us[k], at_once[k])
      vapply(seq_along(us), function(k) points$value[length(points$value) - length(us) + k], 0)
    }
  )
}

# The maximiser of f(v) over the interval, searched as a small sample is (a
# grid, then the local search between the best point's neighbours), for a
# function cheap enough to evaluate anywhere; the result as
# search_bandwidth() gives it.
maximise_over <- function(f, interval, grid) {
  ev <- new_evaluator(list(value = f), interval)
  found <- search_whole(ev, grid, to_u = 1)
  search_result(ev, found, NULL)
}

# The concentrations at which a kernel criterion can still change: below
# 1e-10 the kernel exp(kappa (<x, y> - 1)) is flat to within 2e-10 across
# the sphere, so the criterion is that of the uniform density to about that;
# beyond 1e19 it underflows for every pair of distinct points (whose
# 1 - <x, y> is at least about 2^-53), so only the kernel's constant and
# exact repeats move the criterion, monotonically. `type` names what v is
# (NULL for a function that is not a kernel criterion, whose whole interval
# counts); the range is returned in u, within the interval's ends.
flat_kappa <- 1e-10
spike_kappa <- 1e19

informative_range <- function(ends, type) {
  if (is.null(type)) return(ends)
  per_u <- if (type == "bandwidth") -2 else 1
  range_u <- sort(log(c(flat_kappa, spike_kappa)) / per_u)
  inside <- c(max(ends[1], range_u[1]), min(ends[2], range_u[2]))
  if (inside[1] >= inside[2]) ends else inside
}

# The largest step between grid points, in log kappa: a factor of 10 in the
# concentration. A coarser grid over a huge interval can step over every
# point where the criterion differs from a flat stretch's, which a local
# search started there never leaves.
grid_step_log_kappa <- log(10)

# The grid in u: `grid` points over the informative part of the interval
# (more where they would be farther apart than grid_step_log_kappa), and the
# interval's ends where they lie beyond it.
grid_points <- function(ev, grid) {
  # a function that is not a kernel criterion takes the grid it is given
  if (is.null(ev$per_u)) return(seq(ev$ends[1], ev$ends[2], length.out = grid))
  part <- ev$informative
  width <- abs(part[2] - part[1]) * ev$per_u
  count <- max(grid, ceiling(width / grid_step_log_kappa) + 1L)
  us <- seq(part[1], part[2], length.out = count)
  c(if (part[1] > ev$ends[1]) ev$ends[1], us, if (part[2] < ev$ends[2]) ev$ends[2])
}

# The grid and the local search from its best point.
search_whole <- function(ev, grid, to_u) {
  us <- grid_points(ev, grid)
  values <- ev$grid(us)
  climb_from_grid(ev, us, values, which.max(values), to_u)
}

# The local search from grid point b, between its neighbours: the maximum
# lies strictly inside them, or at b itself when b is an end of the grid.
climb_from_grid <- function(ev, us, values, b, to_u) {
  grid <- length(us)
  bracket <- us[c(max(b - 1L, 1L), min(b + 1L, grid))]
  climb(ev, us[b], bracket, c(b > 1L, b < grid), cbind(us, values), to_u)
}

# The result of one local search, and the better of two.
better_of <- function(a, b) if (is.null(a) || (!is.null(b) && b$value > a$value)) b else a

search_result <- function(ev, found, subsample, estimate = NULL) {
  force(found)
  p <- ev$points
  # a point evaluated on the way that beats the local maximum found (a
  # criterion with several maxima inside one bracket) is the one selected
  # (beyond rounding: near the maximum, points a few tolerances apart
  # differ in the last bits of their values)
  top <- which.max(p$value)
  if (p$value[top] - found$value > 1e-12 * abs(found$value)) {
    found <- list(u = p$u[top], value = p$value[top], edge = NULL)
  }
  if (!is.null(estimate)) {
    bw <- vapply(estimate$curve$u, ev$v_of, numeric(1))
    estimate$curve <- data.frame(bw = bw, value = estimate$curve$value)
  }
  list(bw = ev$v_of(found$u), value = p$shown[match(found$u, p$u)], edge = found$edge,
       curve = evaluated_curve(ev), subsample = subsample, estimate = estimate)
}

evaluated_curve <- function(ev) {
  p <- ev$points
  bw <- vapply(p$u, ev$v_of, numeric(1))
  curve <- data.frame(bw = bw, value = p$shown)[order(bw), , drop = FALSE]
  curve <- curve[!duplicated(curve$bw), , drop = FALSE]
  rownames(curve) <- NULL
  curve
}

# A local search from `start` for the maximum inside `bracket`: the ends of
# the interval, or a grid point's neighbours. An end is `open` where the
# maximum lies strictly inside it (a grid neighbour, lower than the grid's
# best), and closed where it may be the maximum itself (an end of the
# interval). `known` holds points already evaluated (u, value); `to_u` is
# the step in u that moves log kappa by one, the longest step taken at
# once.
climb <- function(ev, start, bracket, open, known, to_u) {
  if (ev$slopes_known) {
    climb_slopes(ev, start, bracket, open, 1 / to_u)
  } else {
    climb_values(ev, start, bracket, known, 0.2 / to_u)
  }
}

# Newton's method on the slopes, safeguarded; a point whose slope is not a
# number hands the search to climb_values().
climb_slopes <- function(ev, start, bracket, open, trust) {
  b <- list(lo = bracket[1], hi = bracket[2], lo_open = open[1], hi_open = open[2])
  u <- start
  previous <- NULL
  for (i in seq_len(60)) {
    p <- ev$slopes(u)
    if (!is.finite(p$slope) || !is.finite(p$curvature)) {
      known <- cbind(ev$points$u, ev$points$value)
      return(climb_values(ev, p$u, c(b$lo, b$hi), known, 0.2 * trust))
    }
    b <- narrowed(b, p)
    newton <- if (p$curvature < 0) -p$slope / p$curvature else sign(p$slope) * Inf
    found <- slopes_verdict(p, ev$ends, b, newton)
    if (!is.null(found)) return(found)
    if (lands_on_maximum(p, previous, newton)) {
      last <- min(max(p$u + newton, b$lo), b$hi)
      return(list(u = last, value = ev$value(last), edge = NULL))
    }
    u <- next_by_slopes(p, previous, newton, b, trust)
    previous <- p
  }
  list(u = p$u, value = p$value, edge = NULL)
}

# The bracket `b` once the slope at p shows on which side the maximum lies.
narrowed <- function(b, p) {
  if (p$slope > 0) return(utils::modifyList(b, list(lo = p$u, lo_open = TRUE)))
  if (p$slope < 0) return(utils::modifyList(b, list(hi = p$u, hi_open = TRUE)))
  b
}

# The search's result at p, or NULL while it goes on: an end of the interval
# where the criterion falls inwards, a level point, a Newton step within the
# tolerance, or a bracket narrower than it.
slopes_verdict <- function(p, ends, b, newton) {
  here <- list(u = p$u, value = p$value, edge = NULL)
  if (p$u <= ends[1] && p$slope <= 0) return(utils::modifyList(here, list(edge = "lower")))
  if (p$u >= ends[2] && p$slope >= 0) return(utils::modifyList(here, list(edge = "upper")))
  if (p$slope == 0 || abs(newton) <= search_tol) return(here)
  if (b$lo_open && b$hi_open && b$hi - b$lo <= search_tol) return(here)
  NULL
}

# A short step whose error the change in curvature bounds far below the
# tolerance (the error of a Newton step is about f''' / (2 f'') times its
# square) lands on the maximum: its point needs only the value.
lands_on_maximum <- function(p, previous, newton) {
  if (is.null(previous) || abs(newton) > 1e-4) return(FALSE)
  third <- abs((p$curvature - previous$curvature) / (p$u - previous$u))
  is.finite(third) && third / (2 * abs(p$curvature)) * newton^2 <= search_tol / 100
}

# The next point: the Newton step, or from the second point on the cubic's
# maximum when it is no farther than twice that; at most `trust` away, and
# inside the bracket `b` (halfway to an open end it would pass, at a closed
# end itself).
next_by_slopes <- function(p, previous, newton, b, trust) {
  step <- max(-trust, min(trust, newton))
  if (!is.null(previous)) {
    cubic <- hermite_root(previous, p)
    if (is.finite(cubic) && abs(cubic - p$u) <= min(2 * abs(newton), trust)) step <- cubic - p$u
  }
  nxt <- p$u + step
  if (nxt >= b$hi) nxt <- if (b$hi_open) (p$u + b$hi) / 2 else b$hi
  if (nxt <= b$lo) nxt <- if (b$lo_open) (p$u + b$lo) / 2 else b$lo
  nxt
}

# The maximum of the cubic in u whose slope and its derivative match those
# at the two points p and q, the one nearest q: NA if it has none.
hermite_root <- function(p, q) {
  h <- q$u - p$u
  if (!is.finite(h) || h == 0) return(NA_real_)
  # the slope as a cubic in t = (u - p$u) / h, by Hermite's basis
  s0 <- p$slope
  s1 <- q$slope
  c0 <- h * p$curvature
  c1 <- h * q$curvature
  coef <- c(s0, c0, -3 * s0 - 2 * c0 + 3 * s1 - c1, 2 * s0 + c0 - 2 * s1 + c1)
  if (!all(is.finite(coef))) return(NA_real_)
  while (length(coef) > 1L && coef[length(coef)] == 0) coef <- coef[-length(coef)]
  if (length(coef) < 2L) return(NA_real_)
  roots <- polyroot(coef)
  t <- Re(roots[abs(Im(roots)) <= 1e-9 * (1 + Mod(roots))])
  # a maximum: the slope falls through zero as u grows
  powers <- seq_len(length(coef) - 1L)
  falling <- vapply(t, function(r) sum(coef[-1] * powers * r^(powers - 1L)), 0) * h < 0
  t <- t[falling]
  if (!length(t)) return(NA_real_)
  p$u + h * t[which.min(abs(t - 1))]
}

# A search on values alone: the maximum of the polynomial through the (up
# to) four points nearest the best one, inside the best one's evaluated
# neighbours, which bracket the maximum; beyond the last point on a side,
# steps that grow by 1.6 until the criterion falls. `step` is the first
# step from a lone start. A model whose maximum is the best point itself
# ends the search only when it is trusted there: when the step that led to
# that point was itself short (the steps shrinking as a polynomial model
# converges), or when its neighbours are both close. Otherwise (a criterion
# that changes by orders of magnitude between neighbours, which no
# polynomial follows) the golden section of the wider side narrows the
# bracket.
climb_values <- function(ev, start, bracket, known, step) {
  us <- numeric(0)
  values <- numeric(0)
  if (!is.null(known)) {
    inside <- known[, 1] >= bracket[1] & known[, 1] <= bracket[2]
    us <- known[inside, 1]
    values <- known[inside, 2]
  }
  add <- function(u) {
    values <<- c(values, ev$value(u))
    us <<- c(us, min(max(u, ev$ends[1]), ev$ends[2]))
  }
  if (!start %in% us) add(start)
  last_step <- Inf
  for (i in seq_len(80)) {
    best <- which.max(values)
    around <- neighbourhood(us, best, bracket, ev$ends)
    u <- outward_step(around, bracket, step)
    if (is.na(u)) {
      found <- model_step(us, values, best, around, last_step)
      if (!is.null(found$value)) return(found)
      u <- found$u
      last_step <- if (isTRUE(found$model)) abs(u - around$ub) else Inf
    }
    add(u)
  }
  best <- which.max(values)
  list(u = us[best], value = values[best], edge = NULL)
}

# The best point `ub` among us, the gaps to its evaluated neighbours (NA
# where it has none on a side) and whether it is an end of the bracket or
# the interval with nothing beyond it.
neighbourhood <- function(us, best, bracket, ends) {
  ub <- us[best]
  left <- us[us < ub]
  right <- us[us > ub]
  list(ub = ub,
       gap_left = if (length(left)) ub - max(left) else NA_real_,
       gap_right = if (length(right)) min(right) - ub else NA_real_,
       at_lower = !length(left) && ub <= max(bracket[1], ends[1]),
       at_upper = !length(right) && ub >= min(bracket[2], ends[2]),
       interval_end = ub <= ends[1] || ub >= ends[2])
}

# The point that looks beyond the best one where nothing was evaluated yet
# (NA when it has neighbours on both sides, or when it is an end of the
# interval whose inner neighbour, just inside, is lower): just inside an
# end of the interval, which tells whether the maximum is the end; else a
# step that grows by 1.6 on the open side.
outward_step <- function(a, bracket, step) {
  nudge <- 1e-3 * step
  # the nudge, measured back from the point it reached, can round above itself
  near <- nudge * (1 + 1e-6)
  if (a$at_lower && !isTRUE(a$gap_right <= near)) return(min(a$ub + nudge, bracket[2]))
  if (a$at_upper && !isTRUE(a$gap_left <= near)) return(max(a$ub - nudge, bracket[1]))
  if (is.na(a$gap_left) && !a$at_lower) {
    return(max(a$ub - if (is.na(a$gap_right)) step else 1.6 * a$gap_right, bracket[1]))
  }
  if (is.na(a$gap_right) && !a$at_upper) {
    return(min(a$ub + if (is.na(a$gap_left)) step else 1.6 * a$gap_left, bracket[2]))
  }
  NA_real_
}

# A model step at most this long (in u) is short enough for the model's
# next step to be trusted, and neighbours this close leave no room for a
# maximum the model misses.
trusted_step <- 1e-3
trusted_gap <- 0.02

# The golden section's step, a share of the gap it falls in: (3 - sqrt(5)) / 2
# to six digits, the point that shrinks a bracket by the same factor
# whichever side the maximum turns out to lie on (the selections depend on
# these six digits, so they stay).
golden_section <- 0.381966

# Between the best point's neighbours: the next point `u` (with `model`
# TRUE when the polynomial gave it), or the search's result (with its
# value): an end of the interval that beats its inner neighbour, or a point
# at which the trusted model's maximum lies within the tolerance.
model_step <- function(us, values, best, a, last_step) {
  done <- list(u = a$ub, value = values[best], edge = NULL)
  if (a$at_lower || a$at_upper) return(end_step(done, a))
  near <- order(abs(us - a$ub))[seq_len(min(4L, length(us)))]
  model <- polynomial_maximum(us[near] - a$ub, values[near], c(-a$gap_left, a$gap_right))
  trusted <- last_step <= trusted_step || max(a$gap_left, a$gap_right) <= trusted_gap
  if (!is.na(model) && abs(model) <= search_tol) {
    if (trusted) return(done)
    model <- NA_real_
  }
  # a model's maximum at a neighbour (where the polynomial is steepest
  # against the data, not where the criterion peaks) would evaluate that
  # neighbour again: it too gives way to the golden section
  if (!is.na(model) && model > -0.9 * a$gap_left && model < 0.9 * a$gap_right) {
    return(list(u = a$ub + model, model = TRUE))
  }
  # without a model's maximum (or one not trusted), the golden section of
  # the wider side
  list(u = a$ub + golden_section * if (a$gap_right > a$gap_left) a$gap_right else -a$gap_left,
       model = FALSE)
}

# The best point at an end of the bracket with nothing beyond it: an end of
# the interval is the search's result; an open end of the bracket (a point
# the slope showed the maximum to lie beyond) that beats the points inside
# leaves the maximum between it and its neighbour, whose golden section is
# the next point.
end_step <- function(done, a) {
  if (a$interval_end) {
    return(utils::modifyList(done, list(edge = if (a$at_lower) "lower" else "upper")))
  }
  gap <- if (a$at_lower) a$gap_right else -a$gap_left
  if (is.na(gap)) return(done)
  list(u = a$ub + golden_section * gap, model = FALSE)
}

# The maximum inside (range[1], range[2]) of the polynomial through the
# points (t, y), t[1] = 0 the best of them, nearest 0; NA if it has none.
# Newton's divided differences keep points close together usable.
polynomial_maximum <- function(t, y, range) {
  k <- length(t)
  if (k < 3L) return(NA_real_)
  dd <- y
  for (j in 2:k) {
    for (i in k:j) dd[i] <- (dd[i] - dd[i - 1]) / (t[i] - t[i - j + 1])
  }
  # p(s) = dd1 + dd2 s + dd3 s (s - t2) + dd4 s (s - t2) (s - t3): p'(s) = a s^2 + b s + c
  c4 <- if (k >= 4L) dd[4] else 0
  a <- 3 * c4
  b <- 2 * dd[3] - 2 * c4 * (t[2] + t[3])
  c <- dd[2] - dd[3] * t[2] + c4 * t[2] * t[3]
  # values that overflow in the differences (a criterion spanning the range
  # of doubles) give no model
  if (!all(is.finite(c(a, b, c)))) return(NA_real_)
  disc <- b * b - 4 * a * c
  roots <- if (a == 0) {
    if (b == 0) numeric(0) else -c / b
  } else if (!is.finite(disc) || disc < 0) {
    numeric(0)
  } else {
    q <- -0.5 * (b + if (b >= 0) sqrt(disc) else -sqrt(disc))
    c(if (q != 0) c / q, q / a)
  }
  # a maximum: p'' = 2 a s + b < 0
  roots <- roots[is.finite(roots) & 2 * a * roots + b < 0]
  lower <- if (range[1] < 0) range[1] else -Inf
  upper <- if (range[2] > 0) range[2] else Inf
  roots <- roots[roots > lower & roots < upper]
  if (!length(roots)) return(NA_real_)
  roots[which.min(abs(roots))]
}
