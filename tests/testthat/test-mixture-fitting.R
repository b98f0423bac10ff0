# Mixtures from given starting values, with a shared concentration, from
# starts that find small spiky components, and the count of EM iterations.
# The references are plain-R EM written from the formulas: posterior
# probabilities point by point, and each M-step's concentration as the
# root of A_d(kappa) = rbar, A_2 from R's Bessel functions and A_3 in
# closed form (coth(kappa) - 1 / kappa).

plain_a <- function(kappa, d) {
  if (d == 3) return(1 / tanh(kappa) - 1 / kappa)
  besselI(kappa, 1, TRUE) / besselI(kappa, 0, TRUE)
}

plain_kappa <- function(rbar, d) {
  stats::uniroot(function(k) plain_a(k, d) - rbar, c(1e-8, 1e5), tol = 1e-15)$root
}

plain_log_c <- function(kappa, d) {
  # C_3(kappa) = kappa / (4 pi sinh(kappa))
  if (d == 3) return(log(kappa) - log(2 * pi) - log1p(-exp(-2 * kappa)) - kappa)
  -log(2 * pi) - log(besselI(kappa, 0, TRUE)) - kappa
}

# The log-likelihood of a mixture (mu k x d, kappa, weights) at the rows of x.
plain_loglik <- function(x, mix) {
  dens <- 0
  for (j in seq_along(mix$kappa)) {
    dens <- dens + mix$weights[j] *
      exp(plain_log_c(mix$kappa[j], ncol(x)) + mix$kappa[j] * drop(x %*% mix$mu[j, ]))
  }
  sum(log(dens))
}

# The M-step for posterior probabilities `post` (n x k), one concentration
# per component, or with `common` the root of A_d(kappa) = sum_j |s_j| / n.
plain_m_step <- function(x, post, common) {
  k <- ncol(post)
  mu <- matrix(0, k, ncol(x))
  lengths <- sizes <- numeric(k)
  for (j in seq_len(k)) {
    s <- colSums(post[, j] * x)
    lengths[j] <- sqrt(sum(s^2))
    sizes[j] <- sum(post[, j])
    mu[j, ] <- s / lengths[j]
  }
  kappa <- if (common) rep(plain_kappa(sum(lengths) / nrow(x), ncol(x)), k) else
    vapply(seq_len(k), function(j) plain_kappa(lengths[j] / sizes[j], ncol(x)), 0)
  list(mu = mu, kappa = kappa, weights = sizes / nrow(x))
}

# EM from `mix` until no parameter moves by more than 1e-13.
plain_em <- function(x, mix, common) {
  for (it in 1:5000) {
    joint <- sapply(seq_along(mix$kappa), function(j) {
      mix$weights[j] * exp(plain_log_c(mix$kappa[j], ncol(x)) +
                             mix$kappa[j] * drop(x %*% mix$mu[j, ]))
    })
    new <- plain_m_step(x, joint / rowSums(joint), common)
    moved <- max(abs(unlist(new) - unlist(mix)))
    mix <- new
    if (moved < 1e-13) break
  }
  order <- order(-mix$weights)
  list(mu = mix$mu[order, , drop = FALSE], kappa = mix$kappa[order],
       weights = mix$weights[order])
}

# The components of a fit, its mean directions as unit vectors.
fit_mix <- function(fit) {
  mu <- if (isTRUE(fit$circle)) cbind(cos(fit$radians), sin(fit$radians)) else fit$mu
  list(mu = unname(mu), kappa = fit$kappa, weights = fit$weights)
}

expect_same_mixture <- function(fit, ref, label) {
  got <- fit_mix(fit)
  expect_equal(got$weights, ref$weights, tolerance = 1e-9, label = paste(label, "weights"))
  expect_equal(got$kappa, ref$kappa, tolerance = 1e-8, label = paste(label, "kappa"))
  expect_equal(got$mu, ref$mu, tolerance = 1e-9, label = paste(label, "directions"))
}

