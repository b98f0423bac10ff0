# Mixtures of von Mises-Fisher distributions against plain-R references:
# the likelihood from the formula, EM written out point by point, and
# recovery of the parameters of simulated mixtures.

mix_of <- function(fit) list(mu = fit$mu, kappa = fit$kappa, weights = fit$weights)
angle_between <- function(a, b) acos(pmin(1, abs(sum(a * b))))

test_that("the likelihood, densities and posteriors are those of the formula", {
  set.seed(31)
  x <- rvmf_mix(300, rbind(c(0, 0, 1), unit(c(1, 1, 0)), c(0, -1, 0)), kappa = c(12, 4, 30),
                weights = c(0.5, 0.3, 0.2))
  fit <- vmf_mix(x, k = 3)
  mix <- mix_of(fit)
  expect_equal(as.numeric(logLik(fit)), ref_mix_loglik(x, mix), tolerance = 1e-12)
  expect_identical(attr(logLik(fit), "df"), 11)
  expect_identical(nobs(fit), 300L)
  expect_equal(BIC(fit), -2 * ref_mix_loglik(x, mix) + 11 * log(300), tolerance = 1e-12)
  expect_equal(AIC(fit), -2 * ref_mix_loglik(x, mix) + 22, tolerance = 1e-12)
  new <- rbind(c(0, 0, 1), unit(c(1, -1, 2)), c(0, -1, 0))
  joint <- ref_joint(new, mix)
  expect_equal(predict(fit, new, type = "density"), rowSums(joint), tolerance = 1e-12)
  expect_equal(predict(fit, new, type = "density", log = TRUE), log(rowSums(joint)),
               tolerance = 1e-12)
  expect_equal(unname(predict(fit, new, type = "posterior")), joint / rowSums(joint),
               tolerance = 1e-12)
  expect_identical(predict(fit, new), max.col(joint))
  expect_identical(predict(fit), max.col(ref_joint(x, mix)))
  # one point given as a vector, far from every component: log space keeps it finite
  far <- predict(vmf_mix(rvmf(100, c(0, 0, 1), 2000), k = 1), c(0, 0, -1), type = "density",
                 log = TRUE)
  expect_true(is.finite(far) && far < -3000)
})

test_that("EM reaches the optimum a plain-R EM reaches from the same start", {
  set.seed(32)
  cases <- list(
    "S^2" = list(x = rvmf_mix(250, rbind(c(0, 0, 1), c(1, 0, 0), c(0, -1, 0)), kappa = c(15, 8, 25),
                              weights = c(0.4, 0.35, 0.25)),
                 start = list(mu = rbind(unit(c(0.2, 0, 1)), unit(c(1, 0.3, 0)), unit(c(0, -1, 0.2))),
                              kappa = c(5, 5, 5), weights = c(1, 1, 1) / 3)),
    circle = list(x = rvmf_mix(200, rbind(c(1, 0), c(-1, 0)), kappa = c(6, 3), weights = c(0.6, 0.4)),
                  start = list(mu = rbind(unit(c(1, 0.5)), unit(c(-1, 0.5))), kappa = c(1, 1),
                               weights = c(0.5, 0.5))),
    "S^4" = list(x = rvmf_mix(200, rbind(c(1, 0, 0, 0, 0), c(0, 0, 0, 0, 1)), kappa = c(20, 10)),
                 start = list(mu = rbind(unit(c(1, 0.1, 0, 0, 0)), unit(c(0, 0, 0.1, 0, 1))),
                              kappa = c(3, 3), weights = c(0.5, 0.5)))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    ours <- em_run(t(case$x), list(mu = t(case$start$mu), kappa = case$start$kappa,
                                   weights = case$start$weights), 5000L, 1e-13)
    ref <- ref_em(case$x, case$start, 300)
    expect_true(ours$converged, label = name)
    expect_equal(t(ours$par$mu), ref$mu, tolerance = 1e-8, label = paste(name, "directions"))
    expect_equal(ours$par$kappa, ref$kappa, tolerance = 1e-8, label = paste(name, "concentrations"))
    expect_equal(ours$par$weights, ref$weights, tolerance = 1e-8, label = paste(name, "weights"))
    expect_equal(ours$loglik, ref_mix_loglik(case$x, ref), tolerance = 1e-10, label = name)
  }
})

