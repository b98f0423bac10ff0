#' Rule-of-thumb bandwidths
#'
#' O(n) selectors that fit a von Mises (circle) or von Mises–Fisher (sphere)
#' distribution to the data by maximum likelihood and return the bandwidth
#' that would minimise the asymptotic mean integrated squared error if the
#' data came from it.
#'
#' `vm_bw_rot()` is Taylor's (2008) rule for the concentration of the von
#' Mises kernel,
#' \deqn{\kappa_{ROT} = \left[\frac{3 n \hat\kappa^2 I_2(2\hat\kappa)}{4 \pi^{1/2}
#'   I_0(\hat\kappa)^2}\right]^{2/5},}{kappa_ROT = [3 n kappa^2 I_2(2 kappa) /
#'   (4 pi^(1/2) I_0(kappa)^2)]^(2/5),}
#' and `vmf_bw_rot()` García-Portugués's (2013, equation 6) rule for the
#' bandwidth on \eqn{S^q}{S^q}, \eqn{q = d - 1},
#' \deqn{h_{ROT} = \left[\frac{4 \pi^{1/2} I_{(q-1)/2}(\hat\kappa)^2}{\hat\kappa^{(q+1)/2}
#'   n \left(2 q I_{(q+1)/2}(2\hat\kappa) + (2 + q) \hat\kappa I_{(q+3)/2}(2\hat\kappa)
#'   \right)}\right]^{1/(4+q)},}{h_ROT = [4 pi^(1/2) I_((q-1)/2)(kappa)^2 /
#'   (kappa^((q+1)/2) n (2 q I_((q+1)/2)(2 kappa) +
#'   (2 + q) kappa I_((q+3)/2)(2 kappa)))]^(1/(4+q)),}
#' which on the 2-sphere is
#' \eqn{[8 \sinh^2\hat\kappa / (\hat\kappa n ((1 + 4\hat\kappa^2) \sinh 2\hat\kappa -
#' 2\hat\kappa \cosh 2\hat\kappa))]^{1/6}}{[8 sinh(kappa)^2 / (kappa n ((1 + 4 kappa^2)
#' sinh(2 kappa) - 2 kappa cosh(2 kappa)))]^(1/6)}.
#' In both, \eqn{\hat\kappa}{kappa} is the maximum-likelihood concentration
#' of the data, the root of \eqn{A_d(\kappa) = I_{d/2}(\kappa) / I_{d/2-1}(\kappa) =
#' \bar R}{A_d(kappa) = I_(d/2)(kappa) / I_(d/2-1)(kappa) = Rbar}, the mean
#' resultant length, solved to full precision. Everything is evaluated in
#' log space, so large concentrations and many dimensions do not overflow.
#' This is the exact maximum-likelihood value (`kappa_ml` of the result);
#' the circular package's `A1inv()` approximates the same inverse and can
#' differ in the second decimal: for a mean resultant length of 0.84734 it
#' gives 3.5945, where the maximum-likelihood value is 3.6242.
#'
#' The rules assume a single von Mises–Fisher population: for data with
#' several modes they oversmooth, and likelihood cross-validation
#' ([vm_bw_lcv()], [vmf_bw_lcv()]) or the plug-in rules ([vm_bw_pi()],
#' [vmf_bw_emi()]), which fit a mixture, are the better choice.
#'
#' Data that look uniform have no concentration to measure: their mean
#' resultant length is about \eqn{1/\sqrt n}{1/sqrt(n)} whatever its
#' direction (data with modes that balance, such as two opposite ones, look
#' the same to it). The functions warn when Rayleigh's statistic
#' \eqn{S = d n \bar R^2}{S = d n Rbar^2}, in Jupp's (2001) modification
#' \eqn{(1 - 1/(2n)) S + S^2 / (2 n (d + 2))}{(1 - 1/(2n)) S + S^2 / (2 n (d + 2))}
#' (about \eqn{\chi^2_d}{chi-squared on d degrees of freedom} for uniform
#' data), is one that uniform data exceed with
#' probability above 0.05 (in 384 dimensions, 300 points with
#' \eqn{\bar R = 0.057}{Rbar = 0.057} are such data: the rule gives
#' \eqn{h = 0.059}{h = 0.059} where likelihood cross-validation gives 2).
#'
#' With `weights` (see [vm_loo()]), the fit is weighted: the mean resultant
#' length is \eqn{\bar R = |\sum_i w_i x_i| / W}{Rbar = |sum_i w_i x_i| / W},
#' and \eqn{n}{n} in the rule (and in the uniformity check) is the total of
#' frequencies, so that frequencies give the repeated data's rule, or for
#' other weights Kish's effective sample size
#' \eqn{(\sum_i w_i)^2 / \sum_i w_i^2}{(sum_i w_i)^2 / sum_i w_i^2}, kept in
#' `n_effective`.
#'
#' @inheritParams vm_loo
#' @return An object of class `velmora_bw` (see [vm_bw_lcv()]) with the
#'   selected concentration or bandwidth in `bw`, the fitted
#'   maximum-likelihood concentration in `kappa_ml`, and no criterion curve;
#'   with weights also `weights` and `n_effective`.
#' @references Taylor, C. C. (2008). Automatic bandwidth selection for
#'   circular density estimation. *Computational Statistics & Data
#'   Analysis*, 52, 3493–3500. \doi{10.1016/j.csda.2007.11.003}
#'
#'   García-Portugués, E. (2013). Exact risk improvement of bandwidth
#'   selectors for kernel density estimation with directional data.
#'   *Electronic Journal of Statistics*, 7, 1655–1685. \doi{10.1214/13-EJS821}
#'
#'   Jupp, P. E. (2001). Modifications of the Rayleigh and Bingham tests for
#'   uniformity of directions. *Journal of Multivariate Analysis*, 77,
#'   1–20.
#' @examples
#' set.seed(8)
#' vm_bw_rot(rnorm(200, 1, 0.4))
#' vmf_bw_rot(rvmf(200, c(0, 0, 1), 10))
#' @export
vm_bw_rot <- function(theta, weights = NULL) {
  geom <- geometry("circle")
  fit <- rule_data(geom, theta, weights)
  x <- fit$x
  kappa <- fit$kappa
  n <- fit$n
  log_bw <- 0.4 * (log(3 * n) + 2 * log(kappa) + log_bessel_i_scaled(2 * kappa, 2) -
                     log(4 * sqrt(pi)) - 2 * log_bessel_i_scaled(kappa, 0))
  rule_of_thumb(exp(log_bw), geom, fit, kappa)
}

