# The criterion written out in plain R (helper-criteria.R), maximised by a
# fine search.
plain_lcv_circle <- function(theta, kappa) {
  plain_lcv(cbind(cos(theta), sin(theta)), kappa)
}

test_that("vm_bw_lcv finds the maximum of the plain-R criterion", {
  set.seed(13)
  theta <- c(rnorm(70, 1, 0.5), rnorm(50, 3.5, 0.3)) %% (2 * pi)
  sel <- vm_bw_lcv(theta, threads = 2)
  expect_s3_class(sel, "velmora_bw")
  ref <- stats::optimize(function(lk) plain_lcv_circle(theta, exp(lk)),
                         log(c(0.1, 1000)), maximum = TRUE, tol = 1e-9)
  expect_equal(sel$bw, exp(ref$maximum), tolerance = 1e-4)
  expect_equal(sel$lcv, plain_lcv_circle(theta, sel$bw), tolerance = 1e-10)
  expect_true(all(sel$curve$lcv <= sel$lcv + 1e-12))
  expect_false(is.unsorted(sel$curve$bw))
  expect_false(sel$at_boundary)
})

test_that("vmf_bw_lcv finds the maximum of the plain-R criterion", {
  set.seed(14)
  x <- rvmf(150, c(0, 0, 1), 12)
  sel <- vmf_bw_lcv(x, threads = 2)
  plain <- function(h) plain_lcv(x, 1 / h^2)
  ref <- stats::optimize(function(lh) plain(exp(lh)), log(c(0.01, 2)), maximum = TRUE,
                         tol = 1e-9)
  expect_equal(sel$bw, exp(ref$maximum), tolerance = 1e-4)
  expect_equal(sel$lcv, plain(sel$bw), tolerance = 1e-10)
})

test_that("repeated points are counted and a maximum at the end warns why", {
  set.seed(15)
  # directions rounded to whole degrees, each reading taken twice
  theta <- rep(round(stats::rnorm(300, 200, 20)), each = 2) * pi / 180
  expect_warning(sel <- vm_bw_lcv(theta, upper = 1e5, threads = 2), "repeat others exactly")
  expect_gte(sel$repeated, 300)
  expect_true(sel$at_boundary)
  expect_equal(sel$bw, 1e5)
  # no repeated points, an interval too narrow: a different reason
  x <- rvmf(100, c(1, 0, 0), 50)
  expect_warning(vmf_bw_lcv(x, lower = 0.5, upper = 1, threads = 2), "widen the interval")
  expect_silent(sel <- vmf_bw_lcv(x, threads = 2))
  expect_identical(sel$repeated, 0L)
})

test_that("print and plot show the selection", {
  set.seed(16)
  sel <- vm_bw_lcv(stats::rnorm(50), threads = 1)
  expect_output(print(sel), "selected concentration")
  path <- tempfile(fileext = ".png")
  grDevices::png(path)
  plot(sel)
  grDevices::dev.off()
  expect_gt(file.size(path), 0)
})

test_that("repeated points are blamed only when they cause the maximum at the end", {
  set.seed(47)
  x <- rvmf(200, c(0, 0, 1), 3000)
  # two repeated points, but the maximum lies below the default lower end
  few <- rbind(x, x[1:2, ])
  w <- warnings_of(sel <- vmf_bw_lcv(few, threads = 2))
  expect_length(w, 1)
  expect_match(w, "largest at the lower end .*may lie below it; widen the interval by lowering `lower`")
  expect_identical(sel$repeated, 2L)
  expect_false(grepl("repeat", w))
  # a wide data set merged with itself: the repeats are the cause
  y <- rvmf(150, c(0, 0, 1), 5)
  w <- warnings_of(sel <- vmf_bw_lcv(rbind(y, y), threads = 2))
  expect_length(w, 1)
  expect_match(w, "because 150 of the 300 observations repeat others exactly")
  # the upper end, on the circle: raise `upper`
  w <- warnings_of(vm_bw_lcv(stats::runif(100, 0, 2 * pi), lower = 5, upper = 50, threads = 2))
  expect_length(w, 1)
  expect_match(w, "largest at the lower end .*kappa = 5")
  w <- warnings_of(vm_bw_lcv(stats::rnorm(100, 1, 0.01), lower = 1, upper = 100, threads = 2))
  expect_match(w, "upper end .*may lie above it; widen the interval by raising `upper`")
})

