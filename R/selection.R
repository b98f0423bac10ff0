# The selection of a bandwidth: the search (R/subsample.R) and the
# warnings for a selection that repeated points, two points or an end of
# the interval make.

# `criterion(data)` gives the criterion of a data set (see the top of
# R/maximiser.R); the search runs on x, and again without its repeated points when
# the maximum sits at `narrow_end` (where the kernel is narrowest and
# repeated points push the maximum), to tell which of the two causes put it
# there.
#
# `method` describes the criterion: its name (a row of bw_methods) and
# `report`, which maps the value maximised back to the criterion's own (for
# a criterion that is minimised, the search maximises a decreasing function
# of it).
#
# With `weights` (R/weights.R), criterion(data, weights) is the weighted
# criterion, and the sample is searched whole. Frequencies stand for the
# repeated data: the copies of a point repeat it, and without repeated
# points every distinct point counts once. A point of weight 0 is not in
# the data.
select_bandwidth <- function(x, criterion, interval, grid, type, narrow_end, method,
                             weights = NULL) {
  counts <- sample_counts(x, weights)
  distinct <- counts$distinct
  n <- counts$n
  repeated <- n - sum(distinct)
  weighed <- function(w) criterion
  if (!is.null(weights)) weighed <- function(w) function(data) criterion(data, w)
  # the criterion of the distinct points
  unique_criterion <- weighed(distinct_weights(weights, distinct))
  extreme <- bw_method(method$name)$extreme
  # one bar for the whole search, counting its passes over the whole sample:
  # the grid (or, from a subsample, none) and the local search's few, and
  # the search again without repeated points when that is needed
  expected <- if (!is.null(weights) || subsample_size(ncol(x)) == ncol(x)) {
    grid + local_passes
  } else {
    local_passes
  }
  bar <- progress_start(expected, paste("Cross-validating the", type))
  on.exit(progress_done(bar))
  found <- search_bandwidth(weighed(weights), x, interval, grid, type, bar,
                            whole = !is.null(weights))
  if (sum(distinct) == 1L) {
    warn(same_point_message(found$bw, type, n, extreme),
         class = "velmora_warning_repeated_points")
  } else if (n == 2) {
    warn(two_points_message(found$edge, found$bw, type, extreme),
         class = "velmora_warning_two_points")
  } else if (!is.null(found$edge)) {
    blame_repeats <- identical(found$edge, narrow_end) && repeated > 0 &&
      leaves_narrow_end(unique_criterion, x[, distinct, drop = FALSE], interval, grid, type,
                        narrow_end, bar)
    warn(boundary_message(found$edge, found$bw, type, blame_repeats, repeated, n, extreme),
         class = if (blame_repeats) "velmora_warning_repeated_points" else
           "velmora_warning_boundary")
  } else if (repeated / n >= heaped_share) {
    spacing <- distinct_spacing(x[, distinct, drop = FALSE])
    width <- kernel_width(found$bw, type)
    if (is.finite(spacing) && width < spacing &&
        repeats_narrow_kernel(unique_criterion, x[, distinct, drop = FALSE], interval, grid, type,
                              spacing, bar)) {
      warn(heaped_message(found$bw, type, width, spacing, sum(distinct), repeated, n, extreme),
           class = "velmora_warning_repeated_points")
    }
  }
  progress_total(bar, progress_steps(bar))
  value_name <- bw_method(method$name)$value
  as_curve <- function(curve) {
    out <- data.frame(bw = curve$bw, value = method$report(curve$value))
    names(out)[2] <- value_name
    # a criterion beyond the range of doubles (many dimensions) keeps the
    # values searched, in which its order is plain
    if (!all(is.finite(out[[2]]))) out$searched <- curve$value
    out
  }
  curve <- as_curve(found$curve)
  extra <- list()
  if (!is.null(curve$searched)) extra$searched <- found$value
  # the subsample's curve and the estimate's carry the values searched when
  # the selection's does, and only then
  alongside <- function(other) {
    out <- as_curve(other)
    out$searched <- if (!is.null(curve$searched)) other$value
    out
  }
  if (!is.null(found$subsample)) {
    extra$subsample <- list(n = found$subsample$n, factor = found$subsample$factor,
                            curve = alongside(found$subsample$curve))
  }
  if (!is.null(found$estimate)) {
    extra$estimate <- list(n = found$estimate$n, curve = alongside(found$estimate$curve))
  }
  if (!is.null(weights)) extra$weights <- weights
  new_velmora_bw(found$bw, method$name, type, n, repeated,
                 value = method$report(found$value), curve = curve,
                 at_boundary = !is.null(found$edge), extra = extra)
}