#' @rdname vm_bw_rot
#' @export
vmf_bw_rot <- function(x, weights = NULL) {
  geom <- geometry("sphere")
  fit <- rule_data(geom, x, weights)
  x <- fit$x
  kappa <- fit$kappa
  n <- fit$n
  q <- nrow(x) - 1
  # the factors e^(2 kappa) of numerator and denominator cancel
  log_num <- log(4) + 0.5 * log(pi) + 2 * log_bessel_i_scaled(kappa, (q - 1) / 2)
  log_terms <- c(log(2 * q) + log_bessel_i_scaled(2 * kappa, (q + 1) / 2),
                 log(2 + q) + log(kappa) + log_bessel_i_scaled(2 * kappa, (q + 3) / 2))
  top <- max(log_terms)
  log_den <- ((q + 1) / 2) * log(kappa) + log(n) + top + log(sum(exp(log_terms - top)))
  rule_of_thumb(exp((log_num - log_den) / (4 + q)), geom, fit, kappa)
}

# The data of a rule, as columns `x`, with their `weights` (R/weights.R;
# NULL for none, and for weights that are all 1 or all the same and
# normalised, which are none) and the sample size `n` the rule takes: the
# number of observations, the total of frequencies, or Kish's effective
# sample size (sum w)^2 / sum w^2 of other weights; and the (weighted)
# maximum-likelihood concentration `kappa` the rule starts from.
rule_data <- function(geom, data, weights) {
  x <- geom$as_columns(data, geom$arg, min_rows = if (is.null(weights)) 2L else 1L,
                       purpose = "to fit a concentration")
  w <- unless_plain(as_observation_weights(weights, ncol(x)))
  n <- if (is.null(w)) ncol(x) else if (w$frequencies) w$total else 1 / sum(w$values^2)
  list(x = x, weights = w, n = n, kappa = ml_concentration(x, geom$arg, w))
}

rule_of_thumb <- function(bw, geom, fit, kappa) {
  x <- fit$x
  warn_if_uniform(x, geom, fit$weights, fit$n)
  # the observations and their repeats, as a selection counts them
  counts <- sample_counts(x, fit$weights)
  extra <- list(kappa_ml = kappa)
  if (!is.null(fit$weights)) {
    extra$weights <- fit$weights
    extra$n_effective <- fit$n
  }
  new_velmora_bw(bw, "rule of thumb", geom$type, counts$n, counts$n - sum(counts$distinct),
                 extra = extra)
}

