test_that("rvmf draws unit vectors with the right mean resultant length", {
  set.seed(22)
  cases <- list(list(d = 2, kappa = 3), list(d = 3, kappa = 10), list(d = 5, kappa = 0.7),
                list(d = 3, kappa = 0))
  for (case in cases) {
    mu <- rep(1, case$d) / sqrt(case$d)
    x <- rvmf(20000, mu, case$kappa)
    expect_equal(dim(x), c(20000L, case$d))
    expect_equal(sqrt(rowSums(x^2)), rep(1, 20000), tolerance = 1e-12)
    # E[mu'x] = I_(d/2)(kappa) / I_(d/2-1)(kappa)
    expected <- if (case$kappa == 0) 0 else
      besselI(case$kappa, case$d / 2) / besselI(case$kappa, case$d / 2 - 1)
    # within five standard errors
    expect_lt(abs(mean(x %*% mu) - expected), 5 * stats::sd(x %*% mu) / sqrt(20000))
  }
  # on S^2 the component along mu has density kappa e^(kappa t) / (2 sinh kappa)
  w <- rvmf(20000, c(0, 0, 1), 2)[, 3]
  cdf <- function(t) (exp(2 * t) - exp(-2)) / (exp(2) - exp(-2))
  expect_gt(stats::ks.test(w, cdf)$p.value, 1e-3)
})

test_that("longitude and latitude round-trip through unit vectors", {
  lon <- c(-179.5, -90, 0, 45, 178.25)
  lat <- c(-89, -17.8, 0, 60.5, 89.9)
  u <- lonlat_to_unit(lon, lat)
  expect_equal(unname(u[3, ]), c(1, 0, 0))
  expect_equal(unname(lonlat_to_unit(90, 0)[1, ]), c(0, 1, 0))
  back <- unit_to_lonlat(u)
  expect_equal(back$lon, lon, tolerance = 1e-12)
  expect_equal(back$lat, lat, tolerance = 1e-12)
  expect_equal(unit_to_lonlat(lonlat_to_unit(181.62, -20.42))$lon, 181.62 - 360)
})

test_that("rvmf gives unit rows off the mean for huge concentrations", {
  set.seed(51)
  for (kappa in c(1e17, 1e100, 1e300, .Machine$double.xmax)) {
    x <- rvmf(4000, c(0, 0, 1), kappa)
    expect_false(anyNA(x))
    expect_equal(sqrt(rowSums(x^2)), rep(1, 4000), tolerance = 1e-15)
    # on S^2, kappa (1 - w) is exponential with mean 1 in the limit:
    # 1 - w = (x1^2 + x2^2) / (1 + w)
    t <- kappa * (x[, 1]^2 + x[, 2]^2) / 2
    expect_gt(stats::ks.test(t, "pexp")$p.value, 1e-3)
  }
})

test_that("rvmf's draws for a seed stay as they were", {
  # Draws pinned in full (hex) precision, with the generator's next value:
  # restructuring rvmf() must neither change a number nor use the random
  # stream differently. The cases reach each path: Wood's sampler at small
  # and huge concentrations, the uniform draw (kappa = 0), the circle, a mean
  # at e_1 (no reflection) and at -e_3.
  cases <- list(
    list(seed = 1, n = 4, mu = c(0, 0, 1), kappa = 10,
         x = c("-0x1.b3a5ba755022cp-2", "-0x1.7c696ca1add2p-2", "0x1.46460f6028433p-7",
               "-0x1.217e439c35ab7p-4", "0x1.fb0ae99abedf1p-2", "-0x1.0e9432122ede8p-6",
               "0x1.b790fc17b856ep-4", "0x1.4d62383ce4de6p-2", "0x1.83d8555612bbep-1",
               "0x1.db488665c810cp-1", "0x1.fd0484d565f07p-1", "0x1.e2c0360325735p-1"),
         after = "0x1.2ca65cdp-2"),
    list(seed = 2, n = 3, mu = c(1, 0, 0), kappa = 2.5,
         x = c("0x1.7fa2e4605937dp-1", "0x1.f46618b6644b7p-1", "-0x1.09f14d3f88fd8p-3",
               "-0x1.5310b44f1ebd5p-1", "0x1.d7ac8b236471ap-4", "0x1.ed2d9a342ad41p-1",
               "0x1.6530da9edc351p-9", "-0x1.6bbb85226d8d9p-3", "0x1.e1a59ec9abedbp-3"),
         after = "0x1.1a02c594p-2"),
    list(seed = 3, n = 3, mu = c(0.6, 0.8), kappa = 0,
         x = c("0x1.d4426953fb41p-2", "0x1.f13f566b54f9cp-1", "-0x1.6958d076d36a4p-2",
               "-0x1.c7550175c5e59p-1", "-0x1.e81507040f368p-3", "-0x1.df100f0bd92ccp-1"),
         after = "0x1.bc5ff16ep-1"),
    list(seed = 4, n = 3, mu = rep(0.5, 4), kappa = 1e6,
         x = c("0x1.0007a1b7e57b9p-1", "0x1.00895b68349d1p-1", "0x1.00fe1b89f18c1p-1",
               "0x1.00ca24672c1b7p-1", "0x1.ffa831fc06cd7p-2", "0x1.ff6f18e1e0901p-2",
               "0x1.ff9551e7335e8p-2", "0x1.ffa37e58d996dp-2", "0x1.0018e3172a125p-1",
               "0x1.fec616aab0af7p-2", "0x1.ffa1367ed244fp-2", "0x1.fe612eaa3df1bp-2"),
         after = "0x1.b5090f9p-1"),
    list(seed = 5, n = 2, mu = c(0, 0, -1), kappa = 0.3,
         x = c("-0x1.0fd215bb84f2fp-2", "-0x1.54793ef436849p-4", "-0x1.a72561312f841p-1",
               "-0x1.eaf81af04cde2p-2", "0x1.fc689c4846a25p-2", "-0x1.bf4ab950f6124p-1"),
         after = "0x1.189db15p-4")
  )
  for (case in cases) {
    set.seed(case$seed)
    x <- rvmf(case$n, case$mu, case$kappa)
    label <- paste("seed", case$seed)
    expect_identical(x, matrix(as.numeric(case$x), case$n), label = label)
    expect_identical(stats::runif(1), as.numeric(case$after), label = label)
  }
})

