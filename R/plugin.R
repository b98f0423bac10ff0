#' Plug-in bandwidths from a fitted mixture
#'
#' The plug-in selectors replace the unknown density in an expression of
#' the risk by a mixture of von Mises–Fisher (or von Mises) distributions
#' fitted to the data ([vmf_mix()], [vm_mix()]), and minimise the result.
#' Unlike the rule of thumb ([vmf_bw_rot()]), which fits one distribution,
#' they follow data with several modes.
#'
#' `vmf_bw_ami()` (García-Portugués 2013, Algorithm 1) minimises the
#' asymptotic mean integrated squared error of the von Mises–Fisher kernel
#' estimate on \eqn{S^q}{S^q}, \eqn{q = d - 1},
#' \deqn{\mathrm{AMISE}(h) = \frac{h^4}{4} R(\Delta f) + \frac{1}{n (4\pi)^{q/2} h^q},
#'   \qquad h_{AMI} = \left[\frac{q}{(4\pi)^{q/2} n R(\Delta f)}\right]^{1/(4+q)},}{AMISE(h) =
#'   h^4 R(Lf) / 4 + 1 / (n (4 pi)^(q/2) h^q),  h_AMI = [q / ((4 pi)^(q/2) n R(Lf))]^(1/(4+q)),}
#' where \eqn{\Delta f}{Lf} is the Laplace–Beltrami operator of the sphere
#' applied to the fitted mixture (the kernel's bias is
#' \eqn{h^2 \Delta f / 2}{h^2 Lf / 2}) and \eqn{R(g) = \int g^2}{R(g) = int g^2}. For one
#' component this is [vmf_bw_rot()]. The curvature term is exact: for
#' \eqn{g_a = \Delta e^{a^\top x} = e^{a^\top x}(\lVert a\rVert^2 - (a^\top x)^2 - q\, a^\top x)}{g_a =
#' L exp(a'x) = exp(a'x) (|a|^2 - (a'x)^2 - q a'x)} each pair of
#' components \eqn{a = \kappa_j\mu_j}{a = kappa_j mu_j}, \eqn{b = \kappa_l\mu_l}{b = kappa_l mu_l}
#' contributes \eqn{\int g_a g_b}{int g_a g_b}, which, with \eqn{x = s\hat c + w}{x = s c + w}
#' split along \eqn{c = a + b}{c = a + b}, reduces to the integrals
#' \eqn{\int_{-1}^1 s^e e^{\rho s} (1 - s^2)^{q/2 - 1 + m} ds}{int s^e exp(rho s) (1 - s^2)^(q/2 - 1 + m) ds},
#' \eqn{e \in \{0, 1\}}{e = 0, 1}, closed forms in the Bessel functions
#' \eqn{I_{(q-1)/2+m}(\rho)}{I_((q-1)/2+m)(rho)} and \eqn{I_{(q+1)/2+m}(\rho)}{I_((q+1)/2+m)(rho)},
#' \eqn{\rho = \lVert c\rVert}{rho = |c|}, evaluated in log space.
#'
#' `vmf_bw_emi()` (García-Portugués 2013, Algorithm 2) minimises the exact
#' mean integrated squared error the estimate would have if the data came
#' from the fitted mixture. Expanded in spherical harmonics, the kernel
#' multiplies the degree-\eqn{p}{p} part of a density by
#' \eqn{\lambda_p(\kappa) = I_{\nu+p}(\kappa)/I_\nu(\kappa)}{lambda_p(kappa) = I_(nu+p)(kappa) / I_nu(kappa)},
#' \eqn{\nu = d/2 - 1}{nu = d/2 - 1}, and
#' \deqn{\mathrm{MISE}(h) = \sum_{p \ge 0} \left[(1 - \lambda_p)^2 - \frac{\lambda_p^2}{n}\right] S_p
#'   + \frac{C_d(\kappa)^2}{n\, C_d(2\kappa)}, \qquad \kappa = 1/h^2,}{MISE(h) =
#'   sum_p [(1 - lambda_p)^2 - lambda_p^2 / n] S_p + C_d(kappa)^2 / (n C_d(2 kappa)),  kappa = 1/h^2,}
#' where \eqn{S_p = \sum_{j,l} w_j w_l \lambda_p(\kappa_j) \lambda_p(\kappa_l) Z_p(\mu_j^\top\mu_l)}{S_p =
#' sum_jl w_j w_l lambda_p(kappa_j) lambda_p(kappa_l) Z_p(mu_j'mu_l)} is the share of
#' \eqn{\int f^2 = \sum_{j,l} w_j w_l C_d(\kappa_j) C_d(\kappa_l) / C_d(\lVert\kappa_j\mu_j + \kappa_l\mu_l\rVert)}{int f^2 =
#' sum_jl w_j w_l C_d(kappa_j) C_d(kappa_l) / C_d(|kappa_j mu_j + kappa_l mu_l|)} in degree
#' \eqn{p}{p} and \eqn{Z_p}{Z_p} the zonal harmonic of degree \eqn{p}{p} (a
#' Gegenbauer polynomial; on the circle \eqn{\cos(p\,\theta)/\pi}{cos(p theta) / pi}). This is
#' the integral of the MISE over the sphere done exactly, in every dimension:
#' no quadrature and no random numbers, so the same data give the same
#' bandwidth. The series is summed until \eqn{\lambda_p(\kappa)}{lambda_p(kappa)} falls
#' below \eqn{e^{-40}}{exp(-40)}, the rest of \eqn{\int f^2}{int f^2} counting in full;
#' it needs about \eqn{\sqrt{80\kappa}}{sqrt(80 kappa)} degrees, and a fit whose
#' search would need more than \eqn{2^{20}}{2^20} of them (a component of
#' concentration about 1e8 or more) is an error that points to
#' `vmf_bw_ami()`, whose cost does not depend on the concentration.
#'
#' `vm_bw_pi()` is the plug-in rule of Oliveira, Crujeiras and
#' Rodríguez-Casal (2012) for the concentration \eqn{\nu}{nu} of the von Mises
#' kernel: the minimiser of
#' \deqn{\mathrm{AMISE}(\nu) = \frac{1}{16}\left[1 - \frac{I_2(\nu)}{I_0(\nu)}\right]^2 R(f'')
#'   + \frac{I_0(2\nu)}{2\pi n I_0(\nu)^2},}{AMISE(nu) = [1 - I_2(nu) / I_0(nu)]^2 R(f'') / 16
#'   + I_0(2 nu) / (2 pi n I_0(nu)^2),}
#' with \eqn{R(f'')}{R(f'')} that of the fitted von Mises mixture, in closed form
#' (the case \eqn{q = 1}{q = 1} of the curvature term above).
#'
#' The criteria are reported relative to \eqn{\int f^2}{int f^2} of the
#' fitted mixture (an AMISE of 0.01 is an error of a tenth of the density's
#' size in the \eqn{L^2}{L2} sense), which keeps them finite in hundreds of
#' dimensions. The exact MISE and the circle's AMISE are minimised on the
#' log scale: a grid around the closed-form AMISE bandwidth, moved until the
#' minimum lies inside it, then a local search. A fit all but uniform, whose
#' risk keeps falling as the kernel widens (or is lost to rounding), is an
#' error of class `velmora_error_data`: no finite bandwidth is best for it.
#' Fits with a component of concentration above 1e75 are refused.
#'
#' @inheritParams vm_loo
#' @param fit The mixture the risk is computed for: a fit of [vmf_mix()]
#'   on the same sphere (for `vm_bw_pi()`, of [vm_mix()] or [vmf_mix()] on
#'   the circle). `NULL` fits one to the data with the defaults of
#'   [vmf_mix()] (the number of components chosen by BIC), drawing its
#'   starts from a generator seeded by the selector itself: the bandwidth
#'   depends on the data alone, and the caller's random-number state is
#'   left as it was.
#' @param k,k_max,criterion,starts,max_iter,tol With `fit = NULL`, passed to
#'   [vmf_mix()] (or [vm_mix()]) for the fit: the number of components (or
#'   `NULL` to choose it), the largest number tried, and so on. A warning
#'   that the criterion is smallest at `k_max` is answered by raising it
#'   here. Long fits show a progress bar.
#' @return An object of class `velmora_bw` (see [vm_bw_lcv()]) with the
#'   bandwidth (for `vm_bw_pi()`, the concentration) in `bw`; the relative
#'   criterion there in `amise` (`vmf_bw_ami()`, `vm_bw_pi()`) or `mise`
#'   (`vmf_bw_emi()`); for the searches, the values tried in `curve`, which
#'   `plot()` draws; the mixture in `fit`; and the logarithm of its curvature
#'   term \eqn{R(\Delta f)}{R(Lf)} (on the circle \eqn{R(f'')}{R(f'')}) in
#'   `log_curvature`.
#' @seealso [vmf_bw_lcv()], [vmf_bw_lscv()] and [vmf_bw_rot()] for the other
#'   selectors.
#' @references García-Portugués, E. (2013). Exact risk improvement of
#'   bandwidth selectors for kernel density estimation with directional
#'   data. *Electronic Journal of Statistics*, 7, 1655–1685.
#'   \doi{10.1214/13-EJS821}
#'
#'   Oliveira, M., Crujeiras, R. M. and Rodríguez-Casal, A. (2012). A
#'   plug-in rule for bandwidth selection in circular density estimation.
#'   *Computational Statistics & Data Analysis*, 56, 3898–3908.
#'   \doi{10.1016/j.csda.2012.05.021}
#' @examples
#' set.seed(5)
#' x <- rvmf_mix(300, rbind(c(0, 0, 1), c(1, 0, 0)), kappa = c(12, 6))
#' fit <- vmf_mix(x, k_max = 3)
#' vmf_bw_ami(x, fit)
#' sel <- vmf_bw_emi(x, fit)
#' sel
#' plot(sel)
#' theta <- c(rnorm(150, 0, 0.4), rnorm(100, 2.5, 0.6))
#' vm_bw_pi(theta, vm_mix(theta, k = 2))
#' @export
vmf_bw_ami <- function(x, fit = NULL, k = NULL, k_max = 8, criterion = c("BIC", "AIC"),
                       starts = 10, max_iter = 1000, tol = 1e-8) {
  setup <- plug_in_setup(x, fit, sphere = TRUE, mixture_arguments())
  q <- setup$d - 1
  log_l2 <- log_square_integral(setup$par, setup$d)
  log_h <- ami_log_bandwidth(setup$log_r, q, setup$n)
  amise <- exp(4 * log_h + setup$log_r - log(4) - log_l2) +
    exp(-(q / 2) * log(4 * pi) - q * log_h - log(setup$n) - log_l2)
  plug_in_result(setup, exp(log_h), "mixture plug-in (asymptotic)", "bandwidth", amise)
}

