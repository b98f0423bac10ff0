#' Mixtures of von Mises–Fisher distributions
#'
#' `vmf_mix()` fits a mixture of \eqn{k}{k} von Mises–Fisher distributions
#' to unit vectors on the sphere \eqn{S^{d-1}}{S^(d-1)} by maximum likelihood,
#' and `vm_mix()` a mixture of von Mises distributions to angles:
#' \deqn{f(x) = \sum_{j=1}^k w_j C_d(\kappa_j) \exp(\kappa_j \mu_j^\top x),}{f(x) =
#'   sum_j w_j C_d(kappa_j) exp(kappa_j mu_j'x),}
#' with weights \eqn{w_j}{w_j} summing to one, mean directions
#' \eqn{\mu_j}{mu_j}, concentrations \eqn{\kappa_j}{kappa_j} and
#' \eqn{C_d}{C_d} as in [vmf_loo()]. The fit is useful on its own, for
#' model-based clustering of directions ([predict.velmora_mix()]), and is
#' what the plug-in bandwidths [vmf_bw_ami()], [vmf_bw_emi()] and
#' [vm_bw_pi()] are computed from.
#'
#' The EM algorithm alternates two steps. The E-step gives each point its
#' posterior probabilities \eqn{r_{ij} = w_j f_j(x_i) / f(x_i)}{r_ij = w_j f_j(x_i) / f(x_i)}
#' of belonging to each component, from one matrix product of the data with
#' the scaled mean directions and a log-sum-exp over the components, so that
#' no density overflows or underflows. The M-step sets
#' \eqn{w_j = \frac1n\sum_i r_{ij}}{w_j = mean_i r_ij}, \eqn{\mu_j = s_j / \lVert s_j\rVert}{mu_j = s_j / |s_j|}
#' with \eqn{s_j = \sum_i r_{ij} x_i}{s_j = sum_i r_ij x_i}, and \eqn{\kappa_j}{kappa_j} to the root of
#' \eqn{A_d(\kappa) = \lVert s_j\rVert / \sum_i r_{ij}}{A_d(kappa) = |s_j| / sum_i r_ij},
#' solved to full precision in log space as for [vmf_bw_rot()]: the exact
#' maximum-likelihood concentration. The circular package's `A1inv()` is
#' an approximation of that inverse, which can differ in the second
#' decimal: for a mean resultant length of 0.84734 it gives 3.5945, where
#' the maximum-likelihood value is 3.6242. It stops
#' when no weight, no coordinate of a mean direction and no concentration
#' (relative to the larger of itself and 1) moves by more than `tol`.
#'
#' Each of `starts` starts seeds the components by spherical k-means++: the
#' first seed is a point drawn at random, each further one a point drawn
#' with probability proportional to \eqn{1 - \cos}{1 - cos} of its angle to
#' the nearest seed so far. Points go to their nearest seed, and the first
#' parameters are those of these groups with one pooled concentration.
#' Three more starts come from the points themselves, with no random draw:
#' two from the \eqn{k}{k} peaks of density (the points with the largest
#' ratio of the gap \eqn{1 - \cos}{1 - cos} to the nearest denser point to
#' the gap to their tenth, or fifth, nearest neighbour: Rodriguez and Laio's
#' density peaks, on at most 2000 of the points, evenly spread over their
#' order), each the centre of a component whose concentration is read from
#' its neighbourhood; and one from the farthest points (the densest point,
#' then each time the point farthest from the seeds so far). In the
#' search over \eqn{k}{k}, the fit of \eqn{k - 1}{k - 1} components with its
#' widest component split in two along the direction its points spread most
#' is one more start. A small spiky component (a dozen points with a
#' concentration in the thousands beside hundreds of broad ones), which
#' random seeds reach in few starts and lose to the broad points around
#' them when they do, is a peak of density, so its start keeps it. Every
#' start runs 20 EM iterations (on 5000 points drawn at random when there
#' are more), and the start with the highest likelihood is run on all the
#' data to convergence. The draws use R's random-number generator, so
#' [set.seed()] makes a fit reproducible.
#'
#' With `start`, EM runs from the parameters given, to convergence, with no
#' other start: those of a fit (from [vmf_mix()] or [vm_mix()] on the same
#' space, its number of components included), or those of the groups a
#' vector of one component label per point makes (each group's weight, mean
#' direction and maximum-likelihood concentration, as an M-step whose
#' posterior probabilities are 0 and 1). `k`, if given, must agree with
#' `start`; `k_max`, `criterion` and `starts` are then unused.
#'
#' With `common_kappa = TRUE` the components share one concentration
#' \eqn{\kappa}{kappa}. The expected log-likelihood of the M-step,
#' \eqn{\sum_j \sum_i r_{ij} (\log w_j + \log C_d(\kappa) + \kappa \mu_j^\top x_i)}{%
#'   sum_j sum_i r_ij (log w_j + log C_d(kappa) + kappa mu_j'x_i)},
#' is largest at the same \eqn{\mu_j}{mu_j} and \eqn{w_j}{w_j} as before;
#' since \eqn{C_d'(\kappa) / C_d(\kappa) = -A_d(\kappa)}{C_d'(kappa) / C_d(kappa) = -A_d(kappa)},
#' its derivative in \eqn{\kappa}{kappa} is
#' \eqn{-n A_d(\kappa) + \sum_j \lVert s_j\rVert}{-n A_d(kappa) + sum_j |s_j|},
#' so the shared concentration is the root of
#' \eqn{A_d(\kappa) = \sum_j \lVert s_j\rVert / n}{A_d(kappa) = sum_j |s_j| / n},
#' the pooled mean resultant length. The mixture then has
#' \eqn{p = k d}{p = k d} free parameters, and no single component can
#' collapse onto one direction: a component of one point has a finite
#' likelihood.
#'
#' `iterations` counts the EM iterations of every run: the short runs of
#' all the starts, the runs on all the data, and in the search over
#' \eqn{k}{k} those of every number of components tried; `runs` counts the
#' runs, and `final_iterations` is the count of the final run alone, the
#' one `converged` and `max_iter` speak of.
#'
#' With `k = NULL`, mixtures of 1, 2, ... components are fitted (to a
#' tolerance of \eqn{10^{-5}}{1e-5}, in at most 200 iterations, which ranks
#' them: a mixture with a component too many converges slowly, and its last
#' digits do not change the ranking), up to `k_max` (and at most half as
#' many components as points) or until two in a row score worse than the
#' best so far. The one with the smallest BIC
#' \eqn{-2 \log L + p \log n}{-2 log L + p log n} (or AIC
#' \eqn{-2 \log L + 2 p}{-2 log L + 2 p}) is kept and run on to `tol`;
#' a mixture of \eqn{k}{k} components on \eqn{S^{d-1}}{S^(d-1)} has
#' \eqn{p = k (d + 1) - 1}{p = k (d + 1) - 1} free parameters. A warning says
#' when the best is `k_max` itself.
#'
#' A component whose points all share one direction (such as a point on
#' its own, or a stack of repeated points) has a likelihood that grows
#' without bound as its concentration does: no maximum exists. EM drops such
#' a component when its mean resultant length comes within
#' \eqn{10^{-12}}{1e-12} of 1 (or when it loses all its weight) and carries
#' on with the others; the start that keeps the most components wins, and
#' a fit with fewer components than `k` says so in a warning. In the search
#' over `k`, a number of components that collapses in every start is passed
#' over.
#'
#' @param x An n x d matrix (or data frame) with one unit vector per row.
#' @param theta Angles in radians, an object of class `circular` (in any of
#'   its units), an n x 2 matrix of unit vectors, or a one-column matrix or
#'   data frame of angles.
#' @param k The number of components, or `NULL` to choose it by `criterion`.
#' @param k_max With `k = NULL`, the largest number of components tried.
#' @param criterion With `k = NULL`: "BIC" or "AIC".
#' @param starts Number of random starts.
#' @param max_iter Largest number of EM iterations of the final run.
#' @param tol Convergence tolerance on the parameters.
#' @param start `NULL`, or where EM starts: a fit from [vmf_mix()] or
#'   [vm_mix()] of the same space, or a vector of component labels (numbers,
#'   strings or a factor), one for each point; see Details.
#' @param common_kappa `TRUE` for one concentration shared by all the
#'   components; see Details.
#' @return An object of class `velmora_mix`: a list with `mu` (the mean
#'   directions, one a row of a k x d matrix; for `vm_mix()` a vector of
#'   angles in the units of `theta`: radians, or, for a `circular` object,
#'   a `circular` object in its units, zero and rotation), `kappa` and `weights` (one per
#'   component, in decreasing order of weight), `loglik`, `df` (the number
#'   of free parameters), `n`, `d`, `k`, `criterion` (the criterion that
#'   chose `k`, or `NA`), `criteria` (with `k = NULL`, a data frame of the
#'   numbers of components tried, their log-likelihoods, AIC and BIC, and
#'   whether they collapsed), `iterations` (of every EM run; see Details),
#'   `runs`, `final_iterations`, `converged` (of the final run),
#'   `common_kappa`, the data (one point per column) and the call. It has
#'   methods for [print()], [plot()], [predict()], [logLik()] (so [AIC()]
#'   and [BIC()] work), [nobs()] and [simulate()].
#' @seealso [rvmf_mix()] to draw from a mixture; [predict.velmora_mix()]
#'   and the other methods.
#' @references Banerjee, A., Dhillon, I. S., Ghosh, J. and Sra, S. (2005).
#'   Clustering on the unit hypersphere using von Mises-Fisher
#'   distributions. *Journal of Machine Learning Research*, 6, 1345–1382.
#'
#'   Rodriguez, A. and Laio, A. (2014). Clustering by fast search and find
#'   of density peaks. *Science*, 344, 1492-1496.
#'
#'   Arthur, D. and Vassilvitskii, S. (2007). k-means++: the advantages of
#'   careful seeding. *Proceedings of the Eighteenth Annual ACM-SIAM
#'   Symposium on Discrete Algorithms*, 1027–1035.
#' @examples
#' set.seed(1)
#' x <- rvmf_mix(600, mu = rbind(c(0, 0, 1), c(1, 0, 0)), kappa = c(20, 8),
#'               weights = c(0.7, 0.3))
#' fit <- vmf_mix(x, k_max = 4)
#' fit
#' BIC(fit)
#' table(predict(fit), attr(x, "component"))
#'
#' theta <- c(rnorm(200, 1, 0.3), rnorm(100, 4, 0.5))
#' vm_mix(theta, k = 2)
#' @aliases velmora_mix
#' @aliases velmora_mix
#' @export
vmf_mix <- function(x, k = NULL, k_max = 8, criterion = c("BIC", "AIC"), starts = 10,
                    max_iter = 1000, tol = 1e-8, start = NULL, common_kappa = FALSE) {
  xt <- as_sphere_columns(x, "x", min_rows = 2L, purpose = "to fit a mixture")
  fit_mixture(xt, "x", k, k_max, criterion, starts, max_iter, tol, match.call(), start,
              common_kappa)
}

