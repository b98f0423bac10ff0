# The plug-in selectors against plain-R references: the curvature term,
# the integral of f^2 and the exact MISE by numerical integration, and the
# bandwidths by optimize() of the plain criteria.

as_par <- function(mix) list(mu = t(mix$mu), kappa = mix$kappa, weights = mix$weights)
mix_of <- function(fit) list(mu = fit$mu, kappa = fit$kappa, weights = fit$weights)

integral_cases <- list(
  circle = list(rule = ref_circle_rule(),
                mix = list(mu = rbind(c(1, 0), unit(c(-1, 1))), kappa = c(8, 3),
                           weights = c(0.6, 0.4))),
  "circle, antipodal and concentrated" = list(
    rule = ref_circle_rule(),
    mix = list(mu = rbind(c(1, 0), c(-1, 0), unit(c(1, 0.1))), kappa = c(4, 4, 60),
               weights = c(0.3, 0.3, 0.4))),
  "S^2, antipodal and concentrated" = list(
    rule = ref_s2_rule(),
    mix = list(mu = rbind(c(0, 0, 1), c(0, 0, -1), unit(c(1, 2, 3))), kappa = c(5, 5, 40),
               weights = c(0.25, 0.25, 0.5))),
  "S^2 with a uniform component" = list(
    rule = ref_s2_rule(),
    mix = list(mu = rbind(unit(c(1, 1, 0)), c(1, 0, 0)), kappa = c(12, 0), weights = c(0.7, 0.3))),
  "S^4" = list(
    rule = ref_plane_rule(4),
    mix = list(mu = rbind(c(1, 0, 0, 0, 0), c(cos(1), sin(1), 0, 0, 0)), kappa = c(6, 3),
               weights = c(0.5, 0.5)))
)

test_that("the curvature term and the integral of f^2 have their closed forms", {
  for (name in names(integral_cases)) {
    case <- integral_cases[[name]]
    d <- ncol(case$mix$mu)
    par <- as_par(case$mix)
    expect_equal(exp(log_curvature(par, d)), ref_curvature(case$mix, case$rule),
                 tolerance = 1e-9, label = paste("curvature,", name))
    expect_equal(exp(log_square_integral(par, d)), ref_square_integral(case$mix, case$rule),
                 tolerance = 1e-9, label = paste("integral of f^2,", name))
  }
})

test_that("the curvature term keeps its digits for very concentrated components", {
  # for large kappa, R(Lf) of one component tends to
  # (kappa / (4 pi))^(q/2) kappa^2 q (q + 2) / 4, with relative error O(1 / kappa)
  for (kappa in c(1e3, 1e5, 1e7)) {
    par <- list(mu = cbind(c(0, 0, 1)), kappa = kappa, weights = 1)
    limit <- (kappa / (4 * pi)) * kappa^2 * 2
    expect_equal(exp(log_curvature(par, 3)), limit, tolerance = 2 / kappa, label = kappa)
  }
})

test_that("the curvature term and the integral of f^2 hold out to concentrations of 1e50", {
  # one component: (kappa / (4 pi))^(q/2) times kappa^2 q (q + 2) / 4 and
  # times 1, the Gaussian limits, each to a relative O(1 / kappa)
  for (d in c(2, 3, 10)) {
    q <- d - 1
    for (kappa in c(1e12, 1e20, 1e50)) {
      par <- list(mu = cbind(c(numeric(d - 1), 1)), kappa = kappa, weights = 1)
      label <- paste0("d = ", d, ", kappa = ", kappa)
      expect_equal(log_square_integral(par, d), (q / 2) * log(kappa / (4 * pi)),
                   tolerance = 1e-12, label = label)
      expect_equal(log_curvature(par, d),
                   (q / 2) * log(kappa / (4 * pi)) + log(kappa^2 * q * (q + 2) / 4),
                   tolerance = 1e-12, label = label)
    }
  }
})