#' @rdname vmf_bw_ami
#' @export
vmf_bw_emi <- function(x, fit = NULL, k = NULL, k_max = 8, criterion = c("BIC", "AIC"),
                       starts = 10, max_iter = 1000, tol = 1e-8) {
  setup <- plug_in_setup(x, fit, sphere = TRUE, mixture_arguments())
  start <- exp(ami_log_bandwidth(setup$log_r, setup$d - 1, setup$n))
  criterion <- exact_mise(setup$par, setup$d, setup$n)
  found <- plug_in_search(function(h) criterion(bandwidth_to_concentration(h)), start, "mise",
                          "bandwidth", setup$par$kappa, setup$n)
  plug_in_result(setup, found$bw, "mixture plug-in (exact)", "bandwidth", found$value, found)
}

#' @rdname vmf_bw_ami
#' @export
vm_bw_pi <- function(theta, fit = NULL, k = NULL, k_max = 8, criterion = c("BIC", "AIC"),
                     starts = 10, max_iter = 1000, tol = 1e-8) {
  setup <- plug_in_setup(theta, fit, sphere = FALSE, mixture_arguments())
  log_r <- setup$log_r
  log_l2 <- log_square_integral(setup$par, 2)
  n <- setup$n
  # the minimiser of the AMISE's large-concentration form, where
  # 1 - I_2 / I_0 ~ 2 / nu and the variance term ~ nu^(1/2) / (2 pi^(1/2) n)
  start <- exp(0.4 * (log(2 * sqrt(pi) * n) + log_r))
  criterion <- function(nu) {
    smoothing <- bessel_ratio_complement_two(nu, 0)
    exp(2 * log(smoothing) - log(16) + log_r - log_l2) +
      exp(kernel_square_log(nu, 2) - log(n) - log_l2)
  }
  # the AMISE as nu falls to 0, where 1 - I_2 / I_0 = 1 and I_0(2 nu) / I_0(nu)^2 = 1
  flat <- exp(log_r - log(16) - log_l2) + exp(-log(2 * pi * n) - log_l2)
  found <- plug_in_search(criterion, start, "amise", "concentration", setup$par$kappa, n, flat)
  plug_in_result(setup, found$bw, "plug-in rule", "concentration", found$value, found)
}