#' @rdname vmf_mix
#' @export
vm_mix <- function(theta, k = NULL, k_max = 8, criterion = c("BIC", "AIC"), starts = 10,
                   max_iter = 1000, tol = 1e-8, start = NULL, common_kappa = FALSE) {
  xt <- as_circle_columns(theta, "theta", min_rows = 2L, purpose = "to fit a mixture")
  units <- circular_units(theta)
  fit <- fit_mixture(xt, "theta", k, k_max, criterion, starts, max_iter, tol, match.call(),
                     start, common_kappa)
  as_circle_mix(fit, units)
}

# The checks and the search shared by vmf_mix() and vm_mix(); xt is d x n.
fit_mixture <- function(xt, arg, k, k_max, criterion, starts, max_iter, tol, call,
                        start = NULL, common_kappa = FALSE) {
  n <- ncol(xt)
  most <- max(1L, n %/% 2L)
  if (!is.null(k) && (!is_count(k) || k > most)) {
    abort("`k` must be NULL or a whole number between 1 and ", most,
          ", half the number of points in `", arg, "`.")
  }
  if (!is_count(k_max)) abort("`k_max` must be a single positive whole number.")
  criterion <- match_choice(criterion, "criterion", c("BIC", "AIC"))
  if (!is_count(starts)) abort("`starts` must be a single positive whole number.")
  if (!is_count(max_iter)) abort("`max_iter` must be a single positive whole number.")
  tol <- check_positive(tol, "tol")
  common <- check_flag(common_kappa, "common_kappa")
  if (sqrt(sum(rowMeans(xt)^2)) >= 1 - collapse_gap) {
    abort("`", arg, "` has all its points in one direction, so no mixture of finite ",
          "concentrations fits it.", class = "velmora_error_data")
  }
  control <- list(starts = as.integer(starts), max_iter = as.integer(max_iter), tol = tol,
                  common = common)
  criteria <- NULL
  if (!is.null(start)) {
    par <- start_parameters(start, xt, k, arg, common)
    k <- length(par$kappa)
    fit <- em_run(xt, par, control$max_iter, control$tol, common)
    fit$total <- fit$iterations
    fit$runs <- 1L
    criterion <- NA_character_
  } else if (!is.null(k)) {
    fit <- fit_components(xt, as.integer(k), control)
    criterion <- NA_character_
  } else {
    search <- search_components(xt, min(k_max, most), criterion, control)
    criteria <- search$criteria
    if (search$best$k == k_max && k_max < most) {
      warn("The ", criterion, " is smallest at the largest number of components tried (",
           k_max, "), so more may fit better; raise `k_max`.", class = "velmora_warning_k_max")
    }
    fit <- em_run(xt, search$best$par, control$max_iter, control$tol, common)
    fit$total <- search$total + fit$iterations
    fit$runs <- search$runs + 1L
  }
  if (!is.null(k) && fit$k < k) {
    warn(if (is.null(start)) "In every start, " else "From `start`, ", k - fit$k, " of the ", k,
         " components collapsed onto one direction each (a concentration that grows without ",
         "bound), so a mixture of ", fit$k, if (fit$k == 1) " component" else " components",
         " was fitted; ask for fewer components or remove repeated points.",
         class = "velmora_warning_collapsed")
  }
  if (!fit$converged) {
    warn("EM stopped after ", control$max_iter, " iterations before its parameters ",
         "settled (the last step moved one by ", format(fit$change, digits = 2),
         "); raise `max_iter` or `tol`.", class = "velmora_warning_not_converged")
  }
  new_velmora_mix(fit, xt, criterion, criteria, call, common)
}

