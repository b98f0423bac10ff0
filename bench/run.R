# Velmora's benchmark: the package against plain base R, against the
# `circular` package's bandwidth selector and against the cost of exp alone.
# Prints markdown; `make bench` writes it to bench/RESULTS.md.
#   Rscript bench/run.R [--quick]
suppressPackageStartupMessages({
  library(Velmora)
  library(bench)
  library(circular)
})

args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
here <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file)) dirname(normalizePath(file)) else "bench"
})
source(file.path(here, "common.R"))
compile_exp_bounds(here)
exp_seconds_per_call <- scalar_exp_per_call

all_threads <- parallel::detectCores()
sizes <- if (quick) c(2000, 5000) else c(2000, 10000, 40000)
score_n <- if (quick) 5000 else 20000
circle_n <- if (quick) c(500, 1000) else c(1000, 4000)
base_limit <- 10000          # plain R's n x n matrices fit up to here

fmt_time <- function(s) {
  ifelse(s >= 1, sprintf("%.2f s", s), ifelse(s >= 1e-3, sprintf("%.1f ms", s * 1e3),
                                               sprintf("%.0f us", s * 1e6)))
}
fmt_mem <- function(b) format(structure(b, class = "bench_bytes"))
median_time <- function(m) as.numeric(m$median)
# `f` is a function so that every iteration runs the work anew.
mark <- function(f, iterations) {
  bench::mark(f(), iterations = iterations, check = FALSE, filter_gc = FALSE,
              memory = TRUE)
}
# exp alone: median over repetitions of the per-call cost, on arguments of
# the kind the kernels meet, scaled to `calls` and spread over `team`.
exp_bound <- function(arguments, calls, team = 1) {
  reps <- max(1, round(2e7 / length(arguments)))
  per_call <- stats::median(replicate(7, exp_seconds_per_call(arguments, reps)))
  per_call * calls / team
}
# The work and the bound alternately, so that both meet the same machine:
# a shared machine's speed drifts between runs far more than the few
# per cent the ratio is about. Returns the median of the paired ratios.
paired_ratio <- function(f, arguments, calls, reps) {
  per_call_reps <- max(1, round(2e7 / length(arguments)))
  ratios <- vapply(seq_len(reps), function(r) {
    work <- system.time(f())[["elapsed"]]
    work / (exp_seconds_per_call(arguments, per_call_reps) * calls)
  }, numeric(1))
  stats::median(ratios)
}
# Speed-up of `team` threads over one, from alternating runs.
paired_speedup <- function(f, team, reps) {
  if (team == 1) return(1)
  stats::median(vapply(seq_len(reps), function(r) {
    system.time(f(1L))[["elapsed"]] / system.time(f(team))[["elapsed"]]
  }, numeric(1)))
}
units <- function(n, seed) {
  set.seed(seed)
  t(rbind(rvmf(n %/% 2, c(0, 0, 1), 4), rvmf(n - n %/% 2, c(1, 0, 0), 12)))
}

cat("# Velmora benchmark\n\n")
cxx <- system2(strsplit(system2("R", c("CMD", "config", "CXX"), stdout = TRUE), " ")[[1]][1],
               "--version", stdout = TRUE)[1]
