# Velmora at scale: leave-one-out passes and the bandwidth search on all
# threads, the same work on local future plans with the cores split between
# workers, the interrupt latency at a million points, and an extrapolation
# to 10^7 points on several machines. Prints markdown; `make bench` writes
# it to bench/SCALE.md.
#   Rscript bench/scale.R [--quick]
suppressPackageStartupMessages({
  library(Velmora)
  library(bench)
})
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
# --sections=1,3 runs only those sections (all by default)
sections <- sub("^--sections=", "", grep("^--sections=", args, value = TRUE))
sections <- if (length(sections)) as.integer(strsplit(sections, ",")[[1]]) else 1:7
# --before=LIB adds rows for the build installed in LIB to the memory table
before_lib <- sub("^--before=", "", grep("^--before=", args, value = TRUE))
run_section <- function(i) i %in% sections
all_threads <- parallel::detectCores()
sizes <- if (quick) c(2e4, 5e4, 1e5) else c(1e5, 3e5, 1e6)
future_n <- if (quick) 5e4 else 3e5
search_n <- sizes[1]
h <- 0.05

fmt_time <- function(s) {
  ifelse(s >= 3600, sprintf("%.1f h", s / 3600), ifelse(s >= 60, sprintf("%.1f min", s / 60),
                                                     sprintf("%.2f s", s)))
}
fmt_mem <- function(b) format(structure(b, class = "bench_bytes"))
row <- function(...) cat("|", paste(c(...), collapse = " | "), "|\n")
fmt_n <- function(n) format(n, big.mark = ",", scientific = FALSE)
header <- function(...) {
  row(c(...))
  row(rep("---", length(c(...))))
}
points_on_s2 <- function(n, seed) {
  set.seed(seed)
  rbind(rvmf(n %/% 2, c(0, 0, 1), 4), rvmf(n - n %/% 2, c(1, 0, 0), 12))
}
once <- function(f) {
  m <- bench::mark(f(), iterations = 1, check = FALSE, filter_gc = FALSE, memory = TRUE)
  list(time = as.numeric(m$median), mem = as.numeric(m$mem_alloc))
}