# The distinct points of x (the columns that repeat no earlier one, and with
# `weights` have a weight) and the number of observations n: the columns,
# the total of frequencies, or the points of positive weight.
sample_counts <- function(x, weights) {
  distinct <- !repeated_columns(x)
  if (is.null(weights)) return(list(distinct = distinct, n = ncol(x)))
  present <- weights$values > 0
  list(distinct = distinct & present,
       n = if (weights$frequencies) weights$total else sum(present))
}

# The weights of the distinct points `keep` of a weighted sample, for its
# search without repeated points: none for frequencies (each distinct point
# once), the points' own, normalised again, for other weights.
distinct_weights <- function(weights, keep) {
  if (is.null(weights) || weights$frequencies) return(NULL)
  v <- weights$values[keep]
  list(values = v / sum(v), frequencies = FALSE, total = 1)
}

# How far inside an end (or beyond a kernel width) a large sample's
# criterion is compared with its value there, in log kappa: a step of 0.1%
# in the concentration, short enough that the criterion's rise or fall
# over it is its slope's, long enough that the change is not lost to the
# rounding of the values compared.
probe_step <- 1e-3

# Whether, without its repeated points (the columns of `unique`), the
# criterion's maximum leaves the narrow end of the interval. A sample that
# is searched whole is searched again; a larger one, where every pass
# counts, is asked only whether the criterion falls towards the narrow end:
# its slope there (one pass), or its value there and just inside.
leaves_narrow_end <- function(criterion, unique, interval, grid, type, narrow_end, bar) {
  if (subsample_size(ncol(unique)) == ncol(unique)) {
    progress_total(bar, progress_steps(bar) + grid + local_passes)
    again <- search_bandwidth(criterion, unique, interval, grid, type, bar)
    return(!identical(again$edge, narrow_end))
  }
  progress_total(bar, progress_steps(bar) + 2L)
  ev <- new_evaluator(criterion(unique), interval, function() progress_update(bar), type)
  end <- ev$ends[if (narrow_end == "upper") 2L else 1L]
  inward <- if (narrow_end == "upper") -1 else 1
  if (ev$slopes_known) {
    slope <- ev$slopes(end)$slope
    return(is.finite(slope) && inward * slope > 0)
  }
  step <- probe_step / log_kappa_per_u(type)
  ev$value(end + inward * step) > ev$value(end)
}

# The share of observations that must repeat others before a maximum inside
# the interval is blamed on them. A kernel narrower than the spacing of the
# distinct values is what heaped data select (times of day rounded to
# quarter hours), but in five or more dimensions continuous data select one
# too, since their nearest neighbours stay far apart; there a repeat or two
# would be blamed for a selection they do not make. The share spares the
# check below its pass for such samples.
heaped_share <- 0.05

# Whether the repeated points are what makes the kernel narrower than the
# spacing of the distinct values (the columns of `unique`). In many
# dimensions every point's nearest neighbour lies several kernel widths
# away even at the best bandwidth of continuous data, so a narrow kernel
# alone does not blame the repeats: a sample searched whole is searched
# again without them, and they are blamed only when the distinct values
# alone choose a kernel at least as wide as their spacing. A larger one,
# where every pass counts, is asked only whether the criterion of the
# distinct values, at the kernel as wide as their spacing, rises towards
# wider kernels: its slope there (one pass), or its value there and just
# beyond.
repeats_narrow_kernel <- function(criterion, unique, interval, grid, type, spacing, bar) {
  if (ncol(unique) < 3L) return(TRUE)
  if (subsample_size(ncol(unique)) == ncol(unique)) {
    progress_total(bar, progress_steps(bar) + grid + local_passes)
    again <- search_bandwidth(criterion, unique, interval, grid, type, bar)
    return(kernel_width(again$bw, type) >= spacing)
  }
  progress_total(bar, progress_steps(bar) + 2L)
  ev <- new_evaluator(criterion(unique), interval, function() progress_update(bar), type)
  # the kernel as wide as the spacing: h = spacing, kappa = spacing^-2
  at <- log(spacing) * if (type == "bandwidth") 1 else -2
  at <- min(max(at, ev$ends[1]), ev$ends[2])
  wider <- if (type == "bandwidth") 1 else -1
  if (ev$slopes_known) {
    slope <- ev$slopes(at)$slope
    return(is.finite(slope) && wider * slope > 0)
  }
  step <- probe_step / log_kappa_per_u(type)
  ev$value(at + wider * step) > ev$value(at)
}

# The typical distance, in radians, from one of the distinct points (the
# columns of x) to the nearest other: the median over at most `spacing_rows`
# of them (the same ones for the same data). On the circle the sorted angles
# give every point's neighbours; on the sphere the points sampled are
# compared with every distinct point in blocks.
spacing_rows <- 500L

# The columns compared with the sampled points at once: a block of inner
# products of at most spacing_rows x 4096 doubles (16 MB).
spacing_block <- 4096L

