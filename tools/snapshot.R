# An exactness snapshot: every registered routine's results, and those of
# the R functions that users call, on one build of Velmora, so that a speed
# change can be held to the bits of the build before it.
#
#   Rscript tools/snapshot.R --lib=path/to/library --out=snapshot.rds
#   Rscript tools/snapshot.R --compare before.rds after.rds
#
# The first form loads Velmora from the library given and records each
# result twice: on one thread (compared with identical()) and on three
# (compared to a relative 1e-13, since the threads' partial sums are added
# in another order). The vector versions are those the environment picks at
# load (VELMORA_VECTOR, VELMORA_EXP): take one snapshot per setting. The data
# hold a duplicated column, whose inner product with itself may round above
# 1, several concentrations (one whose smallest kernel values underflow),
# and counts that are not multiples of a lane group. The second form reports
# how many of the results differ and which; it exits with status 1 when any
# does.

args <- commandArgs(trailingOnly = TRUE)
value_of <- function(flag) sub(paste0("^--", flag, "="), "", grep(paste0("^--", flag, "="), args,
                                                                  value = TRUE))

compare_snapshots <- function(before_file, after_file) {
  before <- readRDS(before_file)
  after <- readRDS(after_file)
  keys <- union(names(before$results), names(after$results))
  differ <- character()
  for (key in keys) {
    a <- before$results[[key]]
    b <- after$results[[key]]
    same <- if (grepl("/threads=1$", key)) {
      identical(a, b)
    } else {
      isTRUE(all.equal(a, b, tolerance = 1e-13, scale = NULL)) ||
        isTRUE(all.equal(a, b, tolerance = 1e-13))
    }
    if (!same) differ <- c(differ, key)
  }
  cat(sprintf("before: %s (lanes %s, exp %s)\nafter:  %s (lanes %s, exp %s)\n",
              before$build, before$lanes, before$exp, after$build, after$lanes, after$exp))
  one <- grepl("/threads=1$", keys)
  cat(sprintf("one thread:    %d of %d results differ (identical())\n",
              sum(grepl("/threads=1$", differ)), sum(one)))
  cat(sprintf("three threads: %d of %d results differ (relative 1e-13)\n",
              sum(!grepl("/threads=1$", differ)), sum(!one)))
  if (length(differ)) {
    cat("differing:\n", paste0("  ", utils::head(differ, 50), "\n"), sep = "")
    quit(status = 1)
  }
}

# Unit vectors as the columns of a d x n matrix, from normal coordinates;
# column 17 repeats column 5, and column 30 is column 5 negated (the
# smallest kernel value).
unit_data <- function(d, n, seed) {
  set.seed(seed)
  z <- matrix(rnorm(d * n), d, n)
  z[, 1:(n %/% 2)] <- z[, 1:(n %/% 2)] + 2   # a cluster, so that sums vary in size
  x <- z / rep(sqrt(colSums(z * z)), each = d)
  x[, 17] <- x[, 5]
  x[, 30] <- -x[, 5]
  x
}

