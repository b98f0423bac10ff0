# Rules of thumb against their formulas written out in plain R, with the
# maximum-likelihood concentration found from R's own Bessel functions.

# the root of A(kappa) = rbar for a ratio of Bessel functions A
ml_kappa_plain <- function(rbar, ratio) {
  stats::uniroot(function(lk) ratio(exp(lk)) - rbar, c(-10, 9), tol = 1e-14)$root |> exp()
}

test_that("vm_bw_rot is Taylor's rule at the exact maximum-likelihood concentration", {
  set.seed(70)
  for (theta in list(stats::rnorm(200, 1, 0.5), stats::rnorm(60, 3, 0.05), stats::runif(500, 0, 2))) {
    rbar <- sqrt(mean(cos(theta))^2 + mean(sin(theta))^2)
    kappa <- ml_kappa_plain(rbar, function(k) besselI(k, 1, TRUE) / besselI(k, 0, TRUE))
    n <- length(theta)
    taylor <- (3 * n * kappa^2 * besselI(2 * kappa, 2, TRUE) /
                 (4 * sqrt(pi) * besselI(kappa, 0, TRUE)^2))^(2 / 5)
    sel <- vm_bw_rot(theta)
    expect_s3_class(sel, "velmora_bw")
    expect_equal(sel$kappa_ml, kappa, tolerance = 1e-10)
    expect_equal(sel$bw, taylor, tolerance = 1e-10)
  }
})

test_that("vm_bw_rot agrees with circular's rule of thumb on the same data", {
  skip_if_not_installed("circular")
  set.seed(71)
  for (kappa in c(1, 4, 20)) {
    theta <- as.numeric(circular::rvonmises(300, circular::circular(1), kappa))
    peer <- circular::bw.nrd.circular(circular::circular(theta))
    # circular's concentration comes from an approximation of the inverse of A
    expect_equal(vm_bw_rot(theta)$bw, peer, tolerance = 1e-2, label = paste("kappa =", kappa))
  }
})

test_that("vmf_bw_rot is García-Portugués's rule on S^2 and in other dimensions", {
  set.seed(72)
  x <- rvmf(300, c(0, 0, 1), 6)
  rbar <- sqrt(sum(colMeans(x)^2))
  # on S^2, A(kappa) = coth(kappa) - 1 / kappa
  kappa <- ml_kappa_plain(rbar, function(k) 1 / tanh(k) - 1 / k)
  n <- nrow(x)
  s2 <- (8 * sinh(kappa)^2 /
           (kappa * n * ((1 + 4 * kappa^2) * sinh(2 * kappa) - 2 * kappa * cosh(2 * kappa))))^(1 / 6)
  expect_equal(vmf_bw_rot(x)$bw, s2, tolerance = 1e-10)
  for (d in c(2, 5)) {
    x <- rvmf(250, c(1, numeric(d - 1)), 9)
    q <- d - 1
    rbar <- sqrt(sum(colMeans(x)^2))
    kappa <- ml_kappa_plain(rbar, function(k) besselI(k, d / 2, TRUE) / besselI(k, d / 2 - 1, TRUE))
    I <- function(z, nu) besselI(z, nu)
    general <- (4 * sqrt(pi) * I(kappa, (q - 1) / 2)^2 /
                  (kappa^((q + 1) / 2) * nrow(x) *
                     (2 * q * I(2 * kappa, (q + 1) / 2) + (2 + q) * kappa * I(2 * kappa, (q + 3) / 2))))^(1 / (4 + q))
    expect_equal(vmf_bw_rot(x)$bw, general, tolerance = 1e-10, label = paste("d =", d))
  }
})

test_that("rules of thumb stay finite where the Bessel functions overflow", {
  set.seed(73)
  tight <- rvmf(100, c(0, 0, 1), 1e6)
  sel <- vmf_bw_rot(tight)
  expect_true(is.finite(sel$bw) && sel$bw > 0)
  expect_equal(sel$kappa_ml, 1e6, tolerance = 0.2)
  emb <- rvmf(100, c(1, numeric(383)), 500)
  expect_true(is.finite(vmf_bw_rot(emb)$bw))
  expect_true(is.finite(vm_bw_rot(stats::rnorm(100, 0, 1e-4))$bw))
})

test_that("data without a finite positive concentration are a clear error", {
  cases <- list(
    list(quote(vm_bw_rot(rep(1.2, 10))), "all its points in one direction"),
    list(quote(vm_bw_rot(c(0, pi / 2, pi, 3 * pi / 2))), "mean resultant length of zero"),
    list(quote(vmf_bw_rot(rbind(c(0, 0, 1), c(0, 0, -1)))), "mean resultant length of zero")
  )
  expect_plain_errors(cases, kind = "data")
  sel <- vm_bw_rot(c(0.1, 0.4, 0.2))
  expect_output(print(sel), "Rule of thumb for the concentration")
  expect_match(conditionMessage(caught(plot(sel))), "no criterion curve")
})

test_that("rules of thumb warn when the data look uniform", {
  set.seed(74)
  # 300 points spread uniformly in 384 dimensions have a mean resultant
  # length of about 1 / sqrt(300) = 0.058
  seen <- warnings_of(sel <- vmf_bw_rot(t(random_units(384, 300))))
  expect_length(seen, 1)
  expect_match(seen, "`x` has a mean resultant length of 0\\.0[0-9]+, .*close to uniform.*vmf_bw_emi")
  expect_true(one_sentence(seen))
  expect_true(is.finite(sel$bw))
  seen <- warnings_of(vm_bw_rot(stats::runif(200, 0, 2 * pi)))
  expect_length(seen, 1)
  expect_match(seen, "`theta` has a mean resultant length.*von Mises population.*vm_bw_pi")
  # concentrated data raise none, even a few points of them
  expect_length(warnings_of(vmf_bw_rot(rvmf(300, c(1, numeric(383)), 300))), 0)
  expect_length(warnings_of(vm_bw_rot(stats::rnorm(20, 0, 1))), 0)
})