test_that("well-separated mixtures are recovered and BIC picks their number of components", {
  set.seed(33)
  cases <- list(
    "S^2, three components" = list(
      mu = rbind(c(0, 0, 1), c(1, 0, 0), unit(c(-1, -1, -1))), kappa = c(30, 10, 50),
      weights = c(0.5, 0.3, 0.2), n = 3000),
    "circle, two components" = list(
      mu = rbind(c(1, 0), unit(c(-1, 1))), kappa = c(20, 5), weights = c(0.7, 0.3), n = 2000),
    "S^9, two components" = list(
      mu = rbind(c(1, numeric(9)), c(numeric(9), 1)), kappa = c(40, 80), weights = c(0.5, 0.5),
      n = 2000)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    x <- rvmf_mix(case$n, case$mu, case$kappa, case$weights)
    fit <- vmf_mix(x)
    expect_identical(fit$k, nrow(case$mu), label = name)
    expect_identical(fit$criterion, "BIC")
    expect_identical(which.min(fit$criteria$BIC), nrow(case$mu), label = name)
    # match each true component with the fitted one nearest to it
    match <- vapply(seq_len(nrow(case$mu)), function(j) {
      which.max(fit$mu %*% case$mu[j, ])
    }, 1L)
    expect_setequal(match, seq_len(fit$k))
    for (j in seq_len(nrow(case$mu))) {
      expect_lt(angle_between(fit$mu[match[j], ], case$mu[j, ]), 0.05)
      expect_equal(fit$kappa[match[j]], case$kappa[j], tolerance = 0.12, label = paste(name, j))
      expect_equal(fit$weights[match[j]], case$weights[j], tolerance = 0.1, label = paste(name, j))
    }
    expect_gt(mean(predict(fit)[seq_len(case$n)] == match[attr(x, "component")]), 0.97)
  }
  x <- rvmf_mix(600, rbind(c(0, 0, 1), c(0, 0, -1), c(1, 0, 0)), kappa = c(10, 10, 10))
  expect_identical(vmf_mix(x, criterion = "AIC")$criterion, "AIC")
  seen <- warnings_of(short <- vmf_mix(x, k_max = 2))
  expect_match(seen, "The BIC is smallest at the largest number of components tried \\(2\\)")
  expect_true(one_sentence(seen))
  expect_identical(short$k, 2L)
})

test_that("fits are reproducible under set.seed()", {
  x <- rvmf_mix(400, rbind(c(0, 0, 1), c(0, 1, 0), c(1, 0, 0)), kappa = c(3, 3, 3))
  set.seed(34)
  first <- vmf_mix(x, k_max = 4)
  set.seed(34)
  second <- vmf_mix(x, k_max = 4)
  expect_identical(first, second)
})

test_that("components that collapse onto one direction are dropped with a warning", {
  set.seed(35)
  # three stacks of repeated points: every component lands on one stack,
  # whose likelihood grows without bound
  stacks <- rbind(matrix(c(0, 0, 1), 10, 3, byrow = TRUE), matrix(c(1, 0, 0), 10, 3, byrow = TRUE),
                  matrix(c(0, 1, 0), 10, 3, byrow = TRUE))
  seen <- warnings_of(fit <- vmf_mix(stacks, k = 3))
  expect_length(seen, 1)
  expect_match(seen, "components collapsed onto one direction each")
  expect_true(one_sentence(seen))
  expect_lt(fit$k, 3)
  expect_true(all(is.finite(c(fit$kappa, fit$mu, fit$weights, fit$loglik))))
  expect_false(anyNA(predict(fit, type = "posterior")))
  # in the search, such numbers of components are passed over
  searched <- expect_silent(vmf_mix(stacks))
  expect_true(any(searched$criteria$collapsed))
  expect_false(searched$criteria$collapsed[searched$criteria$k == searched$k])
  err <- caught(vmf_mix(matrix(c(0, 1, 0), 5, 3, byrow = TRUE)))
  expect_match(conditionMessage(err), "`x` has all its points in one direction")
})

