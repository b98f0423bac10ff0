# The bandwidth search against the passes it is made of: vmf_bw_lcv() at
# n = 100,000 and vmf_bw_lscv() at n = 50,000 on all threads, each beside
# one pass of its kind over the same data, measured in one run; with
# --before=LIB the same for the build installed in LIB (in a process of its
# own, alternating with this build's). With --scale, the search at
# n = 1,000,000 instead, run once (about half an hour on a busy machine).
# Prints markdown: `make bench` appends the first to bench/RESULTS.md,
# `make bench-scale` the second to bench/SCALE.md.
#   Rscript bench/search.R [--quick] [--before=LIB] [--scale]
suppressPackageStartupMessages(library(Velmora))
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
scale <- "--scale" %in% args
before_lib <- sub("^--before=", "", grep("^--before=", args, value = TRUE))
# --child=FILE: measure here and save the figures to FILE (used for --before)
child <- sub("^--child=", "", grep("^--child=", args, value = TRUE))
threads <- parallel::detectCores()
lcv_n <- if (scale) 1e6 else if (quick) 2e4 else 1e5
lscv_n <- if (quick) 1e4 else 5e4

points_on_s2 <- function(n, seed) {
  set.seed(seed)
  rbind(rvmf(n %/% 2, c(0, 0, 1), 4), rvmf(n - n %/% 2, c(1, 0, 0), 12))
}

# The passes over all n points that `expr` makes, each with its kind, its
# concentration and its seconds (leave-one-out sums of n columns).
timed_passes <- function(n, expr) {
  ns <- asNamespace("Velmora")
  log <- new.env()
  log$rows <- list()
  suppressMessages(trace("loo_sums", where = ns, print = FALSE,
    tracer = function() {
      frame <- parent.frame()
      frame$.bench_start <- proc.time()[["elapsed"]]
    },
    exit = function() {
      frame <- parent.frame()
      if (ncol(frame$x) == n) {
        # builds before the moments pass name a pass by `square` alone
        kind <- frame$kind
        if (is.null(kind)) kind <- if (isTRUE(frame$square)) "square" else "kernel"
        log$rows[[length(log$rows) + 1L]] <- data.frame(
          kind = kind, concentration = frame$concentration,
          seconds = proc.time()[["elapsed"]] - frame$.bench_start)
      }
    }))
  on.exit(suppressMessages(untrace("loo_sums", where = ns)))
  elapsed <- system.time(value <- force(expr))[["elapsed"]]
  list(value = value, seconds = elapsed, passes = do.call(rbind, log$rows))
}

seconds_of <- function(f) system.time(f())[["elapsed"]]

# One build's figures: the searches, and beside each, one pass of its kind
# at the selected value (the likelihood: vmf_loo(); least squares: the
# square and kernel passes of one evaluation), before and after it.
measure <- function() {
  x <- points_on_s2(lcv_n, 7)
  pass_before <- seconds_of(function() vmf_loo(x, 0.07, threads = threads))
  lcv <- timed_passes(lcv_n, vmf_bw_lcv(x, threads = threads))
  h <- lcv$value$bw
  pass_after <- seconds_of(function() vmf_loo(x, h, threads = threads))
  out <- list(lcv = list(seconds = lcv$seconds, passes = lcv$passes, bw = h,
                         pass = mean(c(pass_before, pass_after)), n = lcv_n))
  if (!scale) {
    y <- points_on_s2(lscv_n, 8)
    ns <- asNamespace("Velmora")
    evaluation <- function(h) {
      seconds_of(function() ns$lscv_parts(t(y), 1 / (h * h), threads))
    }
    eval_before <- evaluation(0.07)
    lscv <- timed_passes(lscv_n, vmf_bw_lscv(y, threads = threads))
    eval_after <- evaluation(lscv$value$bw)
    out$lscv <- list(seconds = lscv$seconds, passes = lscv$passes, bw = lscv$value$bw,
                     evaluation = mean(c(eval_before, eval_after)), n = lscv_n)
  }
  out$load <- tryCatch(as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1]),
                       error = function(e) NA_real_)
  out$version <- as.character(utils::packageVersion("Velmora"))
  out
}

if (length(child)) {
  saveRDS(measure(), child)
  quit(save = "no")
}

# The build in `lib`, measured in a process of its own.
measure_in <- function(lib) {
  file <- tempfile(fileext = ".rds")
  script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(script, paste0("--child=", file), if (quick) "--quick", if (scale) "--scale"),
                    env = paste0("R_LIBS=", lib))
  if (status != 0) stop("the build in ", lib, " could not be measured")
  readRDS(file)
}

