# Narrow kernels in many dimensions, where exp's results are subnormal: the
# cost of one exp on such arguments, and of a leave-one-out pair at
# d = 384 with c = 192 (no subnormal results) and c = 768 (about a quarter
# of the arguments in (-745.2, -708.4), most of the rest below), in a
# baseline build and the current one, alternating, each run in a fresh R
# process. Prints markdown; `make bench` appends it to bench/RESULTS.md.
#   Rscript bench/subnormal.R --before=path/to/baseline/library [--quick]
suppressPackageStartupMessages(library(callr))

args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
before_lib <- sub("^--before=", "", grep("^--before=", args, value = TRUE))
if (!length(before_lib)) stop("give the baseline library with --before=")
here <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file)) dirname(normalizePath(file)) else "bench"
})
after_lib <- dirname(find.package("Velmora"))
reps <- if (quick) 3 else 7

source(file.path(here, "common.R"))
# The bare exp calls, compiled once here (the vector exp from the sources).
compile_exp_bounds(here)

ns <- function(s) sprintf("%.2f ns", s * 1e9)

builds <- list(
  baseline = list(lib = before_lib, env = character()),
  current = list(lib = after_lib, env = character()),
  current_avx2 = list(lib = after_lib, env = c(VELMORA_VECTOR = "avx2")),
  scalar_exp = list(lib = after_lib, env = c(VELMORA_EXP = "scalar")))

# `work(ns, data)` timed in a fresh process on `build` after a warm-up: the
# fastest of three runs (on a shared machine the others' load only ever
# adds time); returns the seconds and the result.
timed <- function(build, work, setup) {
  callr::r(function(lib, work, setup) {
    library(Velmora, lib.loc = lib)
    ns <- asNamespace("Velmora")
    data <- setup()
    value <- work(ns, data)
    seconds <- Inf
    for (k in 1:3) {
      start <- bench::hires_time()
      work(ns, data)
      seconds <- min(seconds, as.numeric(bench::hires_time() - start))
    }
    list(seconds = seconds, value = value)
  }, list(lib = build$lib, work = work, setup = setup),
  env = c(callr::rcmd_safe_env(), build$env))
}

# Medians over alternating runs of the builds, and each build's result.
compare <- function(builds, work, setup) {
  times <- matrix(NA_real_, reps, length(builds))
  values <- vector("list", length(builds))
  for (r in seq_len(reps)) {
    for (b in seq_along(builds)) {
      got <- timed(builds[[b]], work, setup)
      times[r, b] <- got$seconds
      values[[b]] <- got$value
    }
  }
  list(seconds = apply(times, 2, stats::median), values = stats::setNames(values, names(builds)))
}

cat("\n# Subnormal results of exp: narrow kernels in many dimensions\n\n")
cat(sprintf(paste0("Machine: %d processors (%s), %s. Vector exp in use: %s. Builds: **baseline** ",
                   "(%s), **current** and **current, AVX2** (VELMORA_VECTOR=avx2); medians of %d alternating ",
                   "fresh R processes, each the fastest of 3 runs; one thread. Load average at the start: %s.\n\n"),
            parallel::detectCores(), trimws(system("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2",
                                                  intern = TRUE)),
            R.version.string, vector_exp_version(), Sys.getenv("VELMORA_BASELINE", "the --before library"),
            reps, paste(scan("/proc/loadavg", what = "", n = 3, quiet = TRUE), collapse = " ")))

# One exp a pair: n points a of one coordinate against copies of the point
# 1, at concentration 1, give the arguments a - 1 themselves.
cat("## One exp\n\n")
cat("Arguments uniform over the range; **bare** is a loop of independent calls",
    "(the C library's `std::exp`, and the package's vector exp built from the current",
    "sources); **in a pass** is a cross pass of 65,536 points in one dimension against",
    "64 copies of one point (one exp a pair), per pair.\n\n")