test_that("angles come back in the data's own units, and fits have pictures", {
  skip_if_not_installed("circular")
  set.seed(36)
  deg <- c(stats::rnorm(300, 40, 8), stats::rnorm(200, 200, 15)) %% 360
  theta <- circular::circular(deg, units = "degrees", template = "geographics")
  fit <- vm_mix(theta, k = 2)
  # geographics: clockwise from north, so 40 degrees is pi / 2 - 40 pi / 180 radians
  # as a circular object of the data's properties, and plain for plain data
  expect_s3_class(fit$mu, "circular")
  expect_identical(attr(fit$mu, "circularp"), attr(theta, "circularp"))
  expect_equal(sort(as.numeric(fit$mu)), c(40, 200), tolerance = 0.02)
  radians <- (pi / 2 - deg * pi / 180) %% (2 * pi)
  plain <- vm_mix(radians, k = 2)
  expect_null(attr(plain$mu, "class"))
  expect_equal(sort(plain$mu), sort((pi / 2 - as.numeric(fit$mu) * pi / 180) %% (2 * pi)),
               tolerance = 1e-6)
  # plain angles are read in the data's units, zero and rotation
  at <- c(40, 200)
  expect_equal(predict(fit, at, type = "density"),
               predict(fit, circular::circular(at, units = "degrees", template = "geographics"),
                       type = "density"), tolerance = 1e-12)
  expect_identical(predict(fit, at), order(fit$mu))
  sims <- simulate(fit, nsim = 2, seed = 1)
  expect_identical(dim(sims), c(500L, 2L))
  expect_s3_class(sims$sim_2, "circular")
  expect_identical(attr(sims$sim_2, "circularp"), attr(theta, "circularp"))
  expect_true(all(sims >= 0 & sims < 360))
  expect_identical(simulate(fit, nsim = 2, seed = 1), sims)
  expect_output(print(fit), "mean \\(degrees\\)")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(fit), fit)
  sphere_fit <- vmf_mix(rvmf(50, c(0, 0, 1), 5), k = 1)
  expect_identical(plot(sphere_fit, n = 20, main = "A cap"), sphere_fit)
})

test_that("rvmf_mix and simulate draw from the mixture", {
  set.seed(37)
  mu <- rbind(c(0, 0, 1), c(1, 0, 0))
  x <- rvmf_mix(20000, mu, kappa = c(50, 0), weights = c(3, 1))
  component <- attr(x, "component")
  expect_equal(mean(component == 1), 0.75, tolerance = 0.02)
  expect_equal(rowSums(x^2), rep(1, 20000), tolerance = 1e-12)
  # mean resultant lengths: A_3(50) = coth(50) - 1/50, and 0 for the uniform component
  expect_equal(mean(x[component == 1, 3]), 1 / tanh(50) - 1 / 50, tolerance = 1e-3)
  expect_lt(sqrt(sum(colMeans(x[component == 2, ])^2)), 0.05)
  fit <- vmf_mix(rvmf_mix(200, mu, c(10, 10)), k = 2)
  state <- .Random.seed
  sims <- simulate(fit, nsim = 3, seed = 5)
  expect_identical(.Random.seed, state)
  expect_length(sims, 3)
  expect_identical(dim(sims[[1]]), c(200L, 3L))
  expect_identical(simulate(fit, nsim = 3, seed = 5)[[2]], sims[[2]])
})

