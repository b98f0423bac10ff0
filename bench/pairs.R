# What an exact pass costs a pair against the cost of its exp, this build
# beside a baseline build in one run: the circle and S^2 on one thread
# (leave-one-out sums and scoring, against the C library's exp and the
# package's vector exp of each build on the same arguments, and the
# remainder, the loop around the exp), the team's efficiency against a
# dynamic-schedule loop of independent work measured in the same run, and
# vmf_loo() at d = 384 against its bare routine. Each time is the best of
# `reps` alternating runs, each run in a fresh R process (the machine is
# shared: the best is the run least disturbed). Prints markdown; `make
# bench` appends it to bench/RESULTS.md.
#   Rscript bench/pairs.R --before=path/to/baseline/library [--quick]
suppressPackageStartupMessages(library(callr))
file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
here <- if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg))) else "bench"
source(file.path(here, "common.R"))
opts <- bench_options(commandArgs(trailingOnly = TRUE))
quick <- opts$quick
reps <- if (quick) 3 else 5
all_threads <- parallel::detectCores()

# The bounds from this build's sources, and the vector exp of the baseline's
# (the installed baseline keeps its sources only where `make bench` built it).
compile_exp_bounds(here)
before_src <- Sys.getenv("VELMORA_BASELINE_SRC", "")
before_bounds <- new.env()
if (nzchar(before_src)) compile_exp_bounds(here, file.path(before_src, "src"), before_bounds)

ns_text <- function(s) sprintf("%.2f ns", s * 1e9)
f2 <- function(x) sprintf("%.2f", x)
load_now <- function() paste(scan("/proc/loadavg", "", n = 3, quiet = TRUE), collapse = " ")
best_bound <- function(fn, a) min(replicate(25, fn(a, max(1, round(1e6 / length(a))))))

builds <- list(
  baseline = list(lib = opts$before_lib, env = character()),
  current = list(lib = opts$after_lib, env = character()),
  current_avx2 = list(lib = opts$after_lib, env = c(VELMORA_VECTOR = "avx2")),
  current_scalar = list(lib = opts$after_lib, env = c(VELMORA_EXP = "scalar")))

unit_columns <- function(d, n, seed) {
  set.seed(seed)
  x <- matrix(stats::rnorm(d * n), d)
  sweep(x, 2, sqrt(colSums(x^2)), "/")
}
loo_work <- function(ns, data, threads) ns$vm_kernel_cpp(data$x, data$c, 1, threads)
# the scores as predict() forms them (R's kda_scores(): every class in one
# compiled pass in this build, a rows pass per class in earlier ones), run
# in a fresh process, where only the package's namespace is at hand
score_work <- function(ns, data, threads) {
  ns$kda_scores(data$y, data$x, data$ina, rep(data$c, 4), numeric(4), threads)
}

cat("\n# Exact passes against the cost of their exp\n\n")
cat(sprintf(paste0("Machine: %d processors (%s), %s; %s UTC. Load average (1, 5, 15 min) at the ",
                   "start: %s. Builds: **baseline** (%s) and **current**, also held to AVX2 ",
                   "(VELMORA_VECTOR=avx2) and to the C library's exp (VELMORA_EXP=scalar). ",
                   "Each time is the best of %d alternating runs, each in a fresh R process, of several calls each.\n\n"),
            all_threads, trimws(system("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2",
                                       intern = TRUE)),
            R.version.string, format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC"), load_now(),
            Sys.getenv("VELMORA_BASELINE", "the --before library"), reps))

# One thread ------------------------------------------------------------------
cat("## One thread: a pair against its exp (c = 25)\n\n")
cat("The **scalar exp bound** is the time of as many bare calls of the C library's `exp`",
    "as the pass has pairs, on the pass's own arguments (c (g - 1) over random pairs of",
    "the data; independent calls); the **vector exp bound** that of the package's vector",
    "exp on them, in blocks of 16 summed in lanes (current sources; the baseline's in",
    "brackets where its sources are at hand). The **loop** is the rest of a pair's time:",
    "the pass less its exp.\n\n")
