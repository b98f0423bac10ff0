# The kernels' speed against the cost of exp alone, item by item: each
# table compares builds (a baseline library, the current one, the current
# one with its vector exp held to the scalar one) in alternating runs, each
# run in a fresh R process, and reports medians. Prints markdown; `make
# bench` appends it to bench/RESULTS.md.
#   Rscript bench/speed.R --before=path/to/baseline/library [--quick]
suppressPackageStartupMessages(library(callr))

args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
before_lib <- sub("^--before=", "", grep("^--before=", args, value = TRUE))
here <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file)) dirname(normalizePath(file)) else "bench"
})
after_lib <- dirname(find.package("Velmora"))
reps <- if (quick) 3 else 5
all_threads <- parallel::detectCores()

source(file.path(here, "common.R"))
# The bounds, compiled once here from the package's own vector exp.
compile_exp_bounds(here)

f2 <- function(x) sprintf("%.2f", x)
ns <- function(s) {
  ifelse(s >= 1e-3, sprintf("%.2f ms", s * 1e3),
         ifelse(s >= 1e-6, sprintf("%.1f us", s * 1e6), sprintf("%.2f ns", s * 1e9)))
}

# exp's arguments in the kernels: (g - 1) c over pairs of the data.
kernel_arguments <- function(x, c, count = 2^16) {
  set.seed(9)
  i <- sample(ncol(x), count, TRUE)
  j <- sample(ncol(x), count, TRUE)
  (colSums(x[, i, drop = FALSE] * x[, j, drop = FALSE]) - 1) * c
}
bound <- function(arguments, calls, fn) {
  calls * stats::median(replicate(5, fn(arguments, max(1, round(2e7 / length(arguments))))))
}

builds <- list(
  baseline = list(lib = before_lib, env = character()),
  scalar_exp = list(lib = after_lib, env = c(VELMORA_EXP = "scalar")),
  current = list(lib = after_lib, env = character()))
if (!length(before_lib)) stop("give the baseline library with --before=")

cat("\n# Kernel speed against the cost of exp, item by item\n\n")
cat(sprintf(paste0("Machine: %d processors (%s), %s. Vector exp in use: %s. ",
                   "Builds: **baseline** (%s), **current** and **current, scalar exp** ",
                   "(the current build with VELMORA_EXP=scalar). Medians of %d alternating ",
                   "runs, each in a fresh R process; one thread unless said.\n\n"),
            all_threads, system("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2", intern = TRUE),
            R.version.string, vector_exp_version(), Sys.getenv("VELMORA_BASELINE", "the --before library"), reps))
cat("The **exp bound** is the time of the same number of bare `std::exp` calls on the",
    "kernels' own arguments (independent calls, summed); the **vector-exp bound** that",
    "of the package's vector exp on them. Ratios below 1 beat the scalar exp bound.\n\n")

loo_work <- function(ns, data, threads) ns$vm_kernel_cpp(data$x, data$c, 1, threads)
# the scores as predict() forms them (R's kda_scores(): every class in one
# compiled pass in this build, a rows pass per class in earlier ones), run
# in a fresh process, where only the package's namespace is at hand
score_work <- function(ns, data, threads) {
  ns$kda_scores(data$y, data$x, data$ina, rep(data$c, 4), numeric(4), threads)
}

# Items 3 and 4: S^2 -------------------------------------------------------
cat("## The vector exp (item 4) on S^2, h = 0.2\n\n")
header("work", "pairs", "baseline / exp bound", "current, scalar exp / exp bound",
       "current / exp bound", "current / vector-exp bound", "current ns a pair")