# The checked data (d x n), the fit, its parameters and its log curvature.
plug_in_setup <- function(data, fit, sphere, mixture = list()) {
  xt <- if (sphere) as_sphere_columns(data, "x", min_rows = 2L, purpose = "to fit a mixture") else
    as_circle_columns(data, "theta", min_rows = 2L, purpose = "to fit a mixture")
  fit <- plug_in_fit(fit, xt, sphere, mixture)
  par <- mix_par(fit)
  list(xt = xt, fit = fit, par = par, d = nrow(xt), n = ncol(xt),
       log_r = plug_in_curvature(par, nrow(xt)))
}

# The selection as a velmora_bw object; `found` is a search's result.
plug_in_result <- function(setup, bw, method, type, value, found = NULL) {
  new_velmora_bw(bw, method, type, setup$n, sum(repeated_columns(setup$xt)), value = value,
                 curve = found$curve, at_boundary = isTRUE(found$at_boundary),
                 extra = list(fit = setup$fit, log_curvature = setup$log_r))
}

# The mixture's arguments a plug-in selector was given (those left at
# their defaults are not passed on), from the selector's frame.
mixture_arguments <- function(frame = parent.frame()) {
  names <- c("k", "k_max", "criterion", "starts", "max_iter", "tol")
  given <- names[!vapply(names, function(name) eval(call("missing", as.name(name)), frame), TRUE)]
  mget(given, envir = frame)
}