cat(sprintf("Machine: %d processors (%s), %s, %s, Rcpp %s, Velmora %s; %s.\n\n",
            all_threads, R.version$platform, R.version.string, cxx,
            packageVersion("Rcpp"), packageVersion("Velmora"), format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")))
cat("Times are medians of `bench::mark` runs; memory is `mem_alloc`, what R allocated",
    "during the call. The `exp` bound is a tight loop of independent `std::exp`",
    "calls over arguments of the same kind, compiled here with `Rcpp::sourceCpp`,",
    "scaled to the number of calls and divided by the team size. The column",
    "'1 thread / bound' is the median of paired ratios, each timed run followed at once",
    "by a measurement of the bound: on a shared machine whose speed drifts from minute",
    "to minute that is steadier than the ratio of the two medians beside it.\n\n")
summaries <- character(0)

# 1. Leave-one-out sums on S^2 -----------------------------------------------
cat("## 1. Leave-one-out sums on S^2 (h = 0.2)\n\n")
header("n", "Velmora, 1 thread", paste0("Velmora, ", all_threads, " threads"), "plain R",
       "exp bound, 1 thread", paste0("exp bound, ", all_threads, " threads"), "1 thread / bound",
       "plain R / 1 thread", "memory: Velmora", "memory: plain R")
h <- 0.2
loo_results <- list()
for (n in sizes) {
  x <- units(n, n)
  kappa <- 1 / (h * h)
  scale <- exp(Velmora:::log_vmf_const_scaled(kappa, 3) - log(n - 1))
  iters <- if (n > 20000) 3 else 5
  one <- mark(function() Velmora:::vmf_kernel_cpp(x, h, scale, 1L), iters)
  all <- mark(function() Velmora:::vmf_kernel_cpp(x, h, scale, all_threads), iters)
  base <- NULL
  if (n <= base_limit) {
    plain <- function() {
      k <- exp(kappa * (crossprod(x) - 1))
      diag(k) <- 0
      colSums(k) * scale
    }
    stopifnot(isTRUE(all.equal(plain(), Velmora:::vmf_kernel_cpp(x, h, scale, 1L),
                               tolerance = 1e-10)))
    base <- mark(function() plain(), 3)
  }
  set.seed(1)
  i <- sample(n, 2e5, TRUE)
  j <- sample(n, 2e5, TRUE)
  arguments <- (colSums(x[, i] * x[, j]) - 1) * kappa
  pairs <- n * (n - 1) / 2
  bound <- exp_bound(arguments, pairs)
  ratio <- paired_ratio(function() Velmora:::vmf_kernel_cpp(x, h, scale, 1L),
                        arguments, pairs, iters)
  loo_results[[as.character(n)]] <- list(one = median_time(one), all = median_time(all),
                                         bound = bound, ratio = ratio, x = x)
  row(format(n, big.mark = ","), fmt_time(median_time(one)), fmt_time(median_time(all)),
      if (is.null(base)) "does not fit" else fmt_time(median_time(base)),
      fmt_time(bound), fmt_time(bound / all_threads), sprintf("%.2f", ratio),
      if (is.null(base)) "–" else sprintf("%.1f x", median_time(base) / median_time(one)),
      fmt_mem(one$mem_alloc), if (is.null(base)) "–" else fmt_mem(base$mem_alloc))
}
largest <- loo_results[[length(loo_results)]]
summaries <- c(summaries, sprintf(
  "Leave-one-out sums: 1 thread at n = %s takes %.2f x the exp bound; %d threads are %.1f x faster than 1.",
  format(max(sizes), big.mark = ","), largest$ratio, all_threads, largest$one / largest$all))
cat("\n")

# 2. Bandwidth selection on the circle ----------------------------------------
cat("## 2. Bandwidth selection on the circle (von Mises data, kappa = 2; interval [0.5, 200])\n\n")
header("n", "circular::bw.cv.ml.circular", "vm_bw_lcv, 1 thread", paste0("vm_bw_lcv, ", all_threads, " threads"),
       "speed-up, 1 thread", paste0("speed-up, ", all_threads, " threads"),
       "kappa (circular)", "kappa (Velmora)")
for (n in circle_n) {
  set.seed(n)
  theta <- as.numeric(circular::rvonmises(n, circular::circular(0), 2))
  theirs <- NULL
  peer <- mark(function() theirs <<- circular::bw.cv.ml.circular(circular::circular(theta), lower = 0.5, upper = 200), 1)
  ours1 <- mark(function() vm_bw_lcv(theta, lower = 0.5, upper = 200, threads = 1), 3)
  oursn <- mark(function() vm_bw_lcv(theta, lower = 0.5, upper = 200, threads = all_threads), 5)
  sel <- vm_bw_lcv(theta, lower = 0.5, upper = 200, threads = all_threads)
  row(format(n, big.mark = ","), fmt_time(median_time(peer)), fmt_time(median_time(ours1)),
      fmt_time(median_time(oursn)), sprintf("%.0f x", median_time(peer) / median_time(ours1)),
      sprintf("%.0f x", median_time(peer) / median_time(oursn)),
      signif(theirs, 6), signif(sel$bw, 6))
  last_circle <- list(peer = median_time(peer), one = median_time(ours1), all = median_time(oursn),
                      theirs = theirs, ours = sel$bw)
}
summaries <- c(summaries, sprintf(
  "Bandwidth selection at n = %s: %.0f x faster than circular on 1 thread, %.0f x on %d; concentrations %s and %s (agree to 3 significant digits: %s).",
  format(max(circle_n), big.mark = ","), last_circle$peer / last_circle$one,
  last_circle$peer / last_circle$all, all_threads, signif(last_circle$theirs, 6),
  signif(last_circle$ours, 6), signif(last_circle$theirs, 3) == signif(last_circle$ours, 3)))
cat("\n")

# 3. Kernel discriminant scoring ----------------------------------------------
cat(sprintf("## 3. Kernel discriminant scoring: %s new against %s training points in 4 groups on S^2\n\n",
            format(score_n, big.mark = ","), format(score_n, big.mark = ",")))
set.seed(3)
mus <- rbind(c(1, 0, 0), c(0, 1, 0), c(0, 0, 1), c(-1, -1, -1) / sqrt(3))
train <- t(do.call(rbind, lapply(1:4, function(g) rvmf(score_n / 4, mus[g, ], 5))))
ina <- rep(1:4, each = score_n / 4)
ynew <- t(rvmf(score_n, c(0.6, 0.8, 0), 1))
kappa <- c(20, 25, 30, 40)
cons <- Velmora:::log_vmf_const(kappa, 3) - log(score_n / 4)
plain_scores <- function() {
  sapply(1:4, function(g) {
    s <- kappa[g] * crossprod(ynew, train[, ina == g])
    top <- s[cbind(seq_len(nrow(s)), max.col(s, "first"))]
    top + log(rowSums(exp(s - top))) + cons[g]
  })
}
ref <- plain_scores()
# the scores as predict() forms them: its constants are those of the sums
# of exp(kappa (<y, x_j> - 1))
ns <- asNamespace("Velmora")
cons_scaled <- cons + kappa
da <- function(t) predict_scores(ns, ynew, train, ina, kappa, cons_scaled, as.integer(t))
got <- da(1L)
stopifnot(isTRUE(all.equal(unname(ref), got$score, tolerance = 1e-10)))
da1 <- mark(function() da(1L), 3)
dan <- mark(function() da(all_threads), 5)
dab <- mark(function() plain_scores(), 3)
set.seed(2)
i <- sample(score_n, 2e5, TRUE)
j <- sample(score_n, 2e5, TRUE)
z <- colSums(ynew[, i] * train[, j]) * kappa[ina[j]]
# the argument of each exp is v - M, with M near the group's largest value
da_arguments <- -abs(z - kappa[ina[j]] * 0.95)
da_bound <- exp_bound(da_arguments, score_n * score_n)
da_ratio <- paired_ratio(function() da(1L),
                         da_arguments, score_n * score_n, 3)
header("", "Velmora, 1 thread", paste0("Velmora, ", all_threads, " threads"), "plain R",
       "exp bound, 1 thread", paste0("exp bound, ", all_threads, " threads"), "1 thread / bound", "plain R / 1 thread", "memory: Velmora", "memory: plain R")
row("scores", fmt_time(median_time(da1)), fmt_time(median_time(dan)), fmt_time(median_time(dab)),
    fmt_time(da_bound), fmt_time(da_bound / all_threads), sprintf("%.2f", da_ratio),
    sprintf("%.1f x", median_time(dab) / median_time(da1)), fmt_mem(da1$mem_alloc), fmt_mem(dab$mem_alloc))
summaries <- c(summaries, sprintf(
  "Kernel scoring: 1 thread takes %.2f x the exp bound and is %.1f x faster than plain R; %d threads are %.1f x faster than 1.",
  da_ratio, median_time(dab) / median_time(da1), all_threads,
  median_time(da1) / median_time(dan)))
cat("\n")

# 4. Thread scaling --------------------------------------------------------
cat(sprintf("## 4. Thread scaling at the largest sizes (leave-one-out n = %s; scoring %s x %s)\n\n",
            format(max(sizes), big.mark = ","), format(score_n, big.mark = ","), format(score_n, big.mark = ",")))
teams <- sort(unique(pmin(c(1, 2, 4, 8, all_threads), all_threads)))
cat("Speed-ups are medians of ratios of alternating one-thread and many-thread runs.\n\n")
header("threads", "leave-one-out", "speed-up", "efficiency", "scoring", "speed-up", "efficiency")
x <- largest$x
hsc <- exp(Velmora:::log_vmf_const_scaled(1 / (h * h), 3) - log(ncol(x) - 1))
loo_run <- function(t) Velmora:::vmf_kernel_cpp(x, h, hsc, as.integer(t))
da_run <- da
eff <- list()
for (t in teams) {
  lt <- median_time(mark(function() loo_run(t), 3))
  dt <- median_time(mark(function() da_run(t), 3))
  ls <- paired_speedup(loo_run, t, 3)
  ds <- paired_speedup(da_run, t, 3)
  eff[[as.character(t)]] <- c(ls / t, ds / t)
  row(t, fmt_time(lt), sprintf("%.2f", ls), sprintf("%.0f %%", 100 * ls / t),
      fmt_time(dt), sprintf("%.2f", ds), sprintf("%.0f %%", 100 * ds / t))
}
top <- eff[[length(eff)]]
summaries <- c(summaries, sprintf(
  "Thread scaling on %d processors: parallel efficiency %.0f %% for the leave-one-out sums and %.0f %% for scoring.",
  all_threads, 100 * top[1], 100 * top[2]))
cat("\n## Summary\n\n")
cat(paste0("- ", summaries), sep = "\n")