take_snapshot <- function(lib, out_file) {
  library(Velmora, lib.loc = lib)
  ns <- asNamespace("Velmora")
  facts <- ns$threading_cpp()
  results <- list()
  record <- function(key, expr) {
    results[[key]] <<- tryCatch(expr, error = function(e) {
      structure(conditionMessage(e), class = "snapshot_error")
    })
  }
  dims <- c(1L, 2L, 3L, 4L, 5L, 7L, 16L, 64L, 384L)
  for (threads in c(1L, 3L)) {
    tag <- function(...) paste0(..., "/threads=", threads)
    for (d in dims) {
      n <- if (d >= 64) 451L else 1203L
      x <- unit_data(d, n, 100 + d)
      y <- unit_data(d, 77L, 200 + d)
      concentrations <- c(0.5, 10, 333.3, 5000)
      for (c in concentrations) {
        record(tag("vm_kernel_cpp/d=", d, "/c=", c), ns$vm_kernel_cpp(x, c, 3, threads))
        record(tag("vmf_kernel_cpp/d=", d, "/c=", c),
               ns$vmf_kernel_cpp(x, 1 / sqrt(c), 0.7, threads))
        record(tag("tile_sums_cpp/kernel/diag/d=", d, "/c=", c),
               ns$tile_sums_cpp(x, NULL, "kernel", c, NULL, NULL, threads))
        record(tag("tile_sums_cpp/kernel/rect/d=", d, "/c=", c),
               ns$tile_sums_cpp(x, y, "kernel", c, seq_len(n) / 7, seq_len(77) / 3, threads))
        record(tag("tile_sums_cpp/moments/diag/d=", d, "/c=", c),
               ns$tile_sums_cpp(x, NULL, "moments", c, NULL, NULL, threads))
        record(tag("tile_sums_cpp/moments/rect/d=", d, "/c=", c),
               ns$tile_sums_cpp(x, y, "moments", c, NULL, NULL, threads))
        record(tag("kernel_rows_cpp/d=", d, "/c=", c), ns$kernel_rows_cpp(y, x, c, threads))
        for (moments in c(FALSE, TRUE)) {
          record(tag("log_kernel_rows_cpp/self/m=", moments, "/d=", d, "/c=", c),
                 ns$log_kernel_rows_cpp(x[, 1:60, drop = FALSE], x, 1:60, c, moments, threads))
          record(tag("log_kernel_rows_cpp/new/m=", moments, "/d=", d, "/c=", c),
                 ns$log_kernel_rows_cpp(y, x, integer(), c * 1e3, moments, threads))
        }
      }
      record(tag("tile_sums_cpp/many/diag/d=", d),
             ns$tile_sums_cpp(x, NULL, "kernel", concentrations, NULL, NULL, threads))
      record(tag("tile_sums_cpp/many/rect/d=", d),
             ns$tile_sums_cpp(x, y, "kernel", concentrations, NULL, NULL, threads))
      if (d >= 2) {
        record(tag("tile_sums_cpp/square/diag/d=", d),
               ns$tile_sums_cpp(x, NULL, "square", 12, NULL, NULL, threads))
        record(tag("tile_sums_cpp/square/rect/d=", d),
               ns$tile_sums_cpp(x, y, "square", 12, NULL, NULL, threads))
      }
      labels <- rep_len(c(1L, 2L, 3L), n)
      record(tag("kernel_da_cpp/d=", d),
             ns$kernel_da_cpp(y, x, labels, c(4, 40, 400), c(0.1, -0.2, 0.3), threads))
      record(tag("kernel_da_cpp/far/d=", d),
             ns$kernel_da_cpp(y, x, labels, c(800, 1e4, 3e5), c(0, 0, 0), threads))

      # the R functions (one observation per row)
      if (d >= 2) {
        xr <- t(x)
        for (h in c(0.05, 0.3, 1)) {
          record(tag("vmf_loo/d=", d, "/h=", h), vmf_loo(xr, h, threads = threads))
          record(tag("vmf_loo/log/d=", d, "/h=", h), vmf_loo(xr, h, log = TRUE, threads = threads))
          record(tag("vmf_kde/d=", d, "/h=", h), vmf_kde(xr, h, at = t(y), threads = threads))
        }
        groups <- rep_len(c("a", "b"), n)
        fit <- vmf_kda(xr, groups, h = c(0.2, 0.4), threads = threads)
        record(tag("predict.vmf_kda/score/d=", d),
               predict(fit, t(y), type = "score", threads = threads))
        record(tag("predict.vmf_kda/class/d=", d), predict(fit, t(y), threads = threads))
      }
      if (d %in% c(3L, 16L)) {
        record(tag("vmf_bw_lcv/d=", d), unclass(vmf_bw_lcv(t(x), threads = threads))[
          c("h", "criterion")])
        record(tag("vmf_bw_lscv/d=", d), unclass(vmf_bw_lscv(t(x), threads = threads))[
          c("h", "criterion")])
      }
    }
    set.seed(7)
    theta <- c(runif(300, 0, 2 * pi), rnorm(200, 1, 0.3))
    theta[20] <- theta[3]
    for (kappa in c(0.5, 8, 200, 4e4)) {
      record(tag("vm_loo/kappa=", kappa), vm_loo(theta, kappa, threads = threads))
      record(tag("vm_loo/log/kappa=", kappa), vm_loo(theta, kappa, log = TRUE, threads = threads))
      record(tag("vm_kde/kappa=", kappa),
             vm_kde(theta, kappa, at = seq(0, 6, by = 0.01), threads = threads))
    }
    fit <- vm_kda(theta, rep_len(c("a", "b", "c"), length(theta)), kappa = c(3, 30, 300),
                  threads = threads)
    record(tag("predict.vm_kda/score"), predict(fit, seq(0, 6, by = 0.05), type = "score",
                                                threads = threads))
    record(tag("vm_bw_lcv"), unclass(vm_bw_lcv(theta, threads = threads))[c("kappa",
                                                                              "criterion")])
    record(tag("vm_bw_lscv"), unclass(vm_bw_lscv(theta, threads = threads))[c("kappa",
                                                                                "criterion")])
  }
  saveRDS(list(build = lib, lanes = facts$lanes, exp = facts$exp, results = results), out_file)
  cat(sprintf("%d results from %s (lanes %s, exp %s) in %s\n", length(results), lib,
              facts$lanes, facts$exp, out_file))
}

if ("--compare" %in% args) {
  files <- setdiff(args, "--compare")
  compare_snapshots(files[1], files[2])
} else {
  take_snapshot(value_of("lib"), value_of("out"))
}
