# Leave-one-out sums within rtol against the exact pass, side by side in one
# run: one pass at the bandwidth the likelihood search selects, on S^2 (a
# mixture of von Mises-Fisher components) and the circle (a mixture of von
# Mises ones), the largest relative error over points against the exact
# sums for several concentrations, and the whole search with rtol. Prints
# markdown (the tree section of bench/SCALE.md).
#   Rscript bench/scale_tree.R [--quick] [--full]
# --full adds the exact pass at n = 1e6 (about five minutes on S^2 on 15
# threads, three on the circle); without it that row is extrapolated from
# the exact pass at n = 1e5 by n^2.
suppressPackageStartupMessages(library(Velmora))
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
full <- "--full" %in% args
threads <- parallel::detectCores()
rtol <- 1e-10
sizes <- if (quick) c(2e4, 1e5) else c(1e5, 1e6)
error_n <- if (quick) 2e4 else 1e5

row <- function(...) cat("|", paste(c(...), collapse = " | "), "|\n")
header <- function(...) {
  row(...)
  row(rep("---", length(c(...))))
}
fmt_n <- function(n) format(n, big.mark = ",", scientific = FALSE)
fmt_time <- function(s) if (s >= 60) sprintf("%.1f min", s / 60) else sprintf("%.2f s", s)
seconds <- function(expr) {
  gc()
  unname(system.time(expr)["elapsed"])
}

sphere_data <- function(n) {
  set.seed(n)
  rbind(rvmf(n %/% 2, c(0, 0, 1), 4), rvmf(n - n %/% 2, c(1, 0, 0), 12))
}
circle_data <- function(n) {
  set.seed(n)
  c(rnorm(n %/% 2, 1, 0.3), rnorm(n - n %/% 2, 4, 0.8)) %% (2 * pi)
}
shapes <- list(
  "S^2" = list(data = sphere_data, search = vmf_bw_lcv, loo = vmf_loo,
               kappa_of = function(bw) 1 / bw^2, bw_of = function(kappa) 1 / sqrt(kappa)),
  circle = list(data = circle_data, search = vm_bw_lcv, loo = vm_loo,
                kappa_of = identity, bw_of = identity))

cat("## Leave-one-out sums within rtol (tree and windows) against the exact pass\n\n")
cat(sprintf("%d threads, rtol = %g, %s, Velmora %s; one run each, side by side, on a machine",
            threads, rtol, format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
            packageVersion("Velmora")),
    "shared with other developers' work (times are noisy, ratios within one row compare).\n\n")

# 1. The search with rtol beside the exact search at the smaller n; the
# larger n's bandwidth moves from it at the rate the optimal one does
# (n^(-1/(q+4)) on S^q), as the search's own start from a subsample does.
selected <- list()
cat("### The likelihood search with rtol\n\n")
header("data", "n", "search, rtol = 1e-10", "exact search", "selected (rtol)", "selected (exact)",
       "relative difference")
for (shape in names(shapes)) {
  s <- shapes[[shape]]
  n <- sizes[1]
  x <- s$data(n)
  t_tree <- seconds(sel <- s$search(x, threads = threads, rtol = rtol))
  t_exact <- seconds(ex <- s$search(x, threads = threads))
  row(shape, fmt_n(n), fmt_time(t_tree), fmt_time(t_exact), signif(sel$bw, 7),
      signif(ex$bw, 7), sprintf("%.1e", abs(sel$bw / ex$bw - 1)))
  d <- if (shape == "circle") 2 else 3
  rate <- if (shape == "circle") 2 / (d + 3) else -1 / (d + 3)
  for (m in sizes) selected[[shape]][[as.character(m)]] <- sel$bw * (m / n)^rate
}
cat("\n")

# 2. One pass at the selected bandwidth.
cat("### One leave-one-out pass at the selected bandwidth\n\n")
header("data", "n", "kappa", "vm(f)_loo, rtol = 1e-10", "path the probe chose", "tree alone",
       "terms a point (tree)", "exact", "speed-up (rtol / exact)")
for (shape in names(shapes)) {
  s <- shapes[[shape]]
  exact_small <- NA
  for (n in sizes) {
    x <- s$data(n)
    bw <- selected[[shape]][[as.character(n)]]
    kappa <- s$kappa_of(bw)
    columns <- if (shape == "circle") rbind(cos(x), sin(x)) else t(x)
    t_rtol <- seconds(got <- s$loo(x, bw, log = TRUE, threads = threads, rtol = rtol))
    probe <- Velmora:::certified_loo_cpp(columns, kappa, rtol, FALSE, TRUE, threads)
    t_tree <- seconds(tree <- Velmora:::certified_loo_cpp(columns, kappa, rtol, FALSE, FALSE,
                                                         threads))
    extrapolated <- n != sizes[1] && !full
    t_exact <- if (extrapolated) {
      exact_small * (n / sizes[1])^2
    } else {
      seconds(s$loo(x, bw, log = TRUE, threads = threads))
    }
    if (n == sizes[1]) exact_small <- t_exact
    row(shape, fmt_n(n), signif(kappa, 4), fmt_time(t_rtol),
        if (is.null(probe)) "exact" else "tree", fmt_time(t_tree),
        sprintf("%.0f", attr(tree, "terms") / n),
        paste0(fmt_time(t_exact), if (extrapolated) " (extrapolated)"),
        sprintf("%.2f", t_exact / t_rtol))
  }
}
cat("\nThe bandwidth at the larger n is the smaller n's selection moved at the rate of the",
    "optimal bandwidth. Tree alone: the certified routine with the probe's choice turned off.",
    "Terms a point: the neighbours each observation's sum took exactly, of n - 1. Extrapolated",
    "rows scale the exact pass at the smaller n by n^2.\n\n")

# 3. The largest relative error over points against the exact sums.
cat(sprintf("### The largest relative error over points, n = %s\n\n", fmt_n(error_n)))
cat("max over i of |S_i / S^_i - 1|, S_i from the exact pass, S^_i within rtol; the bound is",
    "rtol (plus the exact pass's own roundings).\n\n")
header("data", "kappa", "rtol", "largest relative error", "time (tree)", "time (exact)")
# the tree's own sums, also where the probe would choose the exact pass
old_options <- options(Velmora.certified_fallback = FALSE)
for (shape in names(shapes)) {
  s <- shapes[[shape]]
  x <- s$data(error_n)
  chosen <- s$kappa_of(selected[[shape]][[as.character(sizes[1])]])
  for (kappa in signif(chosen * c(0.01, 0.1, 1, 10, 100), 3)) {
    bw <- s$bw_of(kappa)
    t_exact <- seconds(exact <- s$loo(x, bw, log = TRUE, threads = threads))
    for (r in c(1e-6, rtol)) {
      t_tree <- seconds(got <- s$loo(x, bw, log = TRUE, threads = threads, rtol = r))
      row(shape, kappa, r, sprintf("%.2e", max(abs(expm1(exact - got)))), fmt_time(t_tree),
          fmt_time(t_exact))
    }
  }
}
options(old_options)
cat("\nThe tree's sums with the probe's choice turned off; with it, the exact pass runs",
    "wherever it is estimated to be cheaper.\n")