test_that("the plug-in rules at extreme fits give their limits or say why not", {
  set.seed(46)
  theta <- stats::rnorm(200, 1, 0.3)
  x <- rvmf(200, c(0, 0, 1), 20)
  with_kappa <- function(fit, kappa) {
    fit$kappa[] <- kappa
    fit
  }
  cfit <- vm_mix(theta, k = 1)
  sfit <- vmf_mix(x, k = 1)
  # for a concentrated component the circle's AMISE is R(f'') / (4 nu^2) +
  # nu^(1/2) / (2 pi^(1/2) n) in units of int f^2, with R(f'') = 3 kappa^2 / 4
  # in those units: nu = (3 n / 4)^(2/5) kappa; on S^2, h_AMI has its
  # Gaussian form
  for (kappa in c(1e12, 1e15, 1e20)) {
    label <- paste("kappa =", kappa)
    expect_equal(vm_bw_pi(theta, with_kappa(cfit, kappa))$bw, (3 * 200 / 4)^0.4 * kappa,
                 tolerance = 1e-6, label = label)
    r <- 2 * kappa^2 * kappa / (4 * pi)
    expect_equal(vmf_bw_ami(x, with_kappa(sfit, kappa))$bw, (2 / (4 * pi * 200 * r))^(1 / 6),
                 tolerance = 1e-10, label = label)
  }
  kinds <- function(expr) class(caught(expr))[1]
  far <- 1e100
  expect_identical(kinds(vmf_bw_ami(x, with_kappa(sfit, far))), "velmora_error_unsupported")
  expect_identical(kinds(vm_bw_pi(theta, with_kappa(cfit, far))), "velmora_error_unsupported")
  # a fit all but uniform: the best kernel is flat
  flat <- 1e-10
  for (e in list(caught(vmf_bw_emi(x, with_kappa(sfit, flat))),
                 caught(vm_bw_pi(theta, with_kappa(cfit, flat))))) {
    expect_s3_class(e, "velmora_error_data")
    expect_match(conditionMessage(e), "all but uniform .* is (infinite|zero)\\.$")
  }
  # three angles: the variance term outweighs the fit's curvature, and the
  # AMISE written out (with R(f'') of the fitted von Mises by quadrature)
  # falls as nu falls, to its limit at nu = 0, where the search had stopped
  # on the level stretch at nu = 2.3e-7 and reported it as a success
  few <- c(1, 1.1, 3)
  fit3 <- vm_mix(few, k = 1)
  curv <- function(t) {
    f <- exp(fit3$kappa * cos(t - fit3$mu)) / (2 * pi * besselI(fit3$kappa, 0))
    (f * (fit3$kappa^2 * sin(t - fit3$mu)^2 - fit3$kappa * cos(t - fit3$mu)))^2
  }
  r3 <- stats::integrate(curv, -pi, pi, rel.tol = 1e-10)$value
  amise3 <- function(nu) {
    (1 - besselI(nu, 2, TRUE) / besselI(nu, 0, TRUE))^2 * r3 / 16 +
      besselI(2 * nu, 0, TRUE) / (2 * pi * 3 * besselI(nu, 0, TRUE)^2)
  }
  expect_true(all(diff(vapply(10^seq(-8, 3, by = 0.25), amise3, 0)) >= 0))
  for (e in list(caught(vm_bw_pi(few)), caught(vm_bw_pi(few, fit3)))) {
    expect_s3_class(e, "velmora_error_data")
    expect_match(conditionMessage(e), "for 3 observations.* is zero\\.$")
  }
  # diffuse points with a cluster jittered by 3e-6 radians: the exact MISE's
  # series would need millions of degrees
  set.seed(47)
  cluster <- rvmf(50, c(1, 0, 0), 1e11)
  e <- caught(vmf_bw_emi(rbind(rvmf(250, c(0, 0, 1), 0.5), cluster)))
  expect_s3_class(e, "velmora_error_unsupported")
  expect_match(conditionMessage(e), "use vmf_bw_ami\\(\\)")
})

test_that("the exact MISE criterion is the MISE integrated by quadrature", {
  for (name in c("circle, antipodal and concentrated", "S^2, antipodal and concentrated",
                 "S^2 with a uniform component")) {
    case <- integral_cases[[name]]
    d <- ncol(case$mix$mu)
    par <- as_par(case$mix)
    criterion <- exact_mise(par, d, 150)
    for (h in c(0.05, 0.2, 0.6, 3)) {
      expect_equal(criterion(1 / h^2) * exp(log_square_integral(par, d)),
                   ref_mise(h, 150, case$mix, case$rule), tolerance = 1e-9,
                   label = paste0(name, ", h = ", h))
    }
  }
})