# log h_AMI, the minimiser of the AMISE on S^q for the curvature exp(log_r).
ami_log_bandwidth <- function(log_r, q, n) {
  (log(q) - (q / 2) * log(4 * pi) - log(n) - log_r) / (4 + q)
}

# The fit a plug-in rule uses: the one given, on the data's sphere, or one
# fitted to the data. A selector is a function of the data alone, so its
# own fit draws its starts from a generator of its own.
plug_in_fit <- function(fit, xt, sphere, mixture = list()) {
  d <- nrow(xt)
  if (is.null(fit)) {
    mix <- if (sphere) vmf_mix else vm_mix
    return(with_seed(plug_in_seed, do.call(mix, c(list(t(xt)), mixture))))
  }
  if (length(mixture)) {
    abort("`", names(mixture)[1], "` is for the mixture a selector fits; with `fit` given it ",
          "has no use, so give one or the other.")
  }
  if (!inherits(fit, "velmora_mix")) {
    abort("`fit` must be NULL or a mixture fitted by ", if (sphere) "vmf_mix()" else "vm_mix()",
          ".")
  }
  check_mix_fields(fit, "fit", mix_density_fields)
  if (fit$d != d) {
    abort("`fit` is a mixture on ", if (fit$d == 2) "the circle" else paste0("S^", fit$d - 1),
          ", but the data lie on ", if (d == 2) "the circle" else paste0("S^", d - 1), ".")
  }
  fit
}

# The largest concentration of a fit the curvature term takes: its parts
# grow as the concentration to the fourth power.
max_plug_in_kappa <- 1e75

# log R(Lf) of the fit; a flat mixture has none, and no plug-in bandwidth.
plug_in_curvature <- function(par, d) {
  if (max(par$kappa) > max_plug_in_kappa) {
    abort("The mixture in `fit` has a component of concentration ",
          format(max(par$kappa), digits = 3), ", beyond the ", format(max_plug_in_kappa),
          " up to which its curvature term (of the order of the concentration to the fourth ",
          "power) is held in doubles.", class = "velmora_error_unsupported")
  }
  log_r <- log_curvature(par, d)
  if (log_r == -Inf) {
    abort("The mixture in `fit` is uniform (all its concentrations are zero), so its ",
          "curvature is zero and the best bandwidth for it is infinite.",
          class = "velmora_error_data")
  }
  log_r
}