header("arguments", "bare std::exp", "bare vector exp", "in a pass: baseline", "in a pass: current",
       "in a pass: current, AVX2", "speed-up")
ranges <- list(regular = c(-200, -180), subnormal = c(-745.2, -708.4))
n_exp <- 2^20
for (name in names(ranges)) {
  range <- ranges[[name]]
  set.seed(11)
  a <- stats::runif(n_exp, range[1], range[2])
  bare_scalar <- stats::median(replicate(5, scalar_exp_per_call(a, 10)))
  bare_vector <- stats::median(replicate(5, vector_exp_per_call(a, 10)))
  setup <- eval(bquote(function() {
    set.seed(11)
    list(a = matrix(1 + stats::runif(2^16, .(range[1]), .(range[2])), 1), b = matrix(1, 1, 64))
  }))
  # the cross sums: tile_sums_cpp() in this build, cross_kernel_cpp() before
  work <- function(ns, data) {
    if (exists("tile_sums_cpp", ns)) {
      r <- ns$tile_sums_cpp(data$a, data$b, "kernel", 1, NULL, NULL, 1L)
      list(rows = as.vector(r$rows), cols = as.vector(r$cols))
    } else {
      ns$cross_kernel_cpp(data$a, data$b, 1, 1L)
    }
  }
  got <- compare(builds[c("baseline", "current", "current_avx2")], work, setup)
  if (!identical(got$values$baseline, got$values$current) ||
      !identical(got$values$baseline, got$values$current_avx2)) {
    stop("the current exp differs from the C library's on the ", name, " range")
  }
  calls <- 2^16 * 64
  row(sprintf("%s (%g, %g)", name, range[1], range[2]), ns(bare_scalar), ns(bare_vector),
      ns(got$seconds[1] / calls), ns(got$seconds[2] / calls), ns(got$seconds[3] / calls),
      sprintf("%.1f x", got$seconds[1] / got$seconds[2]))
}
cat("\n")

# Leave-one-out pairs at d = 384.
n <- if (quick) 1000 else 2000
cat(sprintf("## Leave-one-out pairs, d = 384, n = %d, uniform data\n\n", n))
cat("Every result is compared bit for bit with the baseline's and with the current build's",
    "under VELMORA_EXP=scalar (the C library's exp for every argument).\n\n")
header("c", "exp arguments in (-745.2, -708.4)", "baseline ns a pair", "current ns a pair",
       "current, AVX2, ns a pair", "same bits")
per_pair <- list()
for (conc in c(192, 768)) {
  setup <- eval(bquote(function() {
    set.seed(2)
    x <- matrix(stats::rnorm(384 * .(n)), 384)
    list(x = sweep(x, 2, sqrt(colSums(x^2)), "/"), c = .(conc))
  }))
  x <- setup()$x
  g <- crossprod(x[, 1:400])
  arg <- (g[upper.tri(g)] - 1) * conc
  work <- function(ns, data) ns$vm_kernel_cpp(data$x, data$c, 1, 1L)
  got <- compare(builds, work, setup)
  same <- identical(got$values$current, got$values$baseline) &&
    identical(got$values$current, got$values$current_avx2) &&
    identical(got$values$current, got$values$scalar_exp)
  pairs <- n * (n - 1) / 2
  per_pair[[as.character(conc)]] <- got$seconds[1:3] / pairs
  row(conc, sprintf("%.0f %%", 100 * mean(arg > -745.2 & arg < -708.4)),
      ns(got$seconds[1] / pairs), ns(got$seconds[2] / pairs), ns(got$seconds[3] / pairs),
      if (same) "yes" else "NO")
}
ratio <- per_pair[["768"]] / per_pair[["192"]]
cat(sprintf(paste("\nA pair at c = 768 costs %.2f x one at c = 192 in the baseline, %.2f x in the",
                  "current build and %.2f x in the current build held to AVX2.\n"),
            ratio[1], ratio[2], ratio[3]))