mixture_cases <- function() {
  set.seed(61)
  sphere <- rbind(rvmf(150, c(0, 0, 1), 6), rvmf(100, c(1, 0, 0), 15), rvmf(50, c(0, 1, 0), 3))
  # labels from a rough guess, so that EM has some way to go
  sphere_labels <- max.col(sphere %*% t(rbind(c(0.3, 0, 1), c(1, 0.3, 0), c(0, 1, 0.3))))
  theta <- c(stats::rnorm(120, 1, 0.3), stats::rnorm(80, 3.5, 0.6)) %% (2 * pi)
  list(
    "S^2" = list(x = sphere, labels = sphere_labels, fit = vmf_mix, data = sphere),
    circle = list(x = cbind(cos(theta), sin(theta)), labels = ifelse(theta < 2.3, "a", "b"),
                  fit = vm_mix, data = theta)
  )
}

test_that("EM from given labels or a given fit is plain EM from the same start", {
  for (name in names(cases <- mixture_cases())) {
    case <- cases[[name]]
    for (common in c(FALSE, TRUE)) {
      label <- paste(name, if (common) "shared kappa" else "own kappa")
      group <- as.integer(factor(case$labels))
      first <- plain_m_step(case$x, diag(max(group))[group, ], common)
      fit <- case$fit(case$data, start = case$labels, common_kappa = common, tol = 1e-12)
      ref <- plain_em(case$x, first, common)
      expect_same_mixture(fit, ref, label)
      expect_equal(fit$loglik, plain_loglik(case$x, ref), tolerance = 1e-10, label = label)
      expect_identical(fit$df, if (common) fit$k * fit$d else fit$k * (fit$d + 1) - 1)
      expect_true(is.na(fit$criterion))
      # a fit as the start: EM goes on from its parameters (here a loose
      # fit, which the second run takes on to the tight optimum)
      loose <- case$fit(case$data, start = case$labels, common_kappa = common, tol = 1e-3)
      again <- case$fit(case$data, start = loose, common_kappa = common, tol = 1e-12)
      expect_same_mixture(again, plain_em(case$x, fit_mix(loose), common), paste(label, "fit"))
    }
  }
})

test_that("the shared concentration maximises the likelihood over one kappa for all", {
  set.seed(62)
  x <- rbind(rvmf(200, c(0, 0, 1), 4), rvmf(200, c(0, 1, 0), 30))
  fit <- vmf_mix(x, k = 2, common_kappa = TRUE, tol = 1e-12)
  expect_identical(fit$kappa[1], fit$kappa[2])
  expect_true(fit$common_kappa)
  # at the maximum the likelihood is flat in the shared kappa, the other
  # parameters held: a fine one-dimensional search lands on it
  profile <- function(k) plain_loglik(x, list(mu = fit$mu, kappa = c(k, k), weights = fit$weights))
  best <- stats::optimize(profile, c(1, 100), maximum = TRUE, tol = 1e-10)$maximum
  expect_equal(fit$kappa[1], best, tolerance = 1e-6)
  # the shared fit is a constrained one: no better than the free one
  expect_lt(fit$loglik, vmf_mix(x, k = 2)$loglik)
  expect_match(paste(capture.output(print(fit)), collapse = "\n"), "one concentration shared")
  # a component of a single point has a finite likelihood with a shared kappa
  lone <- rbind(rvmf(60, c(0, 0, 1), 5), c(1, 0, 0))
  single <- vmf_mix(lone, start = c(rep(1, 60), 2), common_kappa = TRUE)
  expect_identical(single$k, 2L)
  expect_true(all(is.finite(single$kappa)))
})