test_that("dvmf() and dvm() are the densities, and integrate to one", {
  kappas <- c(0, 0.5, 10, 700, 1e5)
  x <- rbind(c(0, 0, 1), c(1, 0, 0), c(0, 0, -1), c(0.6, 0, 0.8))
  for (kappa in kappas) {
    label <- paste("kappa", kappa)
    # on S^2, C_3(kappa) = kappa / (4 pi sinh(kappa)), in logs for large kappa:
    # log C = log kappa - log(2 pi) - kappa - log1p(-exp(-2 kappa))
    cos_t <- x[, 3]
    log_c <- if (kappa == 0) -log(4 * pi) else
      log(kappa) - log(2 * pi) - kappa - log1p(-exp(-2 * kappa))
    expect_equal(dvmf(x, c(0, 0, 1), kappa, log = TRUE), log_c + kappa * cos_t,
                 tolerance = 1e-12, label = label)
    # on the circle: numerical integration over a turn gives 1
    if (kappa <= 700) {
      one <- stats::integrate(function(t) dvm(t, 1, kappa), -pi + 1, pi + 1, subdivisions = 1000,
                              rel.tol = 1e-10)$value
      expect_equal(one, 1, tolerance = 1e-8, label = label)
    }
  }
  # e^kappa overflows where the density does not
  expect_equal(dvm(2, 2, 1e6), sqrt(1e6 / (2 * pi)), tolerance = 1e-6)
  expect_true(is.finite(dvmf(c(0, 0, 1), c(0, 0, 1), 1e300, log = TRUE)))
  # in ten dimensions, against a Monte Carlo-free identity: the density is
  # a function of <mu, x> whose integral over the sphere, as
  # integral over t in [-1, 1] of f(t) (1 - t^2)^((d - 3) / 2) times the
  # area of S^(d-2), is 1
  d <- 10
  area <- 2 * pi^((d - 1) / 2) / gamma((d - 1) / 2)
  mu <- c(1, rep(0, d - 1))
  f <- function(t) {
    pts <- cbind(t, sqrt(1 - t^2), matrix(0, length(t), d - 2))
    dvmf(pts, mu, 3) * (1 - t^2)^((d - 3) / 2) * area
  }
  expect_equal(stats::integrate(f, -1, 1, rel.tol = 1e-10)$value, 1, tolerance = 1e-8)
  expect_error(dvmf(rbind(c(0, 0, 1)), c(0, 1), 1), "`x` must have 2 columns")
  expect_error(dvm(1, c(0, 1), 1), "`mu` must be a single angle")
  set.seed(202)
  theta <- rvm(5000, pi / 3, 4)
  expect_true(all(theta >= 0 & theta < 2 * pi))
  # the mean resultant length is I_1 / I_0 at kappa, to sampling error
  expect_lt(abs(mean(cos(theta - pi / 3)) - besselI(4, 1) / besselI(4, 0)), 0.01)
})