distinct_spacing <- function(x) {
  n <- ncol(x)
  if (n < 2L) return(NA_real_)
  if (nrow(x) == 2L) {
    angles <- sort(atan2(x[2, ], x[1, ]))
    gaps <- diff(c(angles, angles[1] + 2 * pi))
    return(stats::median(pmin(gaps, c(gaps[n], gaps[-n]))))
  }
  chosen <- subsample_columns(n, min(n, spacing_rows))
  nearest <- rep(-Inf, length(chosen))
  for (start in seq(1L, n, by = spacing_block)) {
    block <- start:min(n, start + spacing_block - 1L)
    g <- crossprod(x[, chosen, drop = FALSE], x[, block, drop = FALSE])
    g[outer(chosen, block, "==")] <- -Inf
    nearest <- pmax(nearest, g[cbind(seq_along(chosen), max.col(g, "first"))])
  }
  stats::median(acos(pmin(nearest, 1)))
}

# The width of the kernel in radians: its standard deviation 1 / sqrt(kappa)
# near its peak, which on the sphere is the bandwidth itself.
kernel_width <- function(bw, type) if (type == "bandwidth") bw else 1 / sqrt(bw)

# The passes a local search typically makes, for the progress bar's total
# (which grows if the search makes more).
local_passes <- 5L

# Columns of x that repeat an earlier column (to 12 digits, so that angles
# converted to unit vectors compare as the angles do).
repeated_columns <- function(x) duplicated(t(round(x, 12)))

# Every observation the same point: each leave-one-out density is the
# kernel's peak, which rises without bound as the kernel narrows (and the
# least-squares criterion, a negative multiple of it, falls), so the search
# ends where the kernel is narrowest.
same_point_message <- function(bw, type, n, extreme) {
  largest <- extreme == "largest"
  paste0(if (n == 2) "Both observations are" else paste("Every one of the", n, "observations is"),
         " the same point, so the cross-validation ",
         "criterion ", if (largest) "grows" else "falls", " without bound as the kernel narrows ",
         "and no ", type, " ", if (largest) "maximises" else "minimises", " it; the ", type,
         " returned is the end of the interval (", bw_symbol(type), " = ", format(bw, digits = 4),
         ").")
}

# Two observations: each leave-one-out density is the kernel at the one
# distance between them, so the criterion knows nothing else.
two_points_message <- function(edge, bw, type, extreme) {
  where <- if (!is.null(edge)) {
    paste0(" (here it is ", extreme, " at the ", edge, " end of the interval, ", bw_symbol(type),
           " = ", format(bw, digits = 4), ")")
  }
  paste0("Two observations cannot choose a ", type, " well: the cross-validation criterion ",
         "depends only on the distance between them", where, ".")
}

bw_symbol <- function(type) if (type == "bandwidth") "h" else "kappa"

# The warning for a maximum inside the interval that repeated points make:
# a kernel narrower than the spacing of the distinct values, which only
# exact repeats reward.
heaped_message <- function(bw, type, width, spacing, distinct, repeated, n, extreme = "largest") {
  largest <- extreme == "largest"
  paste0("The cross-validation criterion is ", extreme, " at ", bw_symbol(type), " = ",
         format(bw, digits = 4), ", a kernel of width ", format(width, digits = 2),
         " radians, narrower than the typical spacing (", format(spacing, digits = 2),
         ") of the data's ", distinct, " distinct values, because ", repeated, " of the ", n,
         " observations repeat others exactly: repeated points make the criterion ",
         if (largest) "grow" else "fall", " as the kernel narrows; jitter the repeated points ",
         "by their rounding, select on the distinct values, or choose the ", type,
         " another way.")
}

# The warning for a maximum at an end of the interval: repeated points are
# named as the cause only when the maximum leaves the end without them.
boundary_message <- function(edge, bw, type, blame_repeats, repeated, n, extreme = "largest") {
  symbol <- bw_symbol(type)
  largest <- extreme == "largest"
  why <- if (blame_repeats) {
    paste0("because ", repeated, " of the ", n, " observations repeat others exactly: ",
           "repeated points make the criterion ", if (largest) "grow" else "fall",
           " without bound as the kernel narrows, and without them the ",
           if (largest) "maximum" else "minimum", " lies inside the interval; remove or jitter ",
           "repeated points, or choose the ", type, " another way")
  } else if (edge == "lower") {
    paste0("so the best ", type, " may lie below it; widen the interval by lowering `lower`")
  } else {
    paste0("so the best ", type, " may lie above it; widen the interval by raising `upper`")
  }
  paste0("The cross-validation criterion is ", extreme, " at the ", edge, " end of the ",
         "interval (", symbol, " = ", format(bw, digits = 4), ") ", why, ".")
}