header("work", "pairs", "baseline ns a pair", "current ns a pair", "current, AVX2",
       "current, scalar exp", "current / scalar exp bound", "current / vector exp bound",
       "loop, baseline", "loop, current")
n <- if (quick) 4000 else 6000
m <- if (quick) 1000 else 2000
components <- list()
for (d in c(2, 3)) {
  setup <- eval(bquote(function() {
    x <- (.(unit_columns))(.(d), .(n), 1)
    list(x = x, c = 25, y = x[, seq_len(.(m))], ina = rep(1:4, length.out = .(n)))
  }))
  x <- setup()$x
  set.seed(9)
  i <- sample(n, 2^16, TRUE)
  j <- sample(n, 2^16, TRUE)
  a <- (colSums(x[, i, drop = FALSE] * x[, j, drop = FALSE]) - 1) * 25
  # the bounds as the passes' times: the best of several measurements,
  # taken before and after each pass's runs (the least disturbed)
  bounds <- c(scalar = Inf, vector = Inf, before = Inf)
  measure_bounds <- function() {
    pmin(bounds, c(best_bound(scalar_exp_per_call, a), best_bound(vector_exp_per_call, a),
                   if (nzchar(before_src)) best_bound(before_bounds$vector_exp_per_call, a) else NA))
  }
  times <- list()
  for (what in c("leave-one-out", "scoring")) {
    pairs <- if (what == "leave-one-out") n * (n - 1) / 2 else m * n
    work <- if (what == "leave-one-out") loo_work else score_work
    bounds <- measure_bounds()
    times[[what]] <- compare(builds, work, setup, runs = reps, summary = min, repeats = 10) / pairs
    bounds <- measure_bounds()
  }
  scalar_bound <- bounds[["scalar"]]
  vector_bound <- bounds[["vector"]]
  before_vector <- bounds[["before"]]
  for (what in c("leave-one-out", "scoring")) {
    pairs <- if (what == "leave-one-out") n * (n - 1) / 2 else m * n
    t <- times[[what]]
    exp_before <- if (is.na(before_vector)) vector_bound else before_vector
    components[[length(components) + 1]] <- data.frame(
      d = d, what = what, before = t[1], after = t[2], exp_before = exp_before,
      exp_after = vector_bound, scalar = scalar_bound)
    row(sprintf("%s, %s, n = %s", what, if (d == 2) "circle" else "S^2",
                format(n, big.mark = ",")),
        format(pairs, big.mark = ","), ns_text(t[1]), ns_text(t[2]), ns_text(t[3]),
        ns_text(t[4]), f2(t[2] / scalar_bound),
        sprintf("%s (%s)", f2(t[2] / vector_bound), f2(t[2] / exp_before)),
        ns_text(t[1] - exp_before), ns_text(t[2] - vector_bound))
  }
  cat(sprintf("|  | bounds, %s | scalar exp %s | vector exp %s (baseline's %s) |  |  |  |  |  |  |\n",
              if (d == 2) "circle" else "S^2", ns_text(scalar_bound), ns_text(vector_bound),
              if (is.na(before_vector)) "not built" else ns_text(before_vector)))
}
in_registers <- apply(replicate(25, exp_in_registers(a, 16)), 1, min)
cat(sprintf(paste("\nThe vector exp's regular path alone, in registers, on the S^2 arguments:",
                  "%s a call with the table read as the replica reads it, %s with its reads",
                  "left out (the arithmetic alone); the calls through `exp_values()` above add",
                  "the copies and the call.\n\n"),
            ns_text(in_registers[1]), ns_text(in_registers[2])))