# The first parameters from `start`: a fit from vmf_mix() or vm_mix() on the
# same space, or one component label per point, whose groups give the
# parameters by the M-step (each group's points with weight one).
start_parameters <- function(start, xt, k, arg, common) {
  d <- nrow(xt)
  if (inherits(start, "velmora_mix")) {
    check_mix_fields(start, "start", mix_density_fields)
    if (start$d != d) {
      abort("`start` is a mixture on ", space_text(start$d), ", but `", arg, "` lies on ",
            space_text(d), ".")
    }
    par <- mix_par(start)
  } else {
    par <- start_from_labels(start, xt, arg, common)
  }
  if (!is.null(k) && k != length(par$kappa)) {
    abort("`k` is ", k, " but `start` has ", length(par$kappa), " components; give `k` = ",
          length(par$kappa), " or leave it NULL.")
  }
  par
}

# One label per point, of a kind factor() reads, and no NA.
is_label_vector <- function(start, n) {
  kind <- is.numeric(start) || is.character(start) || is.factor(start) || is.logical(start)
  kind && is.null(dim(start)) && length(start) == n && !anyNA(start)
}

start_from_labels <- function(start, xt, arg, common) {
  n <- ncol(xt)
  if (!is_label_vector(start, n)) {
    abort("`start` must be a fit from ", if (nrow(xt) == 2) "vm_mix()" else "vmf_mix()",
          " or a vector of ", n, " component labels without NA, one for each point of `",
          arg, "`.")
  }
  labels <- factor(start)  # the labels present, in order
  k <- nlevels(labels)
  if (k > max(1L, n %/% 2L)) {
    abort("`start` has ", k, " different labels; a mixture of ", n, " points has at most ",
          max(1L, n %/% 2L), " components.")
  }
  step <- mix_m_step(xt, diag(k)[as.integer(labels), , drop = FALSE], common = common)
  if (any(step$collapsed)) {
    abort("The points labelled \"", levels(labels)[which(step$collapsed)[1]],
          "\" in `start` all lie in one direction, where a component's concentration grows ",
          "without bound; give them a label with other points",
          if (!common) " or use `common_kappa = TRUE`", ".", class = "velmora_error_data")
  }
  step$par
}

space_text <- function(d) if (d == 2) "the circle" else paste0("S^", d - 1)

# Fits of 1, 2, ... components, each to a tolerance that ranks them (1e-5,
# at most 200 iterations: mixtures with a component too many converge
# slowly, and their last digits do not change the ranking), until `largest`
# or until two in a row score worse than the best so far. Numbers of
# components that collapse are passed over. Each fit of k components also
# starts from the fit of k - 1 with its widest component split in two.
search_components <- function(xt, largest, criterion, control) {
  rough <- list(starts = control$starts, max_iter = min(control$max_iter, 200L),
                tol = max(control$tol, 1e-5), common = control$common)
  n <- ncol(xt)
  rows <- list()
  best <- NULL
  worse <- 0L
  total <- 0L
  runs <- 0L
  previous <- NULL
  peaks <- if (largest > 1L) density_peaks(xt)
  bar <- progress_start(largest, "Fitting mixtures of 1 to a few components")
  on.exit(progress_done(bar))
  for (k in seq_len(largest)) {
    fit <- fit_components(xt, k, rough, previous, peaks)
    total <- total + fit$total
    runs <- runs + fit$runs
    progress_update(bar)
    df <- mixture_df(k, nrow(xt), control$common)
    row <- data.frame(k = k, loglik = fit$loglik, df = df, AIC = -2 * fit$loglik + 2 * df,
                      BIC = -2 * fit$loglik + log(n) * df, collapsed = fit$k < k)
    rows[[k]] <- row
    if (row$collapsed) next
    previous <- fit$par
    if (is.null(best) || row[[criterion]] < best$score) {
      best <- list(par = fit$par, score = row[[criterion]], k = k)
      worse <- 0L
    } else {
      worse <- worse + 1L
      if (worse == 2L) {
        progress_total(bar, k)
        break
      }
    }
  }
  list(best = best, criteria = do.call(rbind, rows), total = total, runs = runs)
}

# Free parameters of k components on S^(d-1): k mean directions of d - 1
# each, k concentrations (one when they are shared) and k - 1 weights.
mixture_df <- function(k, d, common = FALSE) {
  if (isTRUE(common)) k * d else k * (d + 1) - 1
}

# A mean resultant length this close to 1 means a concentration beyond
# about 1e12: a component on one direction, whose likelihood has no maximum.
collapse_gap <- 1e-12

# ---------------------------------------------------------------------------
# EM. Parameters are a list of `mu` (d x k, unit columns), `kappa` and
# `weights`.

# The n x k matrix of log(w_j) + log f_j(x_i), from one matrix product.
mix_log_joint <- function(xt, par) {
  d <- nrow(xt)
  joint <- crossprod(xt, par$mu * rep(par$kappa, each = d))
  joint + rep(base::log(par$weights) + log_vmf_const(par$kappa, d), each = ncol(xt))
}

# The rows of the joint densities' logarithms scaled by the row's largest,
# from one exp(), their sums and the logarithms of the row totals (no row
# is all -Inf: every weight and every density is positive).
mix_rows <- function(joint) {
  top <- joint[, 1]
  for (j in seq_len(ncol(joint))[-1]) top <- pmax(top, joint[, j])
  scaled <- exp(joint - top)
  sums <- rowSums(scaled)
  list(scaled = scaled, sums = sums, log_total = top + base::log(sums))
}