test_that("print aligns its values", {
  set.seed(48)
  for (sel in list(vm_bw_lcv(stats::rnorm(50, 0, 0.5), threads = 1),
                   vmf_bw_lcv(rvmf(50, c(0, 0, 1), 10), threads = 1))) {
    lines <- utils::capture.output(print(sel))
    values <- lines[2:3]
    expect_identical(length(unique(regexpr("[0-9.-]+$", values))), 1L)
  }
})

test_that("one distinct point and two observations get warnings of their own", {
  same <- matrix(c(0, 0.6, 0.8), 6, 3, byrow = TRUE)
  degenerate <- list(
    list(quote(vm_bw_lcv(rep(1, 10), threads = 1)), "grows", "maximises", 1000),
    list(quote(vm_bw_lscv(rep(1, 10), threads = 1)), "falls", "minimises", 1000),
    list(quote(vmf_bw_lcv(same, threads = 1)), "grows", "maximises", 0.01),
    list(quote(vmf_bw_lscv(same, threads = 1)), "falls", "minimises", 0.01),
    list(quote(vm_bw_lcv(c(2, 2), lower = 1, upper = 50, threads = 1)), "grows", "maximises", 50)
  )
  for (case in degenerate) {
    label <- deparse(case[[1]])
    w <- warnings_of(sel <- eval(case[[1]]))
    expect_length(w, 1)
    expect_match(w, paste0(" the same point, so the cross-validation criterion ", case[[2]],
                           " without bound .* no (concentration|bandwidth) ", case[[3]], " it"),
                 label = label)
    expect_false(grepl("widen", w), label = label)
    expect_identical(sel$bw, case[[4]], label = label)
  }
  # two points: the criterion is the kernel at their distance, so on the
  # circle log f = kappa cos(delta) - log(2 pi I_0(kappa)), largest where
  # I_1(kappa) / I_0(kappa) = cos(delta)
  delta <- 0.3
  best <- stats::uniroot(function(k) besselI(k, 1, TRUE) / besselI(k, 0, TRUE) - cos(delta),
                         c(1, 100), tol = 1e-12)$root
  w <- warnings_of(sel <- vm_bw_lcv(c(1, 1 + delta), threads = 1))
  expect_length(w, 1)
  expect_match(w, "^Two observations cannot choose a concentration well: .*distance between them\\.$")
  expect_equal(sel$bw, best, tolerance = 1e-4)
  pair <- rbind(c(1, 0, 0), c(cos(delta), sin(delta), 0))
  for (call in list(quote(vmf_bw_lcv(pair, threads = 1)), quote(vmf_bw_lscv(pair, threads = 1)),
                    quote(vm_bw_lscv(c(1, 1 + delta), threads = 1)))) {
    w <- warnings_of(eval(call))
    expect_length(w, 1)
    expect_match(w, "^Two observations cannot choose a (bandwidth|concentration) well",
                 label = deparse(call))
  }
  # at an end of the interval, still one warning, which says so
  w <- warnings_of(vm_bw_lcv(c(1, 1 + pi), threads = 1))
  expect_length(w, 1)
  expect_match(w, "Two observations .* \\(here it is largest at the lower end of the interval, kappa = 0.1\\)\\.$")
  # inside the classifier, once per class
  w <- warnings_of(vm_kda(c(0, 0.3, 2, 2.4, 2.9), c("a", "a", "b", "b", "b"), threads = 1))
  expect_length(grep("Two observations", w), 1)
  expect_match(grep("Two observations", w, value = TRUE), "^Class \"a\": ")
})