test_that("the selected bandwidths minimise the plain criteria", {
  set.seed(41)
  x <- rvmf_mix(400, rbind(c(0, 0, 1), unit(c(1, 1, 0))), kappa = c(15, 5), weights = c(0.6, 0.4))
  fit <- vmf_mix(x, k = 2)
  mix <- mix_of(fit)
  rule <- ref_s2_rule()
  curvature <- ref_curvature(mix, rule)
  amise <- function(h) h^4 * curvature / 4 + 1 / (400 * 4 * pi * h^2)
  ami <- vmf_bw_ami(x, fit)
  expect_s3_class(ami, "velmora_bw")
  expect_equal(ami$bw, stats::optimize(amise, c(0.01, 1), tol = 1e-10)$minimum, tolerance = 1e-6)
  expect_equal(ami$amise, amise(ami$bw) / ref_square_integral(mix, rule), tolerance = 1e-8)
  emi <- vmf_bw_emi(x, fit)
  best <- stats::optimize(function(h) ref_mise(h, 400, mix, rule), c(0.02, 1), tol = 1e-8)
  expect_equal(emi$bw, best$minimum, tolerance = 1e-4)
  expect_equal(emi$mise, best$objective / ref_square_integral(mix, rule), tolerance = 1e-8)
  expect_false(emi$at_boundary)

  theta <- c(stats::rnorm(200, 1, 0.3), stats::rnorm(100, 4, 0.6))
  cfit <- vm_mix(theta, k = 2)
  cmix <- list(mu = cbind(cos(cfit$mu), sin(cfit$mu)), kappa = cfit$kappa, weights = cfit$weights)
  # R(f'') by integrate(); the variance term is int K^2 = I_0(2 nu) / (2 pi I_0(nu)^2)
  second <- function(t) ref_laplacian(cbind(cos(t), sin(t)), cmix)^2
  r2 <- stats::integrate(second, 0, 2 * pi, rel.tol = 1e-12, subdivisions = 1000)$value
  circle_amise <- function(nu) {
    (1 - besselI(nu, 2, TRUE) / besselI(nu, 0, TRUE))^2 * r2 / 16 +
      besselI(2 * nu, 0, TRUE) / (2 * pi * 300 * besselI(nu, 0, TRUE)^2)
  }
  pi_sel <- vm_bw_pi(theta, cfit)
  expect_equal(pi_sel$bw, stats::optimize(circle_amise, c(1, 500), tol = 1e-8)$minimum,
               tolerance = 1e-4)
  expect_equal(exp(pi_sel$log_curvature), r2, tolerance = 1e-9)
})

test_that("with one component the asymptotic plug-in is the rule of thumb", {
  set.seed(42)
  for (d in c(3, 5)) {
    x <- rvmf(300, c(1, numeric(d - 1)), 7)
    expect_equal(vmf_bw_ami(x, vmf_mix(x, k = 1))$bw, vmf_bw_rot(x)$bw, tolerance = 1e-12,
                 label = paste("d =", d))
  }
})

test_that("selectors fit their own mixture without touching the random-number state", {
  set.seed(43)
  x <- rvmf_mix(200, rbind(c(0, 0, 1), c(0, 1, 0)), kappa = c(10, 10))
  theta <- c(stats::rnorm(100, 0, 0.4), stats::rnorm(80, 3, 0.4))
  state <- .Random.seed
  first <- list(vmf_bw_emi(x), vmf_bw_ami(x), vm_bw_pi(theta))
  expect_identical(.Random.seed, state)
  stats::runif(7)
  second <- list(vmf_bw_emi(x), vmf_bw_ami(x), vm_bw_pi(theta))
  for (i in 1:3) expect_identical(first[[i]]$bw, second[[i]]$bw)
  expect_equal(first[[1]]$fit$k, 2)
})

test_that("the selectors stay finite in hundreds of dimensions", {
  set.seed(44)
  emb <- rvmf(300, c(1, numeric(383)), 300)
  fit <- vmf_mix(emb, k = 1)
  expect_equal(vmf_bw_ami(emb, fit)$bw, vmf_bw_rot(emb)$bw, tolerance = 1e-10)
  emi <- vmf_bw_emi(emb, fit)
  expect_true(is.finite(emi$bw) && emi$bw > 0 && is.finite(emi$mise))
})