test_that("a start is checked, with an error that names it", {
  set.seed(63)
  x <- rbind(rvmf(30, c(0, 0, 1), 10), rvmf(30, c(1, 0, 0), 10))
  circle_fit <- vm_mix(c(stats::rnorm(30, 0, 0.3), stats::rnorm(30, 3, 0.3)), k = 2)
  cases <- list(
    "too short" = list(start = rep(1, 59), message = "vector of 60 component labels"),
    "with NA" = list(start = c(NA, rep(1:2, length.out = 59)), message = "without NA"),
    "a matrix" = list(start = matrix(1, 60, 1), message = "vector of 60 component labels"),
    "a list" = list(start = as.list(rep(1:2, 30)), message = "a fit from vmf_mix\\(\\)"),
    "other space" = list(start = circle_fit, message = "`start` is a mixture on the circle"),
    "k disagrees" = list(start = rep(1:2, 30), k = 3, message = "`k` is 3 but `start` has 2"),
    "too many" = list(start = 1:60, message = "`start` has 60 different labels"),
    "a bad fit" = list(start = structure(list(circle = FALSE, d = 3), class = "velmora_mix"),
                       message = "`start\\$weights` must hold")
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    err <- caught(vmf_mix(x, k = case$k, start = case$start))
    expect_s3_class(err, "velmora_error_argument")
    expect_match(conditionMessage(err), case$message, label = name)
    expect_true(one_sentence(conditionMessage(err)), label = name)
  }
  # a label on points of one direction: no finite concentration for it
  stacked <- rbind(x, matrix(c(0, 1, 0), 3, 3, byrow = TRUE))
  err <- caught(vmf_mix(stacked, start = c(rep(1:2, each = 30), rep(3, 3))))
  expect_s3_class(err, "velmora_error_data")
  expect_match(conditionMessage(err), "points labelled \"3\" in `start` all lie in one direction")
  expect_silent(vmf_mix(stacked, start = c(rep(1:2, each = 30), rep(3, 3)), common_kappa = TRUE))
  err <- caught(vmf_mix(x, common_kappa = NA))
  expect_match(conditionMessage(err), "`common_kappa` must be TRUE or FALSE")
})

# Two broad components and a dozen points of one spiky one between them:
# random seeds rarely land on the spike and lose it to the broad points round
# it when they do, so 50 of them settle on a lower maximum.
spiky_fixture <- function(seed, broad = 300, spike = 12) {
  set.seed(seed)
  x <- rbind(rvmf(broad, c(0, 0, 1), 3), rvmf(broad, c(1, 0, 0), 3),
             rvmf(spike, c(1, 0, 1) / sqrt(2), 3000))
  list(x = x, labels = rep(1:3, c(broad, broad, spike)))
}

test_that("the starts find a small spiky component that random seeds miss", {
  # the third: 40 spiky points among 6000, where the peaks are sought
  # among 2000 of the points
  fixtures <- list(spiky_fixture(1), spiky_fixture(3), spiky_fixture(2, broad = 3000, spike = 40))
  for (seed in seq_along(fixtures)) {
    fixture <- fixtures[[seed]]
    # the careful optimum: EM from the true groups
    careful <- vmf_mix(fixture$x, start = fixture$labels)
    set.seed(10 + seed)
    fit <- vmf_mix(fixture$x, k = 3, starts = 50)
    expect_equal(fit$loglik, careful$loglik, tolerance = 1e-9, label = paste("seed", seed))
    expect_gt(max(fit$kappa), 1000)
  }
  # and BIC, which a missed spike turns to two components, picks three
  set.seed(21)
  expect_identical(vmf_mix(spiky_fixture(1)$x, starts = 50)$k, 3L)
})

test_that("`iterations` counts the iterations of every EM run", {
  set.seed(64)
  x <- rbind(rvmf(200, c(0, 0, 1), 8), rvmf(200, c(1, 0, 0), 8))
  count <- new.env()
  ns <- asNamespace("Velmora")
  trace("em_run", where = ns, print = FALSE, exit = bquote({
    assign("runs", get("runs", .(count)) + 1L, envir = .(count))
    assign("iterations", get("iterations", .(count)) + returnValue()$iterations, envir = .(count))
  }))
  on.exit(untrace("em_run", where = ns))
  calls <- list(
    "one k" = function() vmf_mix(x, k = 2, starts = 4),
    "search" = function() vmf_mix(x, k_max = 3, starts = 3),
    "start" = function() vmf_mix(x, start = rep(1:2, each = 200))
  )
  for (name in names(calls)) {
    count$runs <- 0L
    count$iterations <- 0L
    fit <- calls[[name]]()
    expect_identical(fit$iterations, count$iterations, label = name)
    expect_identical(fit$runs, count$runs, label = name)
    expect_lte(fit$final_iterations, fit$iterations)
  }
  expect_identical(fit$iterations, fit$final_iterations)
  summary_text <- paste(capture.output(summary(fit)), collapse = "\n")
  expect_match(summary_text, "over 1 run from the starts tried")
})