plug_in_seed <- 20130813L

# Evaluates expr with R's default generators seeded with `seed`, then puts
# back the caller's generators and their state (or their absence).
with_seed <- function(seed, expr) {
  kinds <- RNGkind()
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env)
  on.exit({
    suppressWarnings(RNGkind(kinds[1], kinds[2], kinds[3]))
    if (had) assign(".Random.seed", old, envir = env) else rm(".Random.seed", envir = env)
  })
  set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")
  expr
}

# The minimiser of criterion(v) over v > 0 on the log scale, from a grid
# of 13 points spanning a factor of 64 around `start`, moved by a factor of
# 16 towards the minimum while it sits at an end (at most 8 times); the
# curve of values tried names the criterion `name`. `type` says what v is;
# `fit_kappa` are the fit's concentrations and `n_obs` the sample size, which
# the errors name; `flat_risk`, where known, is the risk's limit as the kernel
# becomes flat.
#
# A minimum that still sits at the wide end (a factor of 4e9 past the start)
# or a risk that is not positive (the risk of a mixture all but uniform,
# which is lost to the rounding of its terms) means that the best kernel is
# flat: no bandwidth minimises the risk. One at the narrow end is warned of.
plug_in_search <- function(criterion, start, name, type, fit_kappa, n_obs,
                           flat_risk = NULL) {
  interval <- start * c(1 / 8, 8)
  for (attempt in 1:8) {
    found <- maximise_over(function(v) -criterion(v), interval, grid = 13L)
    if (is.null(found$edge)) break
    interval <- if (found$edge == "lower") interval / 16 else interval * 16
  }
  wide <- if (type == "bandwidth") "upper" else "lower"
  # a risk no lower than its limit for the flat kernel, `flat_risk` where it
  # is known (a small sample, whose variance term outweighs the fit's
  # curvature), has no minimum either: the search stops on the level
  # stretch near the limit without reaching the end
  level <- !is.null(flat_risk) && -found$value >= flat_risk * (1 - 1e-10)
  if (!(found$value < 0) || identical(found$edge, wide) || level) {
    abort("The mixture in `fit` is all but uniform (its largest concentration is ",
          format(max(fit_kappa), digits = 3), ", for ", n_obs, " observations), ",
          "so its risk falls as the kernel widens, ",
          "to within the rounding of its terms, and the best ", type, " for it is ",
          if (type == "bandwidth") "infinite" else "zero", ".", class = "velmora_error_data")
  }
  if (!is.null(found$edge)) {
    warn("The ", toupper(name), " is smallest at the ", found$edge, " end of the range searched (",
         bw_symbol(type), " = ", format(found$bw, digits = 4), "), so the best ", type,
         " may lie beyond it.", class = "velmora_warning_boundary")
  }
  curve <- data.frame(bw = found$curve$bw, value = -found$curve$value)
  names(curve)[2] <- name
  list(bw = found$bw, value = -found$value, at_boundary = !is.null(found$edge), curve = curve)
}

# ---------------------------------------------------------------------------
# Integrals of the mixture with parameters `par` on S^(d-1), in log space.

# log(C_d(kappa)^2 / C_d(2 kappa)): the integral of a squared kernel.
kernel_square_log <- function(kappa, d) {
  2 * log_vmf_const_scaled(kappa, d) - log_vmf_const_scaled(2 * kappa, d)
}

# Every ordered pair of components (j, l): the weights' product, the
# concentrations, the cosine of the angle between the mean directions,
# rho = |kappa_j mu_j + kappa_l mu_l|, formed without cancellation, and
# log(C_d(kappa_j) C_d(kappa_l) / C_d(rho)), the integral of the product of
# the two densities.
component_pairs <- function(par, d) {
  k <- length(par$kappa)
  j <- rep(seq_len(k), times = k)
  l <- rep(seq_len(k), each = k)
  a <- par$kappa[j]
  b <- par$kappa[l]
  plus <- colSums((par$mu[, j, drop = FALSE] + par$mu[, l, drop = FALSE])^2)
  minus <- colSums((par$mu[, j, drop = FALSE] - par$mu[, l, drop = FALSE])^2)
  rho <- sqrt((a - b)^2 + a * b * plus)
  # rho - a - b = -a b |mu_j - mu_l|^2 / (rho + a + b): formed as rho - a - b it
  # would keep only the rounding of rho (a ten-thousandth at a = b = 1e12)
  overlap <- log_vmf_const_scaled(a, d) + log_vmf_const_scaled(b, d) -
    log_vmf_const_scaled(rho, d) - ifelse(a * b == 0, 0, a * b * minus / (rho + a + b))
  list(weight = par$weights[j] * par$weights[l], a = a, b = b, plus = plus, minus = minus,
       cos = pmin(pmax((plus - minus) / 4, -1), 1), rho = rho, overlap = overlap)
}

