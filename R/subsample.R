# The search of a sample: a small one is searched whole by the maximiser
# (R/maximiser.R, whose header says what a criterion gives); a large one,
# where every pass over its pairs counts, starts from a subsample of m points searched that way: its
# criterion has the shape of the sample's, with every bandwidth larger by
# the factor (n / m)^(1 / (d + 3)) by which the optimal bandwidth on S^(d-1)
# shrinks as the sample grows (and every concentration smaller by its
# square). Each local maximum of the subsample's criterion, moved by that
# factor, starts a local search on the whole sample, and the highest wins.
# What a subsample cannot see is structure at the scale of the closest
# pairs, of which it keeps a small share: repeated points, or points
# measured twice with a small error, which make the criterion rise again
# where the kernel is narrow. A grid over the interval of the criterion's
# terms of a few hundred observations (each observation's term from its
# pairs with all the others) estimates the criterion at the sample's own
# scale, pairs at every distance included, for a few thousandths of a pass;
# a grid point beyond the maximum's neighbours whose estimate beats the
# estimate at the maximum by three standard errors of their difference
# starts a local search too.

# The least subsample, and the fraction of the sample it is: a subsample
# search of about fourteen passes then costs 14 / 400 of one pass over the
# whole sample. Samples below four times the least are searched whole. The
# option Velmora.subsample_size overrides the least (the tests use it to
# search small samples through a subsample).
subsample_least <- 2500
subsample_fraction <- 1 / 20

subsample_size <- function(n) {
  least <- getOption("Velmora.subsample_size", subsample_least)
  if (n < 4 * least) return(n)
  as.integer(max(least, ceiling(n * subsample_fraction)))
}

# m of the n columns, the same for the same n: those whose multiple of the
# golden ratio has the smallest fractional parts, a set spread evenly over
# the columns' order without the period a stride would have, and drawn
# without touching the session's random numbers.
subsample_columns <- function(n, m) {
  golden <- (sqrt(5) - 1) / 2
  sort(order((seq_len(n) * golden) %% 1)[seq_len(m)])
}

# The exponent e of v_n = v_m (n / m)^e, the rate at which the optimal value
# moves with the sample size: bandwidths as n^(-1 / (q + 4)) on S^q,
# q = d - 1, and concentrations, 1 / h^2, as n^(2 / (q + 4)).
rate_exponent <- function(type, d) {
  if (type == "bandwidth") -1 / (d + 3) else 2 / (d + 3)
}

# The search on x over the interval. Returns the value selected `bw`, the
# criterion there `value` (the value maximised), `edge` (the end of the
# interval at which the maximum sits, or NULL), `curve` (a data frame of
# the values tried on x, `bw`, and their criterion, `value`), and after a
# search from a subsample `subsample` (its size `n`, the `factor` that moves
# its values to x's, and its own `curve`) and `estimate` (the number `n` of
# observations whose terms make it, and its `curve` on the grid); NULL
# both otherwise.
# `whole` searches the whole sample at any size.
search_bandwidth <- function(criterion, x, interval, grid, type, bar = NULL, whole = FALSE) {
  n <- ncol(x)
  m <- if (whole) n else subsample_size(n)
  step <- function() progress_update(bar)
  to_u <- log_kappa_per_u(type)
  if (m == n) {
    ev <- new_evaluator(criterion(x), interval, step, type)
    found <- search_whole(ev, grid, to_u)
    return(search_result(ev, found, NULL))
  }
  columns <- subsample_columns(n, m)
  sub_ev <- new_evaluator(criterion(x[, columns, drop = FALSE]), interval, type = type)
  modes <- subsample_modes(sub_ev, grid, to_u)
  shift <- rate_exponent(type, nrow(x)) * log(n / m)
  whole <- criterion(x)
  ev <- new_evaluator(whole, interval, step, type)
  found <- NULL
  for (u in modes$u) {
    start <- min(max(u + shift, ev$ends[1]), ev$ends[2])
    found <- better_of(found, climb(ev, start, ev$ends, c(FALSE, FALSE), NULL, to_u))
  }
  check <- check_grid_terms(whole, ev, grid, found, n, min(n, check_rows))
  for (u in check$starts) {
    found <- better_of(found, climb(ev, u, ev$ends, c(FALSE, FALSE), NULL, to_u))
  }
  if (!is.null(check$probe) && ev$value(check$probe) > found$value) {
    found <- better_of(found, climb(ev, check$probe, ev$ends, c(FALSE, FALSE), NULL, to_u))
  }
  search_result(ev, found, list(n = m, factor = exp(shift), curve = evaluated_curve(sub_ev)),
                list(n = check$rows, curve = check$curve))
}