# The posterior probabilities and the log-likelihood.
mix_e_step <- function(xt, par) {
  rows <- mix_rows(mix_log_joint(xt, par))
  list(post = rows$scaled / rows$sums, loglik = sum(rows$log_total))
}

# The maximum-likelihood parameters for the posterior probabilities `post`
# (n x k), and which components have collapsed: lost their weight, or put
# it all on one direction.
#
# With a common concentration, the expected log-likelihood
#   sum_j sum_i r_ij (log w_j + log C_d(kappa) + kappa mu_j'x_i)
# has, at mu_j = s_j / |s_j|, the derivative in kappa
#   n C_d'(kappa) / C_d(kappa) + sum_j |s_j| = -n A_d(kappa) + sum_j |s_j|,
# since C_d'/C_d = -A_d; A_d rises from 0 to 1, so the shared concentration
# is the single root of A_d(kappa) = sum_j |s_j| / n, the pooled mean
# resultant length. Only every component at once can then collapse.
mix_m_step <- function(xt, post, guess = NULL, common = FALSE) {
  d <- nrow(xt)
  size <- colSums(post)
  sums <- xt %*% post
  length <- sqrt(colSums(sums * sums))
  resultant <- if (common) rep(sum(length) / sum(size), ncol(post)) else length / size
  collapsed <- !(size > 1e-12 * ncol(xt)) | !(length > 0) | !(resultant < 1 - collapse_gap)
  kappa <- rep(Inf, ncol(post))
  solve <- if (common) which(!collapsed)[1] else which(!collapsed)
  for (j in solve[!is.na(solve)]) {
    kappa[j] <- if (resultant[j] < 1e-12) 0 else
      concentration_from_resultant(resultant[j], d, guess = guess[j])
  }
  if (common) kappa[!collapsed] <- kappa[solve[1]]
  list(par = list(mu = sums / rep(length, each = d), kappa = kappa, weights = size / sum(size)),
       collapsed = collapsed)
}

# EM from `par` for at most max_iter iterations. A collapsed component is
# dropped (the one of least weight when several collapse at once, the others
# being caught at the next step) and EM goes on from the parameters before
# that step; with no component left, the one-component fit takes over.
em_run <- function(xt, par, max_iter, tol, common = FALSE) {
  change <- Inf
  iterations <- 0L
  while (iterations < max_iter) {
    iterations <- iterations + 1L
    step <- mix_m_step(xt, mix_e_step(xt, par)$post, guess = par$kappa, common = common)
    if (any(step$collapsed)) {
      drop <- which(step$collapsed)
      drop <- drop[which.min(par$weights[drop])]
      if (length(par$kappa) == 1L) break
      par <- list(mu = par$mu[, -drop, drop = FALSE], kappa = par$kappa[-drop],
                  weights = par$weights[-drop] / sum(par$weights[-drop]))
      change <- Inf
      next
    }
    new <- step$par
    change <- max(abs(new$weights - par$weights), abs(new$mu - par$mu),
                  abs(new$kappa - par$kappa) / pmax(new$kappa, 1))
    par <- new
    if (change <= tol) break
  }
  list(par = par, k = length(par$kappa), loglik = mix_e_step(xt, par)$loglik,
       iterations = iterations, converged = change <= tol, change = change)
}

# The best of the starts for k components: control$starts random ones,
# three from the points themselves (density peaks two ways, the farthest
# points)
# and, given the fit of k - 1 components (`previous`), that fit with its
# widest component split. Each runs briefly (on a random subset of the
# points when there are many), the best on to convergence on all of them.
# Starts that keep more components win over those that lose some; among
# equals, the higher likelihood. `total` counts the iterations of every
# run, `runs` the runs. `peaks`, the density peaks of xt, saves the search
# over k finding them again for every k.
fit_components <- function(xt, k, control, previous = NULL, peaks = NULL, short = 20L,
                           subset = 5000L) {
  n <- ncol(xt)
  common <- control$common
  if (k == 1L) {
    fit <- em_run(xt, mix_m_step(xt, matrix(1, n, 1), common = common)$par, control$max_iter,
                  control$tol, common)
    return(c(fit, list(total = fit$iterations, runs = 1L)))
  }
  work <- if (n > subset) xt[, sort(sample.int(n, subset)), drop = FALSE] else xt
  if (is.null(peaks)) peaks <- density_peaks(xt)
  firsts <- c(lapply(seq_len(control$starts), function(s) function() seed_components(work, k)),
              lapply(peaks$peaks, function(p) function() peak_start(k, peaks$points, p)),
              list(function() farthest_start(k, peaks$points, peaks$peaks[[1]])),
              if (!is.null(previous) && length(previous$kappa) == k - 1L) {
                list(function() split_widest(work, previous))
              })
  # a step a start, then one for the run on all the data (a share of the
  # search's step, inside a search over the number of components)
  bar <- progress_start(length(firsts) + 1, "Fitting a mixture")
  on.exit(progress_done(bar))
  runs <- lapply(firsts, function(first) {
    run <- em_run(work, first(), short, control$tol, common)
    progress_update(bar)
    run
  })
  kept <- vapply(runs, `[[`, 1L, "k")
  loglik <- vapply(runs, `[[`, 0, "loglik")
  total <- sum(vapply(runs, `[[`, 1L, "iterations"))
  count <- length(runs)
  # a start that loses a component only on all the data gives way to the next
  best <- NULL
  for (s in order(-kept, -loglik)) {
    fit <- em_run(xt, runs[[s]]$par, control$max_iter, control$tol, common)
    total <- total + fit$iterations
    count <- count + 1L
    if (fit$k == kept[s]) {
      best <- fit
      break
    }
    if (is.null(best) || fit$k > best$k) best <- fit
  }
  c(best, list(total = total, runs = count))
}

# Spherical k-means++ seeds: the first a point drawn at random, each
# further one a point drawn with probability proportional to 1 - cos of its
# angle to the nearest seed so far.
seed_components <- function(xt, k) {
  n <- ncol(xt)
  seeds <- integer(k)
  seeds[1] <- sample.int(n, 1L)
  gap <- pmax(1 - crossprod(xt, xt[, seeds[1]])[, 1], 0)
  for (j in seq_len(k)[-1]) {
    seeds[j] <- if (sum(gap) > 0) sample.int(n, 1L, prob = gap) else sample.int(n, 1L)
    gap <- pmin(gap, pmax(1 - crossprod(xt, xt[, seeds[j]])[, 1], 0))
  }
  seeds_to_par(xt, seeds)
}

