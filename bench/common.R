# What the benchmark scripts share, sourced once `here` (the folder of the
# scripts) is known: markdown table rows, and the bare exp calls of
# exp_vector_bound.cpp compiled from the package's own sources.
row <- function(...) cat("|", paste(c(...), collapse = " | "), "|\n")
header <- function(...) {
  row(...)
  row(rep("---", length(c(...))))
}

# The options of a script that compares this build with a baseline:
# --before=LIB (required) and --quick.
bench_options <- function(args) {
  before <- sub("^--before=", "", grep("^--before=", args, value = TRUE))
  if (!length(before)) stop("give the baseline library with --before=")
  list(quick = "--quick" %in% args, before_lib = before,
       after_lib = dirname(find.package("Velmora")))
}

# `src`: the package sources whose vector exp the bounds build (another
# build's, to time its exp beside this one's), into `env`.
compile_exp_bounds <- function(here, src = file.path(here, "..", "src"), env = globalenv()) {
  # the bound's code also builds the package's vector exp, from its sources
  Sys.setenv(PKG_CPPFLAGS = paste0("-I", normalizePath(src)))
  # as the package is built: every multiply and add rounded on its own (the
  # vector exp fuses exactly where the C library does, and nowhere else);
  # OpenMP for the ceiling of a team's speed-up
  Sys.setenv(PKG_CXXFLAGS = "-ffp-contract=off -fopenmp", PKG_LIBS = "-fopenmp")
  Rcpp::sourceCpp(file.path(here, "exp_vector_bound.cpp"), env = env, cacheDir = tempfile())
}

# A timing of `work` (a function of the loaded package's namespace, the
# data from `setup` and `threads`) in a fresh R process on `lib`, with
# `env` set at load: the best of `repeats` calls (on a loaded machine, the
# call least disturbed).
timed <- function(lib, env, work, threads = 1L, setup, repeats = 1L) {
  callr::r(function(lib, work, threads, setup, repeats) {
    library(Velmora, lib.loc = lib)
    ns <- asNamespace("Velmora")
    data <- setup()
    work(ns, data, threads)   # warm-up: pages, the team
    min(vapply(seq_len(repeats), function(r) {
      start <- bench::hires_time()
      work(ns, data, threads)
      as.numeric(bench::hires_time() - start)
    }, 0))
  }, list(lib = lib, work = work, threads = threads, setup = setup, repeats = repeats),
  env = c(callr::rcmd_safe_env(), env))
}

# `summary` (the median, or the best on a loaded machine) over `runs`
# alternating runs of each build, in the order given.
compare <- function(builds, work, setup, threads = 1L, runs = reps, summary = stats::median,
                    repeats = 1L) {
  times <- matrix(NA_real_, runs, length(builds))
  for (r in seq_len(runs)) {
    for (b in seq_along(builds)) {
      times[r, b] <- timed(builds[[b]]$lib, builds[[b]]$env, work, threads, setup, repeats)
    }
  }
  apply(times, 2, summary)
}

# The class scores of new points as predict() forms them, through the
# package's own internal function (every class in one compiled pass; one
# rows pass per class in builds before that), so that a benchmark times
# what users run. `cons` holds each class's constant for the sums of
# exp(kappa (<y, x_j> - 1)).
predict_scores <- function(ns, ynew, x, ina, kappa, cons, threads) {
  ns$kda_scores(ynew, x, ina, kappa, cons, threads)
}