# The observations whose terms estimate the criterion on the grid, and the
# largest share of the sample whose terms estimate it again where the first
# estimate is unsure: their pairs with every observation cost at most a
# quarter of a pass at each such grid point.
check_rows <- 256L
recheck_fraction <- 1 / 8

# The criterion's estimate from the terms of `rows` observations at the grid
# points and at the maximum found; the grid points beyond the maximum's
# neighbours whose estimate beats the maximum's by three standard errors of
# the difference (the best of each run of such points) are returned as
# `starts`, the best of the others whose estimate is higher at all as
# `probe` (NULL if none), the estimates as `curve` (u and the estimate).
check_grid_terms <- function(criterion, ev, grid, found, n, rows) {
  us <- grid_points(ev, grid)
  first <- grid_gains(criterion, ev, us, found, subsample_columns(n, rows))
  gain <- first$gain
  error <- first$error
  beyond <- abs(us - found$u) > (us[2] - us[1])
  known <- is.finite(gain) & is.finite(error)
  # an estimate neither three standard errors above the maximum's nor two
  # below it (the terms of a few hundred points vary widely where close
  # pairs set them, and a few hundred points hold few of the pairs) is
  # estimated again from more points' terms
  unsure <- which(beyond & known & gain <= 3 * error & gain > -2 * error)
  more <- min(4L * rows, floor(n * recheck_fraction))
  if (length(unsure) && more > rows) {
    again <- grid_gains(criterion, ev, us[unsure], found, subsample_columns(n, more))
    gain[unsure] <- again$gain
    error[unsure] <- again$error
    known <- is.finite(gain) & is.finite(error)
  }
  flagged <- beyond & known & gain > 3 * error
  starts <- numeric(0)
  for (run in split(which(flagged), cumsum(!flagged)[flagged])) {
    starts <- c(starts, us[run[which.max(gain[run])]])
  }
  # a higher estimate still short of three standard errors (where close
  # pairs set the terms, they differ by far more from point to point than
  # the criterion does from the maximum's) is settled by the criterion itself
  # at the best such point, in one pass
  hint <- which(beyond & known & !flagged & gain > 0)
  probe <- if (length(hint)) us[hint[which.max(gain[hint])]]
  list(starts = starts, probe = probe, rows = rows,
       curve = data.frame(u = us, value = first$estimate))
}

# The estimates at the points us from the terms of the observations
# `chosen`, and the mean `gain` of their terms over those at the maximum
# found, with its standard error.
grid_gains <- function(criterion, ev, us, found, chosen) {
  terms <- lapply(c(us, found$u), function(u) criterion$rows(ev$v_of(u), chosen))
  k <- seq_along(us)
  base <- terms[[length(us) + 1L]]$terms
  list(estimate = vapply(terms[k], function(t) t$estimate, 0),
       gain = vapply(terms[k], function(t) mean(t$terms - base), 0),
       error = vapply(terms[k], function(t) stats::sd(t$terms - base), 0) / sqrt(length(chosen)))
}

# The subsample's local maxima (at most three, the highest first), each
# refined on the subsample: grid points above both neighbours, or above
# their one neighbour at an end.
subsample_modes <- function(ev, grid, to_u) {
  us <- grid_points(ev, grid)
  grid <- length(us)
  values <- ev$grid(us)
  above_left <- c(TRUE, values[-1] > values[-grid])
  above_right <- c(values[-grid] >= values[-1], TRUE)
  peaks <- which(above_left & above_right)
  peaks <- utils::head(peaks[order(values[peaks], decreasing = TRUE)], 3L)
  found <- lapply(peaks, function(b) climb_from_grid(ev, us, values, b, to_u))
  u <- vapply(found, function(f) f$u, 0)
  value <- vapply(found, function(f) f$value, 0)
  keep <- !duplicated(round(u, 6))
  list(u = u[keep][order(value[keep], decreasing = TRUE)])
}