# log sum_i exp(log_terms_i) * signed_i for a positive total.
log_signed_sum <- function(log_terms, signed) {
  top <- max(log_terms)
  total <- sum(exp(log_terms - top) * signed)
  if (!(total > 0)) return(-Inf)
  top + log(total)
}

# log of the integral of f^2.
log_square_integral <- function(par, d) {
  pairs <- component_pairs(par, d)
  log_signed_sum(pairs$overlap, pairs$weight)
}

# log R(Lf), the integral of the squared Laplace-Beltrami operator of the
# mixture density. With a = kappa_j mu_j and b = kappa_l mu_l, the pair's
# integral is that of exp(c'x) g_a(x) g_b(x), c = a + b, where
# g_a(x) = |a|^2 - (a'x)^2 - q a'x. Writing x = s c/|c| + w and a = a_c c/|c| + p,
# b = b_c c/|c| - p (the parts of a and b across c cancel), the mean over w
# of g_a g_b at fixed s is a polynomial in s and r = 1 - s^2 (w is uniform
# on a sphere of radius r^(1/2) in q dimensions: E (p'w)^2 = r |p|^2 / q,
# E (p'w)^4 = 3 r^2 |p|^4 / (q (q + 2))), and
#   int_S^q exp(c'x) s^e r^m dx / int_S^q exp(c'x) dx
# is the ratio k_m (e = 0) or l_m (e = 1) below. The polynomial is written
# in powers of r, which are small where the mass of exp(c'x) sits, so its
# terms do not cancel for large concentrations.
log_curvature <- function(par, d) {
  q <- d - 1
  nu <- (q - 1) / 2
  pairs <- component_pairs(par, d)
  rho <- pairs$rho
  flat <- rho < 1e-10
  a <- pairs$a
  b <- pairs$b
  # a_c = a'c / rho, b_c = b'c / rho and |p|^2 = (a b sin(angle) / rho)^2
  ac <- ifelse(flat, 0, a * ((a - b) + b * pairs$plus / 2) / rho)
  bc <- ifelse(flat, 0, b * ((b - a) + a * pairs$plus / 2) / rho)
  p2 <- ifelse(flat, a^2, (a * b / rho)^2 * pairs$plus * pairs$minus / 4)
  ratio <- function(m, extra) {
    lead <- lgamma(q / 2 + m) - lgamma(q / 2)
    out <- numeric(length(rho))
    if (any(flat)) {
      out[flat] <- if (extra == 0) exp(lead + lgamma(nu + 1) - lgamma(nu + m + 1)) else 0
    }
    r <- rho[!flat]
    out[!flat] <- exp(lead + m * log(2 / r) + log_bessel_i_scaled(r, nu + m + extra) -
                        log_bessel_i_scaled(r, nu))
    out
  }
  c1 <- p2 * (ac^2 + bc^2) - q^2 * ac * bc - 2 * p2^2 / q - 4 * ac * bc * p2 / q - q * p2
  c2 <- ac^2 * bc^2 - (p2 / q) * (ac^2 + bc^2) + 4 * ac * bc * p2 / q + 3 * p2^2 / (q * (q + 2))
  e0 <- -q * rho * p2
  # c0 + e1 l_1 keeps q^2 a_c b_c (1 - rho l_1 / q) together: rho l_1 / q is
  # I_(nu+2)(rho) / I_nu(rho), within about (q + 1) / rho of 1, so the two
  # products, each of the order of the concentration squared, would leave
  # their difference to rounding from a concentration of about 1e12 on
  lead <- numeric(length(rho))
  lead[!flat] <- q^2 * ac[!flat] * bc[!flat] * bessel_ratio_complement_two(rho[!flat], nu)
  poly <- lead + p2^2 - rho * p2 * ratio(1, 1) + c1 * ratio(1, 0) + c2 * ratio(2, 0) +
    e0 * ratio(0, 1)
  log_signed_sum(pairs$overlap, pairs$weight * poly)
}

