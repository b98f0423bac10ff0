# Calls every entry point on its success and failure paths, for valgrind.
library(Velmora)
# The run must check the build it was given (tools/valgrind.sh), not
# another installed one.
local({
  loaded <- normalizePath(getLoadedDLLs()[["Velmora"]][["path"]])
  built <- normalizePath(file.path(Sys.getenv("VELMORA_VALGRIND_LIB"), "Velmora", "libs",
                                   basename(loaded)), mustWork = FALSE)
  if (loaded != built) stop("valgrind: the run loaded ", loaded, " in place of ", built)
  cat("valgrind: the run loaded", loaded, "\n")
})
# Each routine through the package's own wrapper (R/routines.R), as the
# package calls it; `call_raw()` goes to the registered routine itself, for
# the malformed arguments below, which only the routine's own conversions
# of its arguments see.
call <- function(name, ...) {
  wrapper <- get(sub("^_Velmora_", "", name), asNamespace("Velmora"))
  tryCatch(wrapper(...), error = function(e) e)
}
call_raw <- function(name, ...) {
  tryCatch(.Call(getNativeSymbolInfo(name, "Velmora"), ...), error = function(e) e)
}
set.seed(1)
x <- t(rvmf(300, c(0, 0, 1), 5))
y <- t(rvmf(200, c(0, 1, 0), 5))
ina <- rep(1:3, length.out = 200)
bad <- list(NULL, "a", list(1), 1:3, numeric(0), c(1, 2), new.env(), matrix("a", 2, 2))
for (threads in c(1L, 2L, 0L, 1000000L)) {
  stopifnot(is.double(call("_Velmora_vm_kernel_cpp", x, 3, 2, threads)))
  stopifnot(is.double(call("_Velmora_vmf_kernel_cpp", x, 0.4, 1, threads)))
  stopifnot(is.list(call("_Velmora_kernel_da_cpp", x, y, ina, c(2, 4, 8), c(0, 1, 2), threads)))
  # integer matrices take the converting path
  stopifnot(is.double(call("_Velmora_vm_kernel_cpp", matrix(1:6, 2), 1, 1, threads)))
}
# every dimension path: the fixed circle and S^2 paths and the general one
for (d in c(1L, 2L, 3L, 4L, 7L)) {
  xd <- t(rvmf(150, c(1, numeric(d)), 5))[seq_len(d), , drop = FALSE]
  yd <- t(rvmf(90, c(numeric(d), 1), 5))[seq_len(d), , drop = FALSE]
  for (threads in c(1L, 3L)) {
    stopifnot(is.double(call("_Velmora_vm_kernel_cpp", xd, 3, 2, threads)))
    stopifnot(is.double(call("_Velmora_vmf_kernel_cpp", xd, 0.4, 1, threads)))
    stopifnot(is.list(call("_Velmora_kernel_da_cpp", xd, yd, rep(1:3, 30), c(2, 4, 8),
                           c(0, 1, 2), threads)))
    for (kind in c("kernel", "square")) {
      stopifnot(is.list(call("_Velmora_tile_sums_cpp", xd, yd, kind, 3, NULL, NULL, threads)))
      stopifnot(is.list(call("_Velmora_tile_sums_cpp", xd, NULL, kind, 3, NULL, NULL, threads)))
    }
    # several concentrations, continued sums
    start <- matrix(1, ncol(xd), 3)
    stopifnot(is.list(call("_Velmora_tile_sums_cpp", xd, NULL, "kernel", c(1, 30, 900), start,
                           start, threads)))
    stopifnot(is.double(call("_Velmora_kernel_rows_cpp", xd, yd, 3, threads)))
    # weighted tiles, continued, and weighted sums at new points
    wx <- seq_len(ncol(xd)) / 7
    wy <- rev(seq_len(ncol(yd))) / 5
    stopifnot(is.list(call("_Velmora_weighted_sums_cpp", xd, NULL, wx, NULL, 3, NULL, NULL,
                           threads)))
    stopifnot(is.list(call("_Velmora_weighted_sums_cpp", xd, yd, wx, wy, 3, start[, 1], NULL,
                           threads)))
    stopifnot(is.double(call("_Velmora_weighted_sums_cpp", xd, yd, NULL, wy, 3, NULL, NULL,
                             threads)))
    # the mean-shift step, and one whose kernel sums all underflow
    stopifnot(is.double(call("_Velmora_shift_sums_cpp", xd, yd, 3, threads)))
    stopifnot(is.double(call("_Velmora_shift_sums_cpp", xd, -yd, 1e5, threads)))
    for (moments in c(FALSE, TRUE)) {
      stopifnot(is.double(call("_Velmora_log_kernel_rows_cpp", xd, yd, integer(0), 3, moments,
                               threads)))
      stopifnot(is.double(call("_Velmora_log_kernel_rows_cpp", xd, xd, seq_len(ncol(xd)), 900,
                               moments, threads)))
    }
  }
}
# the pair weights' methods: series, Hankel, Debye
for (d in c(2L, 10L, 40L)) {
  xd <- matrix(rnorm(d * 40), d)
  xd <- sweep(xd, 2, sqrt(colSums(xd^2)), "/")
  for (kappa in c(0, 3, 300)) {
    stopifnot(is.list(call("_Velmora_tile_sums_cpp", xd, NULL, "square", kappa, NULL, NULL, 2L)))
  }
}
# the vector exp's check, and the version chosen at load under valgrind
# (valgrind emulates the processor: a replica it runs differently must have
# been refused at load, which is what the check may show)
check <- call("_Velmora_exp_check_cpp", 1e4, 1)
stopifnot(is.list(check))
refused <- check$checks$version[check$checks$mismatches > 0]
stopifnot(!(check$active %in% refused))
cat("vector exp under valgrind:", check$active, "; refused:", refused, "\n")
stopifnot(inherits(call("_Velmora_exp_check_cpp", -1, 1), "C++Error"))
stopifnot(is.list(call("_Velmora_threading_cpp")))
stopifnot(is.double(call("_Velmora_pass_cost_cpp", "kernel", 3L, 1L)))
stopifnot(inherits(call("_Velmora_pass_cost_cpp", "nonsense", 3L, 1L), "C++Error"))
# edge shapes
invisible(call("_Velmora_vm_kernel_cpp", matrix(0, 0, 0), 1, 1, 2L))
invisible(call("_Velmora_vmf_kernel_cpp", matrix(0, 3, 1), 1, 1, 2L))
invisible(call("_Velmora_kernel_da_cpp", matrix(0, 3, 0), y, ina, c(1, 1, 1), c(0, 0, 0), 2L))
invisible(call("_Velmora_kernel_da_cpp", matrix(0, 0, 5), matrix(0, 0, 0), integer(0), 1, 0, 2L))
invisible(call("_Velmora_kernel_da_cpp", t(rvmf(4100, c(1, 0, 0), 1)), y, ina, c(2, 4, 8), c(0, 1, 2), 2L))
# every failure path, several times over
for (i in 1:3) {
  for (b in bad) {
    for (pos in 1:4) {
      args <- list(x, 3, 2, 2L)
      args[pos] <- list(b)
      stopifnot(inherits(do.call(call_raw, c("_Velmora_vm_kernel_cpp", args)), "C++Error"))
      stopifnot(inherits(do.call(call_raw, c("_Velmora_vmf_kernel_cpp", args)), "C++Error"))
      args <- list(x, y, 3, 2L)
      args[pos] <- list(b)
      r <- do.call(call_raw, c("_Velmora_kernel_rows_cpp", args))
      stopifnot(inherits(r, "C++Error") || is.double(r))
    }
    for (pos in 1:7) {
      args <- list(x, y, "kernel", 3, NULL, NULL, 2L)
      args[pos] <- list(b)
      r <- do.call(call_raw, c("_Velmora_tile_sums_cpp", args))
      stopifnot(inherits(r, "C++Error") || is.list(r))
    }
    for (pos in 1:6) {
      args <- list(x, y, integer(0), 3, FALSE, 2L)
      args[pos] <- list(b)
      r <- do.call(call_raw, c("_Velmora_log_kernel_rows_cpp", args))
      stopifnot(inherits(r, "C++Error") || is.double(r))
    }
    for (pos in 1:6) {
      args <- list(x, y, ina, c(2, 4, 8), c(0, 1, 2), 2L)
      args[pos] <- list(b)
      r <- do.call(call_raw, c("_Velmora_kernel_da_cpp", args))
      stopifnot(inherits(r, "C++Error") || is.list(r))
    }
  }
  # validation failures inside the routine
  stopifnot(inherits(call("_Velmora_kernel_da_cpp", y[1:2, ], y, ina, c(1, 1, 1), c(0, 0, 0), 2L), "C++Error"))
  stopifnot(inherits(call("_Velmora_kernel_da_cpp", x, y, ina[-1], c(1, 1, 1), c(0, 0, 0), 2L), "C++Error"))
  stopifnot(inherits(call("_Velmora_kernel_da_cpp", x, y, ina, c(1, 1, 1), c(0, 0), 2L), "C++Error"))
  stopifnot(inherits(call("_Velmora_kernel_da_cpp", x, y, ina + 1L, c(1, 1, 1), c(0, 0, 0), 2L), "C++Error"))
}
stopifnot(inherits(call("_Velmora_tile_sums_cpp", x[1:2, ], y, "kernel", 1, NULL, NULL, 2L), "C++Error"))
stopifnot(inherits(call("_Velmora_tile_sums_cpp", x, y, "kernel", 1, numeric(3), NULL, 2L), "C++Error"))
invisible(call("_Velmora_tile_sums_cpp", matrix(0, 3, 0), y, "kernel", 1, NULL, NULL, 2L))
invisible(call("_Velmora_tile_sums_cpp", matrix(0, 3, 0), NULL, "kernel", 1, NULL, NULL, 2L))
invisible(call("_Velmora_kernel_rows_cpp", matrix(0, 3, 0), y, 1, 2L))
# the R interface on top, in tiles
options(Velmora.piece_pairs = 2000)
invisible(vmf_loo(t(x), 0.3, threads = 2))
options(Velmora.piece_pairs = NULL)
# with the log-space recomputation of underflowed sums
invisible(vm_bw_lcv(runif(100, 0, 2 * pi), threads = 2))
invisible(vmf_loo(rbind(rvmf(100, c(0, 0, 1), 2000), c(0, 0, -1)), 0.03, log = TRUE, threads = 2))
fit <- vmf_kda(t(y), ina, h = 0.3, threads = 2)
invisible(predict(fit, t(x), type = "posterior", threads = 2))
cat("valgrind script done\n")
