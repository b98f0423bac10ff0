# Mixtures of von Mises-Fisher distributions: the cost of EM's steps and of
# whole fits, up to a million points. Prints markdown; `make bench` writes it
# to bench/MIXTURE.md.
#   Rscript bench/mixture.R [--quick]
suppressPackageStartupMessages({
  library(Velmora)
  library(bench)
})
quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)
ns <- asNamespace("Velmora")
fmt_time <- function(s) {
  ifelse(s >= 1, sprintf("%.2f s", s), ifelse(s >= 1e-3, sprintf("%.1f ms", s * 1e3),
                                               sprintf("%.0f us", s * 1e6)))
}
row <- function(...) cat("|", paste(c(...), collapse = " | "), "|\n")
load <- function() paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")

cat("# Mixtures of von Mises-Fisher distributions\n\n")
cat(sprintf("Machine: %d processors (load average %s at the start), %s, Velmora %s; %s.\n",
            parallel::detectCores(), load(), R.version.string, packageVersion("Velmora"),
            format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")))
cat("EM is vectorised R: the E-step is one matrix product (BLAS) and a log-sum-exp by rows,",
    "the M-step one more product and a concentration per component. Steps: medians of 5 runs.\n\n")

cat("## One EM step and a whole fit, k given\n\n")
cat("Components of concentration 20: two at random directions, or eight at the corners of a",
    "cube (70.5 degrees apart); the last rows, eight at random directions of concentration 10,",
    "overlap, and EM converges slowly there.\n\n")
row("n", "d", "k", "E-step", "E- and M-step", "vmf_mix(x, k)", "iterations")
row(rep("---", 7))
random_directions <- function(k, d) {
  m <- matrix(stats::rnorm(k * d), k, d)
  m / sqrt(rowSums(m^2))
}
cube <- as.matrix(expand.grid(c(-1, 1), c(-1, 1), c(-1, 1))) / sqrt(3)
settings <- list(list(d = 3, k = 2, kappa = 20), list(d = 3, k = 8, kappa = 20, mu = cube),
                 list(d = 10, k = 2, kappa = 20))
sizes <- if (quick) c(1e4, 1e5) else c(1e4, 1e5, 1e6)
runs <- c(lapply(sizes, function(n) lapply(settings, function(s) c(s, n = n))),
          list(list(list(d = 3, k = 8, kappa = 10, n = 1e4))))
for (setting in unlist(runs, recursive = FALSE)) {
  set.seed(1)
  d <- setting$d
  k <- setting$k
  n <- setting$n
  mu <- if (is.null(setting$mu)) random_directions(k, d) else unname(setting$mu)
  x <- rvmf_mix(n, mu, kappa = rep(setting$kappa, k))
  xt <- t(x)
  par <- list(mu = t(mu), kappa = rep(setting$kappa, k), weights = rep(1 / k, k))
  e_step <- mark(ns$mix_e_step(xt, par), iterations = 5, check = FALSE)
  em_step <- mark(ns$mix_m_step(xt, ns$mix_e_step(xt, par)$post, guess = par$kappa),
                  iterations = 5, check = FALSE)
  fit_time <- system.time(fit <- suppressWarnings(vmf_mix(x, k = k)))[["elapsed"]]
  row(format(n, big.mark = ",", scientific = FALSE), d,
      paste0(k, if (setting$kappa == 10) " (overlapping)" else ""),
      fmt_time(as.numeric(e_step$median)), fmt_time(as.numeric(em_step$median)),
      fmt_time(fit_time), paste0(fit$iterations, if (!fit$converged) " (not converged)" else ""))
}

cat("\n## The number of components by BIC (k = NULL, k_max = 8)\n\n")
row("n", "d", "true k", "chosen k", "numbers of components fitted", "time")
row(rep("---", 6))
for (n in if (quick) 1e3 else c(1e3, 1e4, 1e5)) {
  set.seed(2)
  x <- rvmf_mix(n, rbind(c(0, 0, 1), c(1, 0, 0), c(0, 0.6, -0.8)), kappa = c(20, 8, 4),
                weights = c(0.5, 0.3, 0.2))
  fit_time <- system.time(fit <- vmf_mix(x))[["elapsed"]]
  row(format(n, big.mark = ",", scientific = FALSE), 3, 3, fit$k, nrow(fit$criteria),
      fmt_time(fit_time))
}
cat("\nThe search stops once two numbers of components in a row score worse than the best.",
    "Load average at the end:", load(), "\n")
