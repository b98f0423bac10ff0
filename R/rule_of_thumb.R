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
#'
#' The rules assume a single von Mises–Fisher population: for data with
#' several modes they oversmooth, and likelihood cross-validation
#' ([vm_bw_lcv()], [vmf_bw_lcv()]) is the better choice.
#'
#' @inheritParams vm_loo
#' @return An object of class `velmora_bw` (see [vm_bw_lcv()]) with the
#'   selected concentration or bandwidth in `bw`, the fitted
#'   maximum-likelihood concentration in `kappa_ml`, and no criterion curve.
#' @references Taylor, C. C. (2008). Automatic bandwidth selection for
#'   circular density estimation. *Computational Statistics & Data
#'   Analysis*, 52, 3493–3500. \doi{10.1016/j.csda.2007.11.003}
#'
#'   García-Portugués, E. (2013). Exact risk improvement of bandwidth
#'   selectors for kernel density estimation with directional data.
#'   *Electronic Journal of Statistics*, 7, 1655–1685. \doi{10.1214/13-EJS821}
#' @examples
#' set.seed(8)
#' vm_bw_rot(rnorm(200, 1, 0.4))
#' vmf_bw_rot(rvmf(200, c(0, 0, 1), 10))
#' @export
vm_bw_rot <- function(theta) {
  x <- check_circle(theta, "theta", min_rows = 2L, purpose = "to fit a concentration")
  kappa <- ml_concentration(x, "theta")
  n <- ncol(x)
  log_bw <- 0.4 * (log(3 * n) + 2 * log(kappa) + log_bessel_i_scaled(2 * kappa, 2) -
                     log(4 * sqrt(pi)) - 2 * log_bessel_i_scaled(kappa, 0))
  rule_of_thumb(exp(log_bw), "concentration", x, kappa)
}

#' @rdname vm_bw_rot
#' @export
vmf_bw_rot <- function(x) {
  x <- check_sphere(x, "x", min_rows = 2L, purpose = "to fit a concentration")
  kappa <- ml_concentration(x, "x")
  n <- ncol(x)
  q <- nrow(x) - 1
  # the factors e^(2 kappa) of numerator and denominator cancel
  log_num <- log(4) + 0.5 * log(pi) + 2 * log_bessel_i_scaled(kappa, (q - 1) / 2)
  log_terms <- c(log(2 * q) + log_bessel_i_scaled(2 * kappa, (q + 1) / 2),
                 log(2 + q) + log(kappa) + log_bessel_i_scaled(2 * kappa, (q + 3) / 2))
  top <- max(log_terms)
  log_den <- ((q + 1) / 2) * log(kappa) + log(n) + top + log(sum(exp(log_terms - top)))
  rule_of_thumb(exp((log_num - log_den) / (4 + q)), "bandwidth", x, kappa)
}

rule_of_thumb <- function(bw, type, x, kappa) {
  new_velmora_bw(bw, "rule of thumb", type, ncol(x), sum(repeated_columns(x)),
                 extra = list(kappa_ml = kappa))
}

# The maximum-likelihood concentration of the columns of x (unit vectors in
# d dimensions): the root of A_d(kappa) = Rbar, found on the log scale.
# A_d(kappa) = I_(d/2)(kappa) / I_(d/2 - 1)(kappa) rises from 0 to 1.
ml_concentration <- function(x, arg) {
  d <- nrow(x)
  resultant <- sqrt(sum(rowMeans(x)^2))
  if (resultant >= 1 - 1e-15) {
    abort("`", arg, "` has all its points in one direction, so its concentration is infinite.",
          class = "velmora_error_data")
  }
  if (resultant < 1e-12) {
    abort("`", arg, "` has a mean resultant length of zero, so its concentration is zero ",
          "and no rule of thumb applies.", class = "velmora_error_data")
  }
  nu <- d / 2 - 1
  gap <- function(log_kappa) {
    kappa <- exp(log_kappa)
    exp(log_bessel_i_scaled(kappa, nu + 1) - log_bessel_i_scaled(kappa, nu)) - resultant
  }
  # A_d(kappa) ~ kappa / d near 0 and ~ 1 - (d - 1) / (2 kappa) for large kappa
  lower <- log(resultant * d) - 1
  upper <- log((d - 1) / (2 * (1 - resultant))) + 1
  exp(stats::uniroot(gap, c(lower, upper), extendInt = "upX", tol = 1e-15,
                     maxiter = 200)$root)
}