# The seeding by density compares the points with a block of this many at
# a time, so that it holds m x 256 inner products, not m x m.
seed_block <- 256L
# the neighbours whose distances measure a point's local density, one
# ranking of peaks each (the nearer one sees smaller spikes, the farther
# one is less swayed by chance pairs)
seed_neighbours <- c(10L, 5L)
# the seeding by density looks at no more than this many points, every
# so-many-th of the data (no random draw: it adds to the random starts)
seed_points <- 2000L

# The points that stand out most as peaks of density (Rodriguez and Laio's
# "density peaks"): a point's density is read from the gap 1 - cos to its
# seed_neighbours-th nearest neighbour, and its standing from the gap to the
# nearest denser point; the peaks have the largest ratio of the two. A
# small spiky component, which random seeds hardly ever reach, has the
# smallest gaps to its neighbours and no denser point nearby. The ranking
# does not depend on k, so a fit finds it once: `points` are the columns of
# xt looked at (at most seed_points), and `peaks` one ranking for each of
# seed_neighbours: `ranked`, the points' indices from the most outstanding
# peak down, `spread`, those peaks' gaps to their neighbours, and
# `densest`, the densest point.
density_peaks <- function(xt) {
  n <- ncol(xt)
  pick <- if (n > seed_points) round(seq(1, n, length.out = seed_points)) else seq_len(n)
  y <- xt[, pick, drop = FALSE]
  m <- length(pick)
  ranks <- pmin(seed_neighbours, m - 1L) + 1L  # the point itself comes first
  blocks <- split(seq_len(m), (seq_len(m) - 1L) %/% seed_block)
  near <- matrix(0, m, length(ranks))
  for (b in blocks) {
    near[b, ] <- largest_in_rows(crossprod(y[, b, drop = FALSE], y), ranks)
  }
  peaks <- lapply(seq_along(ranks), function(i) {
    spread <- pmax(1 - near[, i], .Machine$double.eps)
    order <- order(spread)
    z <- y[, order, drop = FALSE]
    above <- numeric(m)  # the gap to the nearest denser point
    for (b in blocks) {
      inner <- crossprod(z[, b, drop = FALSE], z)
      inner[col(inner) >= b] <- -Inf  # row r stands for point b[r]: only denser ones count
      above[b] <- 1 - largest_in_rows(inner, 1L)
    }
    above[1] <- max(above[is.finite(above)], 0) + 1
    ranked <- order[order(-(pmax(above, 0) / spread[order]))]
    list(ranked = ranked, spread = spread[ranked], densest = order[1])
  })
  list(points = y, peaks = peaks)
}

# The ranks[i]-th largest values of each row of a matrix (duplicates
# counted apart), column i of the result, by taking out the largest
# max(ranks) - 1 times.
largest_in_rows <- function(values, ranks) {
  rows <- seq_len(nrow(values))
  out <- matrix(0, nrow(values), length(ranks))
  for (i in seq_len(max(ranks))) {
    at <- cbind(rows, max.col(values, "first"))
    out[, ranks == i] <- values[at]
    values[at] <- -Inf
  }
  out
}

# First parameters at the k highest density peaks: each component centred
# on its peak, with equal weights and a concentration read from the peak's
# neighbourhood, where 1 - cos to the neighbours is about (d - 1) / (2 kappa)
# (no less than the pooled one of seeds_to_par()). A spiky component so
# starts spiky, and keeps its few points rather than the broad region round
# them that the nearest-seed groups would give it.
peak_start <- function(k, points, peaks) {
  seeds <- peaks$ranked[seq_len(k)]
  y <- points
  d <- nrow(y)
  pooled <- seeds_to_par(y, seeds)$kappa
  list(mu = y[, seeds, drop = FALSE],
       kappa = pmin(pmax(pooled, (d - 1) / (2 * peaks$spread[seq_len(k)])), max_start_kappa),
       weights = rep(1 / k, k))
}

# a start's concentration beyond which a peak of repeated points would be
# a collapsed component from the first step
max_start_kappa <- 1e8

# First parameters from farthest-point seeds: the densest point, then each
# time the point farthest from the seeds so far (among the points the
# density peaks looked at).
farthest_start <- function(k, points, peaks) {
  xt <- points
  seeds <- integer(k)
  seeds[1] <- peaks$densest
  gap <- 1 - crossprod(xt, xt[, seeds[1]])[, 1]
  for (j in seq_len(k)[-1]) {
    seeds[j] <- which.max(gap)
    gap <- pmin(gap, 1 - crossprod(xt, xt[, seeds[j]])[, 1])
  }
  seeds_to_par(xt, seeds)
}

# The fit of k - 1 components with its widest one (least concentration)
# split in two along the direction its points spread most: the leading
# eigenvector v of their weighted scatter in the tangent plane at the mean,
# the two means at +-sqrt(its eigenvalue) along v, each with half the weight.
split_widest <- function(xt, previous) {
  j <- which.min(previous$kappa)
  mu <- previous$mu[, j]
  r <- mix_e_step(xt, previous)$post[, j]
  tangent <- xt - outer(mu, drop(crossprod(mu, xt)))
  scatter <- tcrossprod(tangent * rep(sqrt(r), each = nrow(xt))) / max(sum(r), 1e-300)
  eig <- eigen(scatter, symmetric = TRUE)
  step <- eig$vectors[, 1] * sqrt(max(eig$values[1], 0))
  halves <- cbind(mu + step, mu - step)
  halves <- halves / rep(sqrt(colSums(halves^2)), each = nrow(xt))
  list(mu = cbind(previous$mu[, -j, drop = FALSE], halves),
       kappa = c(previous$kappa[-j], rep(previous$kappa[j], 2)),
       weights = c(previous$weights[-j], rep(previous$weights[j] / 2, 2)))
}

# First parameters from seeds (columns of xt): the points nearest each seed
# give its mean direction and weight, and the groups' pooled mean resultant
# length one concentration for all (a group of one point would otherwise
# start at an infinite one).
seeds_to_par <- function(xt, seeds) {
  n <- ncol(xt)
  k <- length(seeds)
  centres <- xt[, seeds, drop = FALSE]
  group <- max.col(crossprod(xt, centres), "first")
  member <- matrix(0, n, k)
  member[cbind(seq_len(n), group)] <- 1
  sums <- xt %*% member
  length <- sqrt(colSums(sums * sums))
  mu <- centres
  mu[, length > 0] <- sums[, length > 0, drop = FALSE] / rep(length[length > 0], each = nrow(xt))
  pooled <- min(max(sum(length) / n, 1e-6), 1 - 1e-9)
  list(mu = mu, kappa = rep(concentration_from_resultant(pooled, nrow(xt)), k),
       weights = (colSums(member) + 1) / (n + k))
}