test_that("bad arguments get one sentence that names them", {
  set.seed(38)
  x <- rvmf(20, c(0, 0, 1), 5)
  fit <- vmf_mix(x, k = 1)
  cases <- list(
    list(quote(vmf_mix(x, k = 11)), "`k` must be NULL or a whole number between 1 and 10"),
    list(quote(vmf_mix(x, k = 1.5)), "`k` must be NULL or a whole number"),
    list(quote(vmf_mix(x, k_max = 0)), "`k_max` must be a single positive whole number"),
    list(quote(vmf_mix(x, criterion = "ICL")), "`criterion` must be one of \"BIC\", \"AIC\""),
    list(quote(vmf_mix(x, starts = NA)), "`starts` must be a single positive whole number"),
    list(quote(vmf_mix(x, tol = -1)), "`tol` must be a single positive finite number"),
    list(quote(vmf_mix(x[1, , drop = FALSE])), "`x` must have at least 2 rows to fit a mixture"),
    list(quote(vm_mix("north")), "`theta` must be a numeric vector of angles"),
    list(quote(predict(fit, x[, 1:2])), "`newdata` must have 3 columns"),
    list(quote(predict(fit, type = "score")), "`type` must be one of"),
    list(quote(simulate(fit, nsim = 0)), "`nsim` must be a single positive whole number"),
    list(quote(plot(vmf_mix(rvmf(20, c(1, 0, 0, 0), 5), k = 1))), "no picture"),
    list(quote(rvmf_mix(5, rbind(c(1, 1), c(1, 0)), 2)), "Row 1 of `mu` is not a unit vector"),
    list(quote(rvmf_mix(5, rbind(c(0, 1), c(1, 0)), c(1, 2, 3))), "`kappa` must hold one"),
    list(quote(rvmf_mix(5, rbind(c(0, 1), c(1, 0)), 1, weights = c(0, 0))), "`weights` must hold"),
    list(quote(rvmf_mix(-2, c(0, 1), 1)), "`n` must be a single non-negative whole number"),
    # beyond the rows a matrix can have, and arguments set.seed() would get
    list(quote(rvmf_mix(1e308, c(0, 1), 1)), "`n` must be a single non-negative whole number"),
    list(quote(rvmf(2^31, c(0, 1), 1)), "`n` must be a single non-negative whole number"),
    list(quote(simulate(fit, seed = "a")), "`seed` must be NULL or a single whole number"),
    list(quote(simulate(fit, seed = c(1, 2))), "`seed` must be NULL or a single whole number"),
    list(quote(simulate(fit, seed = NA)), "`seed` must be NULL or a single whole number"),
    list(quote(simulate(fit, seed = 1.5)), "`seed` must be NULL or a single whole number")
  )
  expect_plain_errors(cases)
  # draws that need far more memory than the system has are refused before
  # R tries (the memory available is known on Linux): 2^31 - 1 data sets of
  # 20 points on S^2 take 1 TB, one data set of 2^31 - 1 points 48 GB
  skip_if_not(file.exists("/proc/meminfo"))
  available <- as.numeric(sub("[^0-9]*([0-9]+) kB.*", "\\1",
                              grep("^MemAvailable:", readLines("/proc/meminfo"), value = TRUE)))
  skip_if(length(available) != 1L || available * 1024 > 4e10,
          "more than 40 GB of memory is available")
  too_big <- list(quote(simulate(fit, nsim = .Machine$integer.max)),
                  quote(rvmf(.Machine$integer.max, c(0, 0, 1), 1)),
                  quote(rvmf_mix(.Machine$integer.max, c(0, 0, 1), 1)))
  for (call in too_big) {
    err <- caught(eval(call))
    expect_s3_class(err, "velmora_error_allocation")
    expect_match(conditionMessage(err), "^Cannot allocate .* of memory is available\\.$",
                 label = deparse(call))
  }
})