s2_sizes <- if (quick) c(4000, 10000) else c(4000, 20000)
for (n in s2_sizes) {
  setup <- eval(bquote(function() {
    x <- (function(d, n, kappa, seed) {
      set.seed(seed); x <- matrix(stats::rnorm(d * n), d); sweep(x, 2, sqrt(colSums(x^2)), "/")
    })(3, .(n), 0, 1)
    list(x = x, c = 25, y = x[, seq_len(min(5000, .(n)))], ina = rep(1:4, length.out = .(n)))
  }))
  x <- setup()$x
  a <- kernel_arguments(x, 25)
  for (what in c("leave-one-out", "scoring")) {
    pairs <- if (what == "leave-one-out") n * (n - 1) / 2 else min(5000, n) * n
    work <- if (what == "leave-one-out") loo_work else score_work
    t <- compare(builds, work, setup)
    b_scalar <- bound(a, pairs, scalar_exp_per_call)
    b_vector <- bound(a, pairs, vector_exp_per_call)
    row(paste(what, "n =", n), format(pairs, big.mark = ","), f2(t[1] / b_scalar),
        f2(t[2] / b_scalar), f2(t[3] / b_scalar), f2(t[3] / b_vector), ns(t[3] / pairs))
  }
}
cat("\nexp bound per call here:", ns(bound(a, 1, scalar_exp_per_call)),
    "; vector-exp bound per call:", ns(bound(a, 1, vector_exp_per_call)), "\n\n")

# Item 1: many dimensions ------------------------------------------------------
# The arithmetic bound: separate multiplies and adds, as the inner products
# do them, at this processor's best rate (AVX-512 or AVX2 registers, many
# independent chains), per coordinate of a pair.
arith <- stats::median(replicate(5, arithmetic_per_coordinate()))
cat("## Inner products across the lanes (item 1), d = 64 and 384\n\n")
cat(sprintf(paste("Arithmetic bound: %.3f ns per coordinate of a pair (one multiply and one",
                  "add, at this processor's best vector rate), so %.1f ns a pair at d = 64",
                  "and %.1f ns at d = 384.\n\n"), arith * 1e9, 64 * arith * 1e9, 384 * arith * 1e9))
cat("Uniform data; the concentration is given per row. At d = 384 and c = 768 most",
    "exp arguments fall near or below -745, on the C library's special paths; at c = 192",
    "none do.\n\n")
header("work", "c", "baseline / exp bound", "current / exp bound", "current / arithmetic bound",
       "speed-up", "current ns a pair")
cases <- list(c(3, 6), c(64, 128), c(384, 768), c(384, 192))
for (case in cases) {
  d <- case[1]
  conc <- case[2]
  n <- if (d == 384) 2000 else 4000
  setup <- eval(bquote(function() {
    set.seed(2)
    x <- matrix(stats::rnorm(.(d) * .(n)), .(d)); x <- sweep(x, 2, sqrt(colSums(x^2)), "/")
    list(x = x, c = .(conc), y = x[, 1:1000], ina = rep(1:4, length.out = .(n)))
  }))
  x <- setup()$x
  a <- kernel_arguments(x, conc)
  for (what in c("leave-one-out", "scoring")) {
    pairs <- if (what == "leave-one-out") n * (n - 1) / 2 else 1000 * n
    work <- if (what == "leave-one-out") loo_work else score_work
    t <- compare(builds[c("baseline", "current")], work, setup)
    b_scalar <- bound(a, pairs, scalar_exp_per_call)
    row(paste0(what, ", d = ", d, ", n = ", n), conc, f2(t[1] / b_scalar), f2(t[2] / b_scalar),
        f2(t[2] / (arith * d * pairs)), sprintf("%.1f x", t[1] / t[2]), ns(t[2] / pairs))
  }
}
cat("\n")

# Item 6: the bandwidth search -------------------------------------------------
cat("## One pass for the search's grid (item 6): vmf_bw_lcv(), n = 2000\n\n")
header("d", "threads", "baseline", "current", "speed-up")
for (d in c(64, 384)) {
  setup <- eval(bquote(function() {
    set.seed(8)
    list(x = Velmora::rvmf(2000, c(1, numeric(.(d) - 1)), 4 * .(d)))
  }))
  search <- function(ns, data, threads) suppressWarnings(ns$vmf_bw_lcv(data$x, threads = threads))
  for (threads in unique(c(1L, all_threads))) {
    t <- compare(builds[c("baseline", "current")], search, setup, threads)
    row(d, threads, sprintf("%.2f s", t[1]), sprintf("%.2f s", t[2]), sprintf("%.1f x", t[1] / t[2]))
  }
}
cat("\n")