cat("# Velmora at scale\n\n")
cat(sprintf("Machine: %d processors (%s), %s, Velmora %s; %s.\n\n", all_threads, R.version$platform,
            R.version.string, packageVersion("Velmora"),
            format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC")))
cat("One run each (these are long); memory is what R allocated in total during the call",
    "(`bench::mark`'s `mem_alloc`: cumulative, mostly the copies of each tile's two blocks,",
    "of which only one tile's exist at a time); the compiled code adds one row of a block's",
    "length per thread.\n\n")

# 1. Leave-one-out passes ---------------------------------------------------------
per_pair <- NA_real_
passes <- 19L
if (run_section(1)) {
cat(sprintf("## 1. Leave-one-out densities on S^2 (h = %g), %d threads\n\n", h, all_threads))
header("n", "pairs", "time", "pairs per second", "memory")
per_pair <- NULL
for (n in sizes) {
  x <- points_on_s2(n, n)
  r <- once(function() vmf_loo(x, h, threads = all_threads))
  pairs <- n * (n - 1) / 2
  per_pair <- r$time / pairs
  row(fmt_n(n), sprintf("%.2e", pairs), fmt_time(r$time),
      sprintf("%.2e", pairs / r$time), fmt_mem(r$mem))
}
cat("\n")
}

# 2. The bandwidth search -----------------------------------------------------------
if (run_section(2)) {
cat(sprintf("## 2. Bandwidth search (vmf_bw_lcv, default interval and grid), %d threads\n\n",
            all_threads))
x <- points_on_s2(search_n, 7)
r <- once(function() sel <<- vmf_bw_lcv(x, threads = all_threads))
passes <- nrow(sel$curve)
header("n", "passes", "time", "memory", "selected h")
row(fmt_n(search_n), passes, fmt_time(r$time), fmt_mem(r$mem), signif(sel$bw, 5))
for (n in setdiff(sizes, search_n)) {
  row(fmt_n(n), passes, paste0(fmt_time(passes * per_pair * n * (n - 1) / 2),
                                               " (extrapolated)"), "–", "–")
}
cat("\nThe extrapolated rows take the measured pass time at the largest n times the",
    "number of passes.\n\n")
}

# 3. Local future plans -----------------------------------------------------------
have_future <- requireNamespace("future", quietly = TRUE)
ratios <- c(cluster = 1)
plan_workers <- 3L
if (have_future && run_section(3)) {
  cat(sprintf("## 3. The same cores split between %d future workers (n = %s, one pass)\n\n",
              plan_workers, fmt_n(future_n)))
  cat("Each worker runs its share of the processors (the default team); the passes run",
      "side by side in one run, each plan's workers started before its pass.\n\n")
  x <- points_on_s2(future_n, 11)
  plans <- list(
    multisession = function() future::plan(future::multisession, workers = plan_workers),
    cluster = function() future::plan(future::cluster, workers = rep("localhost", plan_workers)))
  share <- max(1L, all_threads %/% plan_workers)
  header("how", "workers x threads", "time", "throughput / single process", "max relative difference")
  for (round in 1:2) {
    single <- once(function() ref <<- vmf_loo(x, h, threads = all_threads))
    if (round == 1) row("single process", paste(1, "x", all_threads), fmt_time(single$time), "1.00", "0")
    for (name in names(plans)) {
      plans[[name]]()
      invisible(future::value(lapply(seq_len(plan_workers), function(i) future::future(i))))
      r <- once(function() got <<- vmf_loo(x, h))
      future::plan(future::sequential)
      ratios[name] <- single$time / r$time
      row(paste0("plan(", name, ")", if (round == 2) " (again)"), paste(plan_workers, "x", share),
          fmt_time(r$time), sprintf("%.2f", single$time / r$time),
          sprintf("%.1e", max(abs(got / ref - 1))))
    }
  }
  cat("\nEach plan's ratio is to the single process measured just before it in the same",
      "round.\n\n")
}

# 4. Interrupt latency --------------------------------------------------------------
if (run_section(4)) {
n_int <- max(sizes)
cat(sprintf("## 4. Ctrl-C during a leave-one-out pass over %s points\n\n", fmt_n(n_int)))
session <- callr::r_session$new()
invisible(session$run(function() library(Velmora)))
marker <- tempfile()
session$call(function(n, marker, threads) {
  set.seed(1)
  x <- rvmf(n, c(0, 0, 1), 2)
  file.create(marker)
  tryCatch({ vmf_loo(x, 0.05, threads = threads); "finished" }, interrupt = function(e) "interrupted")
}, list(n = n_int, marker = marker, threads = all_threads)) |> invisible()
while (!file.exists(marker)) Sys.sleep(0.05)
latencies <- numeric(0)
Sys.sleep(3)
sent <- Sys.time()
session$interrupt()
invisible(session$poll_process(120000))
result <- session$read()$result
latency <- as.numeric(difftime(Sys.time(), sent, units = "secs"))
invisible(session$close())
header("n", "threads", "signal sent after", "result", "prompt back after")
row(fmt_n(n_int), all_threads, "3 s", result, sprintf("%.2f s", latency))
cat("\n")
}

# 5. Extrapolation ------------------------------------------------------------------
if (run_section(5) && is.finite(per_pair)) {
cat("## 5. 10^7 points on k machines like this one, extrapolated\n\n")
cat(sprintf("From the measured cost per pair at n = %s (%.2e s on %d threads), assuming the",
            fmt_n(max(sizes)), per_pair, all_threads),
    "throughput ratio of the cluster plan above for the split between machines.\n\n")
ratio <- if (have_future) ratios[["cluster"]] else 1
header("machines", "one leave-one-out pass", "a bandwidth search")
pairs7 <- 1e7 * (1e7 - 1) / 2
for (k in c(1, 4, 16, 64)) {
  pass <- pairs7 * per_pair / (if (k == 1) 1 else k * ratio)
  row(k, fmt_time(pass), fmt_time(pass * passes))
}
}

# 6. Memory of a pass ---------------------------------------------------------------
# --mem-sizes=1e6,3e6 and --huge=1e7 (0: none) choose its passes
option_values <- function(name, default) {
  given <- sub(paste0("^--", name, "="), "", grep(paste0("^--", name, "="), args, value = TRUE))
  if (length(given)) as.numeric(strsplit(given, ",")[[1]]) else default
}
mem_sizes <- option_values("mem-sizes", if (quick) c(1e5, 3e5) else c(1e6, 3e6))
huge_n <- option_values("huge", if (quick) 1e6 else 1e7)
huge_minutes <- option_values("huge-minutes", if (quick) 0.5 else 3)
if (run_section(6)) {
cat("## 6. Memory of a leave-one-out pass on S^2, all threads\n\n")
cat("Each pass in a fresh R process: the data are made, the process's peak resident memory",
    "is reset (/proc/self/clear_refs), and VmHWM after the pass is its peak; the data are",
    "the n x 3 matrix of doubles.\n\n")
# The resident memory before a pass over n points and its peak during it,
# in a fresh R process with Velmora from `lib` ("" for the default).
pass_memory <- function(n, lib) {
  callr::r(function(n, lib, threads) {
    if (nzchar(lib)) library(Velmora, lib.loc = lib) else library(Velmora)
    status <- function(field) {
      line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
      as.numeric(gsub("[^0-9]", "", line)) * 1024
    }
    set.seed(n)
    x <- rbind(rvmf(n %/% 2, c(0, 0, 1), 4), rvmf(n - n %/% 2, c(1, 0, 0), 12))
    invisible(gc())
    cat("5", file = "/proc/self/clear_refs")
    before <- status("VmRSS")
    time <- system.time(vmf_loo(x, 0.05, threads = threads))[["elapsed"]]
    c(data = 8 * length(x), before = before, peak = status("VmHWM"), time = time)
  }, list(n = n, lib = lib, threads = all_threads))
}
header("build", "n", "data", "resident before", "peak during the pass", "peak - before", "time")
builds <- c(this = "", if (length(before_lib)) c(before = before_lib))
for (n in mem_sizes[mem_sizes > 0]) {
  for (build in names(builds)) {
    m <- pass_memory(n, builds[[build]])
    row(build, fmt_n(n), fmt_mem(m[["data"]]), fmt_mem(m[["before"]]), fmt_mem(m[["peak"]]),
        fmt_mem(m[["peak"]] - m[["before"]]), fmt_time(m[["time"]]))
  }
}
cat("\n")
}
if (run_section(6) && huge_n > 0) {
cat(sprintf("A pass over %s points, stopped with Ctrl-C after %g minutes: its resident memory",
            fmt_n(huge_n), huge_minutes), "every 15 seconds (ps), from the start of the pass.\n\n")
# The resident memory of a huge pass, sampled until it is interrupted.
huge_pass <- function(lib) {
  session <- callr::r_session$new()
  on.exit(session$close())
  invisible(session$run(function(lib) {
    if (nzchar(lib)) library(Velmora, lib.loc = lib) else library(Velmora)
  }, list(lib = lib)))
  marker <- tempfile()
  session$call(function(n, marker, threads) {
    set.seed(1)
    x <- rvmf(n, c(0, 0, 1), 2)
    invisible(gc())
    file.create(marker)
    tryCatch({ vmf_loo(x, 0.05, threads = threads); "finished" }, interrupt = function(e) "interrupted")
  }, list(n = huge_n, marker = marker, threads = all_threads))
  while (!file.exists(marker)) Sys.sleep(0.05)
  rss <- function() {
    as.numeric(system2("ps", c("-o", "rss=", "-p", session$get_pid()), stdout = TRUE)) * 1024
  }
  start <- Sys.time()
  seen <- data.frame(after = 0, rss = rss())
  while (as.numeric(difftime(Sys.time(), start, units = "mins")) < huge_minutes) {
    Sys.sleep(15)
    seen <- rbind(seen, data.frame(after = as.numeric(difftime(Sys.time(), start, units = "secs")),
                                   rss = rss()))
  }
  session$interrupt()
  invisible(session$poll_process(60000))
  list(seen = seen, result = session$read()$result)
}
runs <- lapply(builds, huge_pass)
header(c("seconds into the pass", paste("resident memory,", names(builds))))
for (i in seq_len(min(vapply(runs, function(r) nrow(r$seen), 0L)))) {
  row(sprintf("%.0f", runs[[1]]$seen$after[i]), vapply(runs, function(r) fmt_mem(r$seen$rss[i]), ""))
}
cat(sprintf("\nThe data are %s; the passes were %s.\n\n", fmt_mem(8 * 3 * huge_n),
            paste(vapply(runs, `[[`, "", "result"), collapse = ", ")))
}

# 7. A small search on the default team -----------------------------------------------
if (run_section(7)) {
cat("## 7. A bandwidth search on 30 angles: the default team against one thread\n\n")
set.seed(30)
theta <- c(stats::rnorm(15, 1, 0.4), stats::rnorm(15, 4, 0.5)) %% (2 * pi)
invisible(vm_bw_lcv(theta))
m <- bench::mark(default = vm_bw_lcv(theta), one = vm_bw_lcv(theta, threads = 1),
                 min_iterations = 200, check = FALSE, filter_gc = FALSE)
header("threads", "median", "ratio to threads = 1")
times <- stats::setNames(as.numeric(m$median), c("default", "one"))
row(sprintf("default (%d)", velmora_threads()), sprintf("%.2f ms", 1000 * times[["default"]]),
    sprintf("%.2f", times[["default"]] / times[["one"]]))
row("1", sprintf("%.2f ms", 1000 * times[["one"]]), "1.00")
cat("\n")
}