test_that("plug-in selectors explain a wrong fit and print what they chose", {
  set.seed(45)
  x <- rvmf(50, c(0, 0, 1), 5)
  theta <- stats::rnorm(50, 0, 0.5)
  circle_fit <- vm_mix(theta, k = 1)
  cases <- list(
    list(quote(vmf_bw_emi(x, fit = 3)), "`fit` must be NULL or a mixture fitted by vmf_mix"),
    list(quote(vmf_bw_ami(x, fit = circle_fit)), "`fit` is a mixture on the circle, but the data lie on S\\^2"),
    list(quote(vm_bw_pi(theta, fit = vmf_mix(x, k = 1))), "`fit` is a mixture on S\\^2, but the data lie on the circle"),
    list(quote(vmf_bw_ami(x[1, , drop = FALSE])), "`x` must have at least 2 rows")
  )
  expect_plain_errors(cases)
  ami <- vmf_bw_ami(x, vmf_mix(x, k = 1))
  expect_output(print(ami), "Mixture plug-in \\(asymptotic\\) for the bandwidth")
  expect_match(conditionMessage(caught(plot(ami))), "no criterion curve")
  sel <- vm_bw_pi(theta, circle_fit)
  expect_output(print(sel), "Plug-in rule for the concentration")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(sel), sel)
})

test_that("vm_bw_pi reads circular objects in their own units", {
  skip_if_not_installed("circular")
  set.seed(46)
  radians <- c(stats::rnorm(150, 1, 0.3), stats::rnorm(100, 4, 0.5)) %% (2 * pi)
  degrees <- circular::circular(radians * 180 / pi, units = "degrees")
  expect_equal(vm_bw_pi(degrees)$bw, vm_bw_pi(radians)$bw, tolerance = 1e-6)
})

test_that("plug-in selectors pass the mixture's arguments to the fit they make", {
  set.seed(210)
  x <- rvmf_mix(300, rbind(c(0, 0, 1), c(1, 0, 0), c(0, 1, 0)), kappa = c(20, 20, 20))
  theta <- c(stats::rnorm(100, 1, 0.3), stats::rnorm(100, 3, 0.3), stats::rnorm(100, 5, 0.3))
  # with k_max = 2 the criterion is smallest at 2: the warning asks to
  # raise k_max, which the selector now takes
  w <- warnings_of(small <- vmf_bw_emi(x, k_max = 2))
  expect_match(w, "raise `k_max`")
  expect_identical(small$fit$k, 2L)
  expect_length(warnings_of(raised <- vmf_bw_emi(x, k_max = 5)), 0L)
  expect_identical(raised$fit$k, 3L)
  # the same as fitting the mixture first with those arguments
  cases <- list(
    list(quote(vmf_bw_ami(x, k = 2, starts = 3)),
         quote(vmf_bw_ami(x, vmf_mix(x, k = 2, starts = 3)))),
    list(quote(vm_bw_pi(theta, k = 3)), quote(vm_bw_pi(theta, vm_mix(theta, k = 3)))),
    list(quote(vmf_bw_emi(x, criterion = "BIC", k_max = 4)),
         quote(vmf_bw_emi(x, vmf_mix(x, criterion = "BIC", k_max = 4))))
  )
  for (case in cases) {
    own <- eval(case[[1]])
    # the selector's fit draws from its own seeded generator
    given <- Velmora:::with_seed(Velmora:::plug_in_seed, eval(case[[2]][[3]]))
    # to rounding: the selector fits the data as it holds them, as unit
    # vectors, whose angles differ from the given ones in their last bits
    expect_equal(own$fit[c("mu", "kappa", "weights")], given[c("mu", "kappa", "weights")],
                 tolerance = 1e-12, label = deparse(case[[1]]))
  }
  err <- caught(vmf_bw_ami(x, fit = small$fit, k_max = 4))
  expect_match(conditionMessage(err), "^`k_max` is for the mixture a selector fits")
  # a long fit shows a bar, which the search over components owns
  old <- options(cli.progress_handlers_only = "logger", cli.progress_show_after = 0)
  on.exit(options(old))
  out <- utils::capture.output(vmf_bw_emi(x, k_max = 5))
  log <- grep(" (created|terminated)", out, value = TRUE)
  expect_length(grep(" created$", log), 1L)
  expect_match(log[length(log)], "terminated \\(done\\)$")
})