# The most degrees the exact MISE's series is summed to: about a second of
# R's arithmetic per component pair and a few megabytes, reached by kernels
# of concentration 1.3e10 (from fits with a component of about 1e8).
max_harmonic_degrees <- 2^20

# The exact MISE of the kernel estimate for data from the mixture, divided
# by the integral of f^2, as a function of the kernel's concentration.
# The shares S_p / int f^2 of the degrees p are computed once, for as many
# degrees as the largest concentration asked for needs.
exact_mise <- function(par, d, n) {
  nu <- d / 2 - 1
  log_l2 <- log_square_integral(par, d)
  shares <- numeric(0)
  function(kappa) {
    # lambda_p(kappa) is about exp(-p^2 / (2 kappa)) while p is well below
    # kappa: the series needs about sqrt(80 kappa) degrees, each a step of
    # the recurrences for every pair of components
    if (80 * kappa > max_harmonic_degrees^2) {
      abort("The exact risk of `fit` needs bandwidths as small as h = ",
            format(1 / sqrt(kappa), digits = 3), ", where its harmonic series has about ",
            format(sqrt(80 * kappa), digits = 2), " terms, more than the ", max_harmonic_degrees,
            " it is summed to (the mixture has a component of concentration ",
            format(max(par$kappa), digits = 3), "); use vmf_bw_ami(), whose cost does not grow ",
            "with the concentration.", class = "velmora_error_unsupported")
    }
    lambda <- kernel_ratios(kappa, nu)
    if (length(lambda) > length(shares)) {
      shares <<- harmonic_shares(par, d, 2L * length(lambda), log_l2)
    }
    s <- shares[seq_along(lambda)]
    sum(s * (expm1(lambda)^2 - exp(2 * lambda) / n)) + max(0, 1 - sum(s)) +
      exp(kernel_square_log(kappa, d) - log_l2) / n
  }
}

# S_p / int f^2 for the degrees p = 0 .. count - 1, where S_p is the
# integral of the square of the degree-p part of the mixture density:
#   S_p = N_p sum_jl w_j w_l lambda_p(kappa_j) lambda_p(kappa_l) G_p(mu_j'mu_l),
# with N_p the dimension of the degree-p harmonics over the area of the
# sphere and G_p the Gegenbauer polynomial of order nu = d/2 - 1 scaled to
# G_p(1) = 1 (Chebyshev's on the circle), by its recurrence.
harmonic_shares <- function(par, d, count, log_l2) {
  q <- d - 1
  nu <- d / 2 - 1
  pairs <- component_pairs(par, d)
  k <- length(par$kappa)
  lambda <- vapply(par$kappa, log_bessel_ratios, numeric(count), nu = nu, count = count)
  lambda <- matrix(lambda, count, k)
  log_area <- log(2) + ((q + 1) / 2) * log(pi) - lgamma((q + 1) / 2)
  p <- seq_len(count) - 1
  log_dim <- if (q == 1) ifelse(p == 0, 0, log(2)) else
    ifelse(p == 0, 0, log(2 * p + q - 1) + lgamma(p + q - 1) - lgamma(p + 1) - lgamma(q))
  j <- rep(seq_len(k), times = k)
  l <- rep(seq_len(k), each = k)
  out <- numeric(count)
  before <- rep(1, k * k)
  current <- pairs$cos
  for (i in seq_len(count)) {
    g <- if (i == 1) before else current
    if (i > 2) {
      m <- i - 2
      nxt <- (2 * (m + nu) / (m + 2 * nu)) * pairs$cos * current - (m / (m + 2 * nu)) * before
      before <- current
      current <- nxt
      g <- current
    }
    log_terms <- lambda[i, j] + lambda[i, l]
    out[i] <- if (all(log_terms == -Inf)) 0 else
      exp(log_dim[i] - log_area + log_signed_sum(log_terms, pairs$weight * g) - log_l2)
  }
  out
}