# ---------------------------------------------------------------------------
# The object.

new_velmora_mix <- function(fit, xt, criterion, criteria, call, common = FALSE) {
  par <- fit$par
  order <- order(-par$weights)
  k <- length(order)
  d <- nrow(xt)
  structure(list(mu = t(par$mu[, order, drop = FALSE]), kappa = par$kappa[order],
                 weights = par$weights[order], loglik = fit$loglik,
                 df = mixture_df(k, d, common), n = ncol(xt), d = d, k = k,
                 criterion = criterion, criteria = criteria, iterations = fit$total,
                 runs = fit$runs, final_iterations = fit$iterations,
                 converged = fit$converged, common_kappa = common, data = xt,
                 circle = FALSE, call = call),
            class = "velmora_mix")
}

# On the circle the mean directions are angles in the data's units (a
# `circular` object like the data, when they were one); the radians and the
# unit vectors stay for the computations.
as_circle_mix <- function(fit, units) {
  fit$radians <- atan2(fit$mu[, 2], fit$mu[, 1]) %% (2 * pi)
  fit$mu <- as_input_angles(from_radians(fit$radians, units), units)
  fit$units <- units
  fit$circle <- TRUE
  fit
}

# The iterations of the final EM run (a fit from before `iterations`
# counted every run has only that count).
final_iterations <- function(fit) {
  if (is.null(fit$final_iterations)) fit$iterations else fit$final_iterations
}

# The mean directions as the columns of a d x k matrix.
mix_directions <- function(fit) {
  if (isTRUE(fit$circle)) rbind(cos(fit$radians), sin(fit$radians)) else t(fit$mu)
}

mix_par <- function(fit) list(mu = mix_directions(fit), kappa = fit$kappa, weights = fit$weights)

# The fields that the mixture's density needs.
mix_density_fields <- c("units", "d", "weights", "kappa", "directions")

#' Methods for mixtures of von Mises–Fisher distributions
#'
#' `predict()` gives, for new points, the component each most probably
#' belongs to (`type = "class"`), the posterior probabilities of all
#' components (`"posterior"`), or the mixture density (`"density"`, per
#' radian on the circle); `log = TRUE` gives logarithms of probabilities
#' and densities, computed in log space. `logLik()` gives the maximised
#' log-likelihood with its degrees of freedom, so [AIC()] and [BIC()] apply;
#' `plot()` draws the fitted density (against the angle on the circle, in
#' the data's units; as a longitude–latitude map on \eqn{S^2}{S^2} of the
#' data's region, centred on them) with the data; `simulate()`
#' draws new data sets of the fit's size from it.
#'
#' @param object,x A fit from [vmf_mix()] or [vm_mix()].
#' @param newdata Where to predict: an m x d matrix of unit vectors (or one
#'   point as a vector of length d); on the circle angles (in the units,
#'   zero and rotation of the fitted data when those were a `circular`
#'   object, else radians), a `circular` object or an m x 2 matrix of unit
#'   vectors. Defaults to the data of the fit.
#' @param type What to predict: "class", "posterior" or "density".
#' @param log With `type = "posterior"` or `"density"`, the logarithms.
#' @param points For `plot()`: draw the data too.
#' @param n For `plot()`: the number of grid angles (circle), or of
#'   longitudes and latitudes (sphere; `NULL` as for [vmf_density()]).
#' @param scale,projection For `plot()` on \eqn{S^2}{S^2}: the colour scale,
#'   "linear" or "log" (over six decades below the largest density, which
#'   shows components that spiky ones would hide), and the view, as for
#'   [plot.velmora_density()]: "lonlat", "azimuthal" or `NULL`.
#' @param nsim Number of data sets to draw.
#' @param seed `NULL`, or an integer passed to [set.seed()] first, as
#'   [stats::simulate()] describes.
#' @param ... For `plot()`, graphical arguments, which take precedence over
#'   the defaults; unused otherwise.
#' @return `predict()`: an integer vector of components, an m x k matrix of
#'   posterior probabilities, or a vector of densities. `logLik()`: an object
#'   of class `logLik`. `nobs()`: the number of points fitted. `simulate()`:
#'   a list of `nsim` matrices (sphere) or a data frame of `nsim` columns of
#'   angles in the data's units (circle), with the random-number state in
#'   the attribute "seed". `print()` and `plot()`: `x`, invisibly.
#' @examples
#' set.seed(4)
#' x <- rvmf_mix(400, rbind(c(0, 0, 1), c(0, 1, 0)), kappa = c(15, 15))
#' fit <- vmf_mix(x, k = 2)
#' new <- rbind(c(0, 0.1, 1), c(0, 1, 0))
#' predict(fit, new / sqrt(rowSums(new^2)), type = "posterior")
#' predict(fit, c(0, 0, 1), type = "density")
#' logLik(fit)
#' AIC(fit)
#' plot(fit)
#' dim(simulate(fit, nsim = 2)[[1]])
#' fit2 <- vm_mix(c(rnorm(100, 0, 0.3), rnorm(60, 3, 0.4)), k = 2)
#' plot(fit2)
#' @name velmora_mix-methods
#' @importFrom stats logLik nobs simulate coef fitted
NULL

#' @rdname velmora_mix-methods
#' @export
print.velmora_mix <- function(x, ...) {
  check_dots_empty("print() of a mixture", ..., ignore = "digits")
  check_mix_fields(x, "x", c(mix_density_fields, "mu", "data", "n", "k", "loglik", "df",
                             "criterion", "criteria", "converged", "iterations"))
  space <- if (x$circle) "the circle" else paste0("S^", x$d - 1)
  cat("Mixture of ", x$k, if (x$circle) " von Mises" else " von Mises-Fisher",
      if (x$k == 1) " distribution" else " distributions", " on ", space, " (n = ", x$n, ")",
      sep = "")
  if (!is.na(x$criterion)) {
    cat(", chosen by ", x$criterion, " among 1 to ", nrow(x$criteria), " components", sep = "")
  }
  cat("\n")
  table <- data.frame(weight = x$weights, kappa = x$kappa)
  if (x$circle) {
    table$mean <- as.numeric(x$mu)
    names(table)[3] <- paste0("mean (", if (is.null(x$units)) "radians" else x$units$units, ")")
  } else if (x$d <= 4) {
    table$`mean direction` <- apply(x$mu, 1, function(m) {
      paste0("(", paste(formatC(m, digits = 3, format = "f"), collapse = ", "), ")")
    })
  }
  print(table, digits = 4, row.names = FALSE)
  if (!x$circle && x$d > 4) cat("(the mean directions are the rows of `mu`)\n")
  cat("log-likelihood ", format(x$loglik, digits = 6), " (df ", x$df, "), AIC ",
      format(stats::AIC(x), digits = 6), ", BIC ", format(stats::BIC(x), digits = 6), "\n",
      sep = "")
  if (isTRUE(x$common_kappa)) cat("one concentration shared by the components\n")
  if (!x$converged) {
    cat("EM did not converge in ", final_iterations(x), " iterations\n", sep = "")
  }
  invisible(x)
}