# The team ------------------------------------------------------------------------
cat(sprintf("## %d threads against a dynamic-schedule ceiling, S^2, c = 25\n\n", all_threads))
cat("Efficiency is the one-thread time over", all_threads, "times the team's. The",
    "**ceiling** is a loop of independent chunks of the vector exp (no shared data) on",
    "OpenMP's dynamic schedule, as many chunks as the pass and about its one-thread time,",
    "timed on one thread and on the team just before each pass's pair of runs: its",
    "efficiency is the most this machine, as loaded then, gave any team. Best of",
    reps, "runs each.\n\n")
header("work", "build", "1 thread", sprintf("%d threads", all_threads), "efficiency",
       "ceiling's efficiency", "/ ceiling", "load")
big <- if (quick) 20000 else 40000
sc <- if (quick) 10000 else 20000
team_cases <- list(
  list(what = "leave-one-out", n = big, pairs = big * (big - 1) / 2, chunks = ceiling(big / 16),
       work = loo_work, setup = eval(bquote(function() {
         list(x = (.(unit_columns))(3, .(big), 4), c = 25)
       }))),
  list(what = "scoring", n = sc, pairs = sc * sc, chunks = ceiling(sc / 16), work = score_work,
       setup = eval(bquote(function() {
         x <- (.(unit_columns))(3, .(sc), 5)
         list(x = x, y = x, c = 25, ina = rep(1:4, length.out = .(sc)))
       }))))
for (case in team_cases) {
  for (b in c("baseline", "current")) {
    one <- builds[b]
    t1 <- compare(one, case$work, case$setup, 1L, runs = reps, summary = min, repeats = 2)
    tp <- compare(one, case$work, case$setup, all_threads, runs = reps, summary = min,
                  repeats = 7)
    # the ceiling's chunks: the pass's one-thread time spread over its chunks
    blocks <- max(1L, round(t1 / case$chunks / (16 * best_bound(vector_exp_per_call, a))))
    c1 <- min(replicate(2 * reps, dynamic_ceiling(case$chunks, blocks, 1L)))
    cp <- min(replicate(7 * reps, dynamic_ceiling(case$chunks, blocks, all_threads)))
    eff <- t1 / (all_threads * tp)
    ceiling_eff <- c1 / (all_threads * cp)
    row(sprintf("%s, n = %s", case$what, format(case$n, big.mark = ",")), b,
        sprintf("%.2f s", t1), sprintf("%.3f s", tp), f2(eff), f2(ceiling_eff),
        f2(eff / ceiling_eff), load_now())
  }
}
cat("\n")

# d = 384 -----------------------------------------------------------------------------
cat("## vmf_loo() at d = 384, n = 3,000, one thread, against its bare routine\n\n")
cat("The bare routine is the pass vmf_loo() makes (`tile_sums_cpp()` on the transposed,",
    "checked data); vmf_loo() adds the checks of its arguments, the conversion to columns",
    "and the densities from the sums.\n\n")
header("build", "vmf_loo()", "bare routine", "vmf_loo() / bare")
setup384 <- function() {
  set.seed(11)
  x <- matrix(stats::rnorm(3000 * 384), 3000)
  x <- x / sqrt(rowSums(x^2))
  list(x = x, xt = t(x), h = 0.9)
}
loo384 <- function(ns, data, threads) Velmora::vmf_loo(data$x, data$h, threads = threads)
bare384 <- function(ns, data, threads) {
  ns$tile_sums_cpp(data$xt, NULL, "kernel", 1 / (data$h * data$h), NULL, NULL, threads)
}
for (b in c("baseline", "current")) {
  t <- c(compare(builds[b], loo384, setup384, 1L, runs = reps, summary = min, repeats = 5),
         compare(builds[b], bare384, setup384, 1L, runs = reps, summary = min, repeats = 5))
  row(b, sprintf("%.1f ms", 1e3 * t[1]), sprintf("%.1f ms", 1e3 * t[2]), f2(t[1] / t[2]))
}
cat(sprintf("\nLoad average at the end: %s.\n", load_now()))
