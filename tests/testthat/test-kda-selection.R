# A classifier told to select its kernels (h = NULL, kappa = NULL) selects
# each class's exactly as the selector does on that class's observations,
# from the same data and interval: the fit and a user who runs the selector
# class by class get the same bits.

test_that("each class's selected kernel is the selector's on that class", {
  set.seed(2718)
  x <- rvmf(90, c(0, 0, 1), 6)
  labels <- rep(c("north", "east", "west"), 30)
  theta <- c(stats::rnorm(40, 1, 0.5), stats::rnorm(30, 4, 0.7))
  classes <- rep(c("a", "b"), 35)
  cases <- list(
    list(fit = function() vmf_kda(x, labels, lower = 0.05, upper = 1.5, grid = 8, threads = 1),
         field = "h",
         own = function(lev) {
           vmf_bw_lcv(x[labels == lev, ], lower = 0.05, upper = 1.5, grid = 8, threads = 1)$bw
         }),
    list(fit = function() vm_kda(theta, classes, threads = 1), field = "kappa",
         own = function(lev) vm_bw_lcv(theta[classes == lev], threads = 1)$bw)
  )
  for (case in cases) {
    fit <- case$fit()
    want <- vapply(fit$levels, case$own, numeric(1))
    expect_identical(fit[[case$field]], want, label = case$field)
  }
})