#' @rdname velmora_mix-methods
#' @export
predict.velmora_mix <- function(object, newdata, type = c("class", "posterior", "density"),
                                log = FALSE, ...) {
  check_dots_empty("predict() of a mixture", ...)
  check_mix_fields(object, "object", c(mix_density_fields, if (missing(newdata)) "data"))
  type <- match_choice(type, "type", c("class", "posterior", "density"))
  log <- check_flag(log, "log")
  points <- if (missing(newdata)) {
    object$data
  } else if (object$circle) {
    as_circle_columns(newdata, "newdata", purpose = "to predict", units = object$units)
  } else {
    as_sphere_points(newdata, "newdata", object$d)
  }
  joint <- mix_log_joint(points, mix_par(object))
  if (type == "class") return(max.col(joint, "first"))
  total <- mix_rows(joint)$log_total
  if (type == "density") return(if (log) total else exp(total))
  post <- joint - total
  colnames(post) <- seq_len(object$k)
  if (log) post else exp(post)
}

#' @rdname velmora_mix-methods
#' @export
logLik.velmora_mix <- function(object, ...) {
  check_dots_empty("logLik() of a mixture", ...)
  check_mix_fields(object, "object", c("d", "weights", "k", "loglik", "df", "data", "n"))
  structure(object$loglik, df = object$df, nobs = object$n, class = "logLik")
}

#' @rdname velmora_mix-methods
#' @export
nobs.velmora_mix <- function(object, ...) {
  check_dots_empty("nobs() of a mixture", ...)
  check_mix_fields(object, "object", c("d", "data", "n"))
  object$n
}

#' @rdname velmora_mix-methods
#' @export
simulate.velmora_mix <- function(object, nsim = 1, seed = NULL, ...) {
  check_dots_empty("simulate() of a mixture", ...)
  check_mix_fields(object, "object", c(mix_density_fields, "data", "n"))
  if (!is_count(nsim)) abort("`nsim` must be a single positive whole number.")
  seed <- check_seed(seed)
  # each simulation an n x d matrix, and the list that holds them
  check_draw_memory(nsim * (8 * object$n * object$d + 8),
                    paste(count_text(nsim, "simulation"), "of", count_text(object$n, "point")))
  # the random-number state as stats::simulate() records it
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
  if (is.null(seed)) {
    state <- get(".Random.seed", envir = globalenv())
  } else {
    old <- get(".Random.seed", envir = globalenv())
    on.exit(assign(".Random.seed", old, envir = globalenv()))
    set.seed(seed)
    state <- structure(seed, kind = as.list(RNGkind()))
  }
  directions <- t(mix_directions(object))
  draws <- lapply(seq_len(nsim), function(i) {
    draw_mixture(object$n, directions, object$kappa, object$weights)
  })
  names(draws) <- paste0("sim_", seq_len(nsim))
  if (object$circle) {
    columns <- lapply(draws, function(p) {
      as_input_angles(from_radians(atan2(p[, 2], p[, 1]) %% (2 * pi), object$units),
                      object$units)
    })
    # data.frame() would drop the class of `circular` columns
    draws <- structure(columns, row.names = seq_len(object$n), class = "data.frame")
  }
  attr(draws, "seed") <- state
  draws
}

#' @rdname velmora_mix-methods
#' @export
plot.velmora_mix <- function(x, points = TRUE, n = if (isTRUE(x$circle)) 512 else NULL,
                             scale = NULL, projection = NULL, ...) {
  check_dots_graphical("plot() of a mixture", ...)
  check_mix_fields(x, "x", c(mix_density_fields, "data", "k"))
  check_flag(points, "points")
  if (!x$circle && x$d != 3L) {
    abort("A mixture on S^", x$d - 1, " has no picture; plot() draws mixtures on the circle ",
          "and on S^2.", class = "velmora_error_unsupported")
  }
  title <- paste0("Mixture of ", x$k, if (x$circle) " von Mises" else " von Mises-Fisher",
                  if (x$k == 1) " distribution" else " distributions")
  if (x$circle) {
    if (!is_count(n) || n < 2) abort("`n` must be a whole number of at least 2.")
    radians <- seq(0, 2 * pi, length.out = n + 1)[seq_len(n)]
    grid <- rbind(cos(radians), sin(radians))
    joint <- exp(mix_log_joint(grid, mix_par(x)))
    angles <- from_radians(radians, x$units)
    # closed over the turn: the first angle again, a full turn on
    keep <- c(order(angles), order(angles)[1])
    at <- c(angles[keep[-length(keep)]], angles[keep[1]] + full_turn(x$units))
    user <- list(...)
    args <- utils::modifyList(
      list(x = at, y = rowSums(joint)[keep], type = "l", xlab = angle_title(x$units),
           ylab = "density per radian", main = title, lwd = 2, xaxt = "n"), user)
    do.call(graphics::plot, args)
    if (is.null(user$xaxt) && !isFALSE(user$axes)) angle_axis(x$units)
    if (x$k > 1) graphics::matlines(at, joint[keep, ], lty = 2, col = "grey40")
    if (points) graphics::rug(column_angles(x$data, x$units))
    return(invisible(x))
  }
  if (!is.null(n)) n <- as_map_size(n)
  # the map of the data's region, centred on them, with a margin of three
  # standard deviations of the widest component
  field <- function(u) exp(mix_rows(mix_log_joint(u, mix_par(x)))$log_total)
  map <- list(data = x$data, bw = 1 / sqrt(max(min(x$kappa), 1e-300)), region = "data")
  plot_sphere_density(map, points, scale, projection, field, n = n, title = title, ...)
  invisible(x)
}

#' @rdname velmora_mix-methods
#' @details `coef()` gives the parameters as a matrix with a row per
#'   component: its `weight`, its concentration `kappa` and its mean
#'   direction (`mu1`, ..., `mud` on the sphere; on the circle `mu`, the
#'   mean angle in the data's units). `fitted()` gives the component each
#'   point of the fit most probably belongs to, as `predict(object)`.
#'   `summary()` adds to what `print()` shows the number of points each
#'   component takes, the criteria of the numbers of components tried and
#'   how EM ended.
#' @export
coef.velmora_mix <- function(object, ...) {
  check_dots_empty("coef() of a mixture", ...)
  check_mix_fields(object, "object", c(mix_density_fields, "mu"))
  mu <- if (object$circle) cbind(mu = as.numeric(object$mu)) else
    `colnames<-`(object$mu, paste0("mu", seq_len(object$d)))
  out <- cbind(weight = object$weights, kappa = object$kappa, mu)
  rownames(out) <- seq_len(nrow(out))
  out
}