# Item 2: threads ----------------------------------------------------------------
cat(sprintf("## Thread sweep (item 2), current build: leave-one-out n = %s, scoring %s x %s in 4 groups, S^2\n\n",
            if (quick) "20,000" else "40,000", if (quick) "10,000" else "20,000",
            if (quick) "10,000" else "20,000"))
header("threads", "leave-one-out speed-up", "efficiency", "scoring speed-up", "efficiency")
big <- if (quick) 20000 else 40000
sc <- if (quick) 10000 else 20000
setup_loo <- eval(bquote(function() {
  set.seed(4); x <- matrix(stats::rnorm(3 * .(big)), 3); list(x = sweep(x, 2, sqrt(colSums(x^2)), "/"), c = 25)
}))
setup_sc <- eval(bquote(function() {
  set.seed(5); x <- matrix(stats::rnorm(3 * .(sc)), 3); x <- sweep(x, 2, sqrt(colSums(x^2)), "/")
  list(x = x, y = x, c = 25, ina = rep(1:4, length.out = .(sc)))
}))
one <- list(current = builds$current)
t1_loo <- compare(one, loo_work, setup_loo, 1L)
t1_sc <- compare(one, score_work, setup_sc, 1L)
for (threads in unique(c(2L, 4L, 8L, all_threads))) {
  if (threads > all_threads) next
  tl <- compare(one, loo_work, setup_loo, threads)
  ts <- compare(one, score_work, setup_sc, threads)
  row(threads, sprintf("%.2f", t1_loo / tl), sprintf("%.0f %%", 100 * t1_loo / tl / threads),
      sprintf("%.2f", t1_sc / ts), sprintf("%.0f %%", 100 * t1_sc / ts / threads))
}
cat("\n")

# Items 3 and 5: narrow kernels and small problems ---------------------------
cat("## Small problems on the default team (item 5), current build\n\n")
header("work", "1 thread", sprintf("default team (%d)", all_threads), "default / 1 thread")
small <- function(ns, data, threads) {
  for (i in seq_len(data$repeat_count)) ns$vm_kernel_cpp(data$x, 25, 1, threads)
}
for (n in c(20, 100, 1000, 5000)) {
  setup <- eval(bquote(function() {
    set.seed(6); x <- matrix(stats::rnorm(3 * .(n)), 3)
    list(x = sweep(x, 2, sqrt(colSums(x^2)), "/"), repeat_count = max(1, round(2e6 / .(n)^2)))
  }))
  t1 <- compare(one, small, setup, 1L)
  tt <- compare(one, small, setup, all_threads)
  count <- setup()$repeat_count
  row(sprintf("leave-one-out, n = %d", n), ns(t1 / count), ns(tt / count), f2(tt / t1))
}
select30 <- function(ns, data, threads) for (i in 1:20) ns$vm_bw_lcv(data$theta, threads = threads)
setup30 <- function() { set.seed(7); list(theta = stats::rnorm(30, 1, 0.5)) }
t1 <- compare(one, select30, setup30, 1L)
tt <- compare(one, select30, setup30, all_threads)
row("vm_bw_lcv(), n = 30", sprintf("%.2f ms", t1 / 20 * 1e3), sprintf("%.2f ms", tt / 20 * 1e3), f2(tt / t1))
cat("\n")

cat("## Narrow kernels (item 3), current build: leave-one-out on uniform S^2 data, n = 20,000\n\n")
header("h", "time", "ns a pair")
for (h in c(0.2, 0.049)) {
  setup <- eval(bquote(function() {
    set.seed(3); x <- matrix(stats::rnorm(3 * 20000), 3)
    list(x = sweep(x, 2, sqrt(colSums(x^2)), "/"), c = 1 / (.(h) * .(h)))
  }))
  t <- compare(one, loo_work, setup, 1L)
  row(h, sprintf("%.2f s", t), ns(t / (20000 * 19999 / 2)))
}
