# Velmora's bandwidth selectors against their peers in the circular
# package, on the same data: time ratio and selected values side by side.
# Prints markdown; `make bench` writes it to bench/SELECTORS.md.
#   Rscript bench/selectors.R
suppressPackageStartupMessages({
  library(Velmora)
  library(circular)
  library(bench)
})
all_threads <- parallel::detectCores()
row <- function(...) cat("|", paste(c(...), collapse = " | "), "|\n")
fmt_time <- function(s) ifelse(s >= 1, sprintf("%.2f s", s), ifelse(s >= 1e-3, sprintf("%.2f ms", s * 1e3),
                                                              sprintf("%.0f us", s * 1e6)))
median_time <- function(f) as.numeric(bench::mark(f(), iterations = 5, check = FALSE)$median)

cat("# Bandwidth selectors against circular\n\n")
cat(sprintf("Machine: %d processors, %s, circular %s, Velmora %s; %s. Medians of 5 runs.\n\n",
            all_threads, R.version.string, packageVersion("circular"), packageVersion("Velmora"),
            format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")))
data_sets <- list(
  "wind (circular, radians)" = circular(as.numeric(wind), units = "radians"),
  "swallows (degrees)" = circular(swallows$heading, units = "degrees"),
  "von Mises, kappa = 2, n = 1000" = local({ set.seed(1); rvonmises(1000, circular(0), 2) }),
  "two von Mises modes, n = 1000" = local({
    set.seed(2)
    circular(c(as.numeric(rvonmises(600, circular(1), 8)), as.numeric(rvonmises(400, circular(4), 3))))
  }))

cat("## Rule of thumb: vm_bw_rot() and bw.nrd.circular()\n\n")
row("data", "n", "kappa (Velmora)", "kappa (circular)", "time (Velmora)", "time (circular)")
row(rep("---", 6))
for (name in names(data_sets)) {
  x <- data_sets[[name]]
  ours <- vm_bw_rot(x)$bw
  theirs <- bw.nrd.circular(x)
  row(name, length(x), signif(ours, 6), signif(theirs, 6), fmt_time(median_time(function() vm_bw_rot(x))),
      fmt_time(median_time(function() bw.nrd.circular(x))))
}
cat("\ncircular inverts A(kappa) = Rbar with an approximation; Velmora solves it to full",
    "precision, hence the small differences.\n\n")

# One table: a Velmora selector and its circular peer, over the same
# interval of concentrations.
compare_cv <- function(title, ours_fun, theirs_fun) {
  cat(sprintf("## %s, %d threads\n\n", title, all_threads))
  row("data", "n", "kappa (Velmora)", "kappa (circular)", "time (Velmora)", "time (circular)", "time ratio")
  row(rep("---", 7))
  for (name in names(data_sets)) {
    x <- data_sets[[name]]
    ours <- function() suppressWarnings(ours_fun(x, lower = 0.5, upper = 200, threads = all_threads))
    theirs <- function() suppressWarnings(theirs_fun(x, lower = 0.5, upper = 200))
    t_ours <- median_time(ours)
    t_theirs <- median_time(theirs)
    row(name, length(x), signif(ours()$bw, 6), signif(theirs(), 6), fmt_time(t_ours),
        fmt_time(t_theirs), sprintf("%.0f x", t_theirs / t_ours))
  }
  cat("\n")
}
compare_cv("Likelihood cross-validation: vm_bw_lcv() and bw.cv.ml.circular()",
           vm_bw_lcv, bw.cv.ml.circular)
compare_cv("Least-squares cross-validation: vm_bw_lscv() and bw.cv.mse.circular()",
           vm_bw_lscv, bw.cv.mse.circular)
cat("Both searches run over [0.5, 200]: circular's default interval ends at 50, where its",
    "selection for the wind data sits.\n\n")

# Where the two least-squares selections differ, the criterion at each, from
# its formula in plain R.
plain_lscv <- function(theta, kappa) {
  n <- length(theta)
  g <- cos(outer(theta, theta, "-"))
  t <- sqrt(pmax(2 + 2 * g, 0))
  i0 <- function(r) besselI(r, 0, expon.scaled = TRUE)
  integral <- sum(i0(kappa * t) * exp(kappa * (t - 2))) / (2 * pi * i0(kappa)^2) / n^2
  k <- exp(kappa * (g - 1)) / (2 * pi * i0(kappa))
  diag(k) <- 0
  integral - 2 * sum(k) / (n * (n - 1))
}
for (name in names(data_sets)) {
  x <- data_sets[[name]]
  ours <- suppressWarnings(vm_bw_lscv(x, lower = 0.5, upper = 200, threads = all_threads)$bw)
  theirs <- suppressWarnings(bw.cv.mse.circular(x, lower = 0.5, upper = 200))
  if (abs(ours / theirs - 1) > 1e-4) {
    theta <- as.numeric(conversion.circular(x, units = "radians", zero = 0, rotation = "counter"))
    cat(sprintf("%s: the least-squares criterion is %.10g at Velmora's %.6g and %.10g at circular's %.6g.\n",
                name, plain_lscv(theta, ours), ours, plain_lscv(theta, theirs), theirs))
  }
}
