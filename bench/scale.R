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
sections <- if (length(sections)) as.integer(strsplit(sections, ",")[[1]]) else 1:5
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
have_future <- requireNamespace("future", quietly = TRUE) &&
  requireNamespace("future.apply", quietly = TRUE)
ratios <- c(cluster = 1)
if (have_future && run_section(3)) {
  cat(sprintf("## 3. The same cores split between future workers (n = %s, one pass)\n\n",
              fmt_n(future_n)))
  x <- points_on_s2(future_n, 11)
  single <- once(function() ref <<- vmf_loo(x, h, threads = all_threads))
  header("how", "workers x threads", "time", "throughput / single process", "max relative difference")
  row("single process", paste(1, "x", all_threads), fmt_time(single$time), "1.00", "0")
  plans <- list(
    multisession = function() future::plan(future::multisession, workers = all_threads),
    cluster = function() future::plan(future::cluster, workers = rep("localhost", all_threads)))
  for (name in names(plans)) {
    plans[[name]]()
    invisible(future.apply::future_lapply(seq_len(all_threads), function(i) i))   # workers up
    r <- once(function() got <<- vmf_loo(x, h))
    future::plan(future::sequential)
    ratios[name] <- single$time / r$time
    row(paste0("plan(", name, ")"), paste(all_threads, "x 1"), fmt_time(r$time),
        sprintf("%.2f", single$time / r$time), sprintf("%.1e", max(abs(got / ref - 1))))
  }
  cat("\n")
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