# Points spread uniformly have a mean resultant length of about 1 / sqrt(n):
# Rayleigh's statistic S = d n Rbar^2 is then about chi-squared on d
# degrees of freedom, and Jupp's (2001) modification
# (1 - 1 / (2 n)) S + S^2 / (2 n (d + 2)) is so to a smaller error, which
# matters for a few points (three points within a few degrees of each other
# are not uniform). When uniform points exceed the data's statistic more
# than one time in twenty, the fitted concentration measures noise, and the
# single concentrated population the rule assumes is not there.
#
# With `weights`, the weighted mean resultant length and the rule's sample
# size `n`.
warn_if_uniform <- function(x, geom, weights = NULL, n = ncol(x)) {
  d <- nrow(x)
  resultant <- mean_resultant_length(x, weights)
  rayleigh <- d * n * resultant^2
  modified <- (1 - 1 / (2 * n)) * rayleigh + rayleigh^2 / (2 * n * (d + 2))
  chance <- stats::pchisq(modified, d, lower.tail = FALSE)
  if (chance <= 0.05) return(invisible(FALSE))
  warn("`", geom$arg, "` has a mean resultant length of ", format(resultant, digits = 2),
       ", which points spread uniformly exceed with probability ", format(chance, digits = 2),
       ": the data are close to uniform, or have modes that balance, and the rule of ",
       "thumb's premise of one ", geom$distribution, " population fails; choose the ",
       geom$type, " by likelihood cross-validation or with the plug-in rule ",
       geom$plug_in, " instead.",
       class = "velmora_warning_uniform")
  invisible(TRUE)
}

# The mean resultant length of the columns of x, |sum_i w_i x_i| / W with
# `weights` (R/weights.R).
mean_resultant_length <- function(x, weights = NULL) {
  if (is.null(weights)) return(sqrt(sum(rowMeans(x)^2)))
  sqrt(sum((as.vector(x %*% weights$values) / sum(weights$values))^2))
}

# The maximum-likelihood concentration of the columns of x (unit vectors in
# d dimensions): the root of A_d(kappa) = Rbar, weighted by `weights`.
ml_concentration <- function(x, arg, weights = NULL) {
  resultant <- mean_resultant_length(x, weights)
  if (resultant >= 1 - 1e-15) {
    abort("`", arg, "` has all its points in one direction, so its concentration is infinite.",
          class = "velmora_error_data")
  }
  if (resultant < 1e-12) {
    abort("`", arg, "` has a mean resultant length of zero, so its concentration is zero ",
          "and no rule of thumb applies.", class = "velmora_error_data")
  }
  concentration_from_resultant(resultant, nrow(x))
}

# The root of A_d(kappa) = resultant, found on the log scale, for a mean
# resultant length strictly between 0 and 1. A_d(kappa) = I_(d/2)(kappa) /
# I_(d/2 - 1)(kappa) rises from 0 to 1. Given a `guess` near the root (the
# concentration of the step before, in EM), Newton's method from it needs a
# step or two; without one, uniroot() brackets the root from bounds on A_d.
concentration_from_resultant <- function(resultant, d, guess = NULL) {
  nu <- d / 2 - 1
  ratio <- function(kappa) {
    logs <- log_bessel_i_scaled_orders(kappa, c(nu + 1, nu))
    exp(logs[1] - logs[2])
  }
  gap <- function(log_kappa) ratio(exp(log_kappa)) - resultant
  # A_d(kappa) ~ kappa / d near 0 and ~ 1 - (d - 1) / (2 kappa) for large kappa
  lower <- log(resultant * d) - 1
  upper <- log((d - 1) / (2 * (1 - resultant))) + 1
  if (!is.null(guess) && is.finite(guess) && guess > 0) {
    root <- newton_concentration(ratio, resultant, d, log(guess))
    if (!is.null(root)) return(root)
  }
  exp(stats::uniroot(gap, c(lower, upper), extendInt = "upX", tol = 1e-15,
                     maxiter = 200)$root)
}

# Newton's method for A_d(kappa) = resultant in u = log kappa, with
# d/du A_d = kappa (1 - A^2) - (d - 1) A. It stops once A_d is within
# rounding of the resultant (near 1 the slope is small, so steps in u never
# fall below the noise of A_d there), or returns NULL when it does not
# settle within 30 steps (the caller then brackets the root).
newton_concentration <- function(ratio, resultant, d, u) {
  for (step in 1:30) {
    kappa <- exp(u)
    a <- ratio(kappa)
    residual <- a - resultant
    if (residual == 0) return(kappa)
    slope <- kappa * (1 - a * a) - (d - 1) * a
    if (!is.finite(slope) || slope <= 0) return(NULL)
    move <- residual / slope
    # a step of more than a factor e is not Newton's regime
    if (abs(move) > 1) return(NULL)
    u <- u - move
    if (abs(move) <= 4 * .Machine$double.eps || abs(residual) <= 4 * .Machine$double.eps) {
      return(exp(u))
    }
  }
  NULL
}