fmt_time <- function(s) {
  ifelse(s >= 3600, sprintf("%.1f h", s / 3600), ifelse(s >= 60, sprintf("%.1f min", s / 60),
                                                     sprintf("%.2f s", s)))
}
fmt_n <- function(n) format(n, big.mark = ",", scientific = FALSE)
row <- function(...) cat("|", paste(c(...), collapse = " | "), "|\n")
header <- function(...) {
  row(c(...))
  row(rep("---", length(c(...))))
}
load_now <- function() {
  tryCatch(readLines("/proc/loadavg")[1], error = function(e) "unknown")
}
pass_counts <- function(p) {
  if (is.null(p)) return("0")
  counts <- table(factor(p$kind, c("kernel", "moments", "square")))
  counts <- counts[counts > 0]
  paste0(sum(counts), " (", paste(counts, names(counts), collapse = ", "), ")")
}

load_start <- load_now()
builds <- list()
if (length(before_lib)) builds$before <- measure_in(before_lib)
builds$after <- measure()
if (length(before_lib)) builds$before_again <- measure_in(before_lib)
builds$after_again <- if (scale) NULL else measure()
builds <- Filter(Negate(is.null), builds)
label <- c(before = "before", before_again = "before (again)", after = "after",
           after_again = "after (again)")

if (!scale) {
  cat("# The bandwidth search against its passes\n\n")
  cat(sprintf(paste("Machine: %d processors, %s; %s. Load average (1, 5, 15 min) at the start:",
                    "%s. Data on S^2: half von Mises-Fisher with kappa = 4 about (0, 0, 1), half",
                    "with kappa = 12 about (1, 0, 0), as in bench/scale.R. Each build is measured",
                    "twice, the runs alternating; every ratio is to the pass measured in the same",
                    "run.\n\n"),
              threads, R.version.string, format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
              load_start))
  # one row per build: a search beside its pass
  search_table <- function(title, part, n, pass_name, ratio_name, pass_field) {
    cat(sprintf("## %s, n = %s, %d threads\n\n", title, fmt_n(n), threads))
    header("build", "search", "passes over all the points", pass_name, ratio_name, "selected h",
           "load")
    for (b in names(builds)) {
      r <- builds[[b]][[part]]
      row(label[[b]], fmt_time(r$seconds), pass_counts(r$passes), fmt_time(r[[pass_field]]),
          sprintf("%.2f", r$seconds / r[[pass_field]]), signif(r$bw, 7), builds[[b]]$load)
    }
    cat("\n")
  }
  search_table("vmf_bw_lcv()", "lcv", lcv_n, "one vmf_loo() pass", "search / pass", "pass")
  search_table("vmf_bw_lscv()", "lscv", lscv_n, "one evaluation (square + kernel)",
               "search / evaluation", "evaluation")
  cat(sprintf("## A pass inside the search, per pair (vmf_bw_lcv(), n = %s)\n\n", fmt_n(lcv_n)))
  cat("Each pass of the search over all the points, timed on its own, against the one",
      "vmf_loo() pass of the same run.\n\n")
  header("build", "pass", "concentrations", "ns a pair", "/ vmf_loo() pass")
  pairs <- lcv_n * (lcv_n - 1) / 2
  for (b in names(builds)) {
    r <- builds[[b]]$lcv
    for (kind in unique(r$passes$kind)) {
      p <- r$passes[r$passes$kind == kind, ]
      row(label[[b]], kind, paste(signif(range(p$concentration), 3), collapse = " to "),
          sprintf("%.3f", mean(p$seconds) / pairs * 1e9),
          sprintf("%.2f", mean(p$seconds) / r$pass))
    }
    row(label[[b]], "vmf_loo()", "", sprintf("%.3f", r$pass / pairs * 1e9), "1.00")
  }
  cat("\n")
} else {
  r <- builds$after$lcv
  cat(sprintf("## The bandwidth search at n = %s (vmf_bw_lcv(), %d threads), run once\n\n",
              fmt_n(lcv_n), threads))
  cat(sprintf(paste("Machine: %d processors, %s; %s. Load average (1, 5, 15 min) at the start:",
                    "%s, at the end: %s. The pass is one vmf_loo() over the same data, the mean",
                    "of one before and one after the search.\n\n"),
              threads, R.version.string, format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
              load_start, load_now()))
  header("n", "search", "passes over all the points", "one vmf_loo() pass", "search / pass",
         "selected h")
  row(fmt_n(lcv_n), fmt_time(r$seconds), pass_counts(r$passes), fmt_time(r$pass),
      sprintf("%.2f", r$seconds / r$pass), signif(r$bw, 7))
  cat("\n")
  header("pass", "concentration", "time")
  for (i in seq_len(nrow(r$passes))) {
    row(r$passes$kind[i], signif(r$passes$concentration[i], 7), fmt_time(r$passes$seconds[i]))
  }
  cat("\n")
}