#' @rdname velmora_mix-methods
#' @export
fitted.velmora_mix <- function(object, ...) {
  check_dots_empty("fitted() of a mixture", ...)
  stats::predict(object, type = "class")
}

#' @rdname velmora_mix-methods
#' @export
summary.velmora_mix <- function(object, ...) {
  check_dots_empty("summary() of a mixture", ...)
  check_mix_fields(object, "object", c(mix_density_fields, "mu", "data", "n", "k", "loglik", "df",
                                       "criterion", "criteria", "converged", "iterations"))
  sizes <- tabulate(stats::predict(object, type = "class"), object$k)
  structure(list(fit = object, coefficients = cbind(coef(object), points = sizes),
                 aic = stats::AIC(object), bic = stats::BIC(object)),
            class = "summary.velmora_mix")
}

#' @rdname velmora_mix-methods
#' @export
print.summary.velmora_mix <- function(x, ...) {
  check_dots_empty("print() of a mixture's summary", ..., ignore = "digits")
  fit <- x$fit
  cat("Mixture of ", fit$k, if (fit$circle) " von Mises" else " von Mises-Fisher",
      if (fit$k == 1) " distribution" else " distributions", " on ",
      if (fit$circle) "the circle" else paste0("S^", fit$d - 1), ", fitted to ",
      count_text(fit$n, "point"), " by EM

Components (mean ",
      if (fit$circle) paste0("angle in ", if (is.null(fit$units)) "radians" else fit$units$units)
      else "direction", ", and the points each takes most probably):
", sep = "")
  print(x$coefficients, digits = 4)
  cat("
log-likelihood ", format(fit$loglik, digits = 6), " (df ", fit$df, "), AIC ",
      format(x$aic, digits = 6), ", BIC ", format(x$bic, digits = 6), "
", sep = "")
  if (!is.null(fit$criteria)) {
    cat("
Numbers of components tried (", fit$criterion, " chose ", fit$k, "):
", sep = "")
    print(fit$criteria, digits = 6, row.names = FALSE)
  }
  cat("
EM ", if (fit$converged) "converged" else "did not converge", " in ",
      count_text(final_iterations(fit), "iteration"), if (!is.null(fit$runs)) paste0(
        " (", count_text(fit$iterations, "iteration"), " in all over ",
        count_text(fit$runs, "run"), " from the starts tried)"), "
", sep = "")
  if (isTRUE(fit$common_kappa)) cat("One concentration shared by the components\n")
  invisible(x)
}

# Mixtures from vmf_mix() and vm_mix(): the weights give the number of
# components, `d` the dimension; on the circle the mean angles are `mu` in
# the data's units and `radians`, which the computations read.
mix_rules <- function() { # nolint: cyclocomp_linter. (a table of small rules)
  list(
    circle = field_rule("be TRUE or FALSE", function(v, o) is_flag(v)),
    units = units_rule(),
    d = field_rule("be the dimension of the data, a whole number of at least 2 (2 on the circle)",
                   function(v, o) is_whole_number(v, 2) && (!o$circle || v == 2)),
    weights = field_rule("hold the components' weights, positive and summing to one",
                         function(v, o) {
                           is.numeric(v) && length(v) >= 1L && all(is.finite(v)) && all(v > 0) &&
                             abs(sum(v) - 1) <= 1e-12
                         }),
    kappa = field_rule("hold a non-negative finite concentration for each of `weights`",
                       function(v, o) {
                         is.numeric(v) && length(v) == length(o$weights) && all(is.finite(v)) &&
                           all(v >= 0)
                       }),
    mu = field_rule(function(o) {
      if (o$circle) "hold a finite mean angle for each of `weights`"
      else "be a matrix of unit vectors with `d` columns, a mean direction for each of `weights`"
    }, function(v, o) {
      if (o$circle) {
        return(is.numeric(v) && is.null(dim(v)) && length(v) == length(o$weights) &&
                 all(is.finite(v)))
      }
      is.numeric(v) && is.matrix(v) && nrow(v) == length(o$weights) && ncol(v) == o$d &&
        unit_columns(t(v))
    }),
    radians = field_rule("hold the mean angles in radians, one for each of `weights`",
                         function(v, o) {
                           is.numeric(v) && is.null(dim(v)) && length(v) == length(o$weights) &&
                             all(is.finite(v))
                         }),
    data = field_rule("be a matrix of unit vectors with `d` rows, one observation per column",
                      function(v, o) unit_columns(v) && nrow(v) == o$d),
    n = field_rule("be the number of observations, the columns of `data`",
                   function(v, o) is.numeric(v) && length(v) == 1L && isTRUE(v == ncol(o$data))),
    k = field_rule("be the number of components, the length of `weights`", function(v, o) {
      is.numeric(v) && length(v) == 1L && isTRUE(v == length(o$weights))
    }),
    loglik = field_rule("be a single finite number, the log-likelihood",
                        function(v, o) is.numeric(v) && length(v) == 1L && is.finite(v)),
    df = field_rule(function(o) {
      paste("be the number of free parameters,",
            if (isTRUE(o$common_kappa)) "k d (one shared concentration)" else "k (d + 1) - 1")
    }, function(v, o) {
      is.numeric(v) && length(v) == 1L && isTRUE(v == mixture_df(o$k, o$d, o$common_kappa))
    }),
    criterion = field_rule("be NA, \"BIC\" or \"AIC\"",
                           function(v, o) {
                             (is.atomic(v) && length(v) == 1L && is.na(v)) ||
                               is_one_of(v, c("BIC", "AIC"))
                           }),
    criteria = field_rule("be NULL or a data frame of the numbers of components tried",
                          function(v, o) is.null(v) || (is.data.frame(v) && nrow(v) >= 1L)),
    converged = field_rule("be TRUE or FALSE", function(v, o) is_flag(v)),
    iterations = field_rule("be a whole number", function(v, o) is_whole_number(v, 0))
  )
}

# The fields a method of a mixture uses; `directions` stands for the field
# its mean directions are read from (`radians` on the circle, else `mu`).
check_mix_fields <- function(object, arg, fields) {
  circle <- is.list(object) && isTRUE(object$circle)
  origin <- if (circle) "a fit from vm_mix()" else "a fit from vmf_mix()"
  fields[fields == "directions"] <- if (circle) "radians" else "mu"
  check_fields(object, arg, origin, mix_rules(), c("circle", fields))
}
