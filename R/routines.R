# One thin wrapper per compiled routine, so that the argument order of each
# .Call lives in one place. The arguments are checked by the callers.
#
# A routine that cannot get its memory fails with C++'s std::bad_alloc (its
# working buffers; std::length_error beyond what a vector can hold) or with
# R's own error (the result, which R allocates). Either becomes a
# velmora_error_allocation that says what could not be had and how large
# it was, reckoned here from the arguments' dimensions, since neither
# error says. Every other error of a routine (its argument conversions, its
# own checks) passes on unchanged, with the classes and message the routine
# gave it.

# The C interface's leave-one-out sums and scorer, with their unclamped
# arithmetic for columns that need not be unit vectors. The R functions use
# the passes below instead (their inner products of unit vectors are taken
# as at most 1); these remain for callers of the C interface and its tests.
vm_kernel_cpp <- function(x, kappa, divisor, threads) {
  with_memory(.Call(`_Velmora_vm_kernel_cpp`, x, kappa, divisor, threads),
              tile_memory(x, NULL, 1, threads, folded = TRUE))
}

vmf_kernel_cpp <- function(x, h, scale, threads) {
  with_memory(.Call(`_Velmora_vmf_kernel_cpp`, x, h, scale, threads),
              tile_memory(x, NULL, 1, threads, folded = TRUE))
}

kernel_da_cpp <- function(ynew, y, ina, kappa, cons, threads) {
  with_memory(.Call(`_Velmora_kernel_da_cpp`, ynew, y, ina, kappa, cons, threads),
              scoring_memory(ynew, y, length(kappa), threads))
}

# A tile of a pairwise pass, continuing running row and column sums.
tile_sums_cpp <- function(a, b, kind, concentrations, rows, cols, threads) {
  with_memory(
    with_team_check(.Call(`_Velmora_tile_sums_cpp`, a, b, kind, concentrations, rows, cols,
                          threads)),
    tile_memory(a, b, if (identical(kind, "moments")) 3 else length(concentrations), threads,
                concentrations = length(concentrations)))
}

# Kernel sums at new points (the columns of a) over the columns of b.
kernel_rows_cpp <- function(a, b, concentration, threads) {
  with_memory(with_team_check(.Call(`_Velmora_kernel_rows_cpp`, a, b, concentration, threads)),
              rows_memory(a, b, 1, threads))
}

# The logarithms of those sums, in log-sum-exp form.
log_kernel_rows_cpp <- function(a, b, self, kappa, moments, threads) {
  with_memory(
    with_team_check(.Call(`_Velmora_log_kernel_rows_cpp`, a, b, self, kappa, moments, threads)),
    rows_memory(a, b, if (isTRUE(moments)) 3 else 1, threads))
}

# A directional mean-shift step at the columns of a over those of b: the log
# kernel sums and the kernel-weighted means, an n_a x (1 + d) matrix.
shift_sums_cpp <- function(a, b, concentration, threads) {
  with_memory(with_team_check(.Call(`_Velmora_shift_sums_cpp`, a, b, concentration, threads)),
              rows_memory(a, b, NROW(a) + 1, threads))
}

# Leave-one-out log kernel sums, each within rtol of its exact value
# (R/certified.R), or with `fallback` NULL where the exact pass costs less;
# O(n) working memory: the points in the order of their tree (or sorted
# angles) and, a thread, the tree's nodes.
certified_loo_cpp <- function(x, kappa, rtol, moments, fallback, threads) {
  with_memory(
    with_team_check(.Call(`_Velmora_certified_loo_cpp`, x, kappa, rtol, moments, fallback,
                          threads)),
    rows_memory(x, x, if (isTRUE(moments)) 3 else 1, threads))
}

# The tree of caps of the columns of x (for its tests).
cap_tree_cpp <- function(x, leaf_size) .Call(`_Velmora_cap_tree_cpp`, x, leaf_size)

exp_check_cpp <- function(count, seed) {
  .Call(`_Velmora_exp_check_cpp`, count, seed)
}

threading_cpp <- function() .Call(`_Velmora_threading_cpp`)

pass_cost_cpp <- function(kind, d, count) .Call(`_Velmora_pass_cost_cpp`, kind, d, count)

# The value of a routine's call, with a warning when the system would not
# start the threads the call's team wanted (an address-space limit on a
# batch system): the call ran on fewer. Each shortfall is told once per
# session, not once per piece of a long pass.
with_team_check <- function(value) {
  refused <- threading_cpp()$refused
  if (is.null(refused)) refused <- thread_state$refused
  thread_state$refused <- NULL
  if (!is.null(refused)) {
    key <- paste(refused$wanted, refused$granted, refused$reason)
    if (!isTRUE(told_shortfalls[[key]])) {
      told_shortfalls[[key]] <- TRUE
      warn("Velmora ran on ", count_text(refused$granted, "thread"), " instead of ",
           refused$wanted, ", because ", refused$reason, "; set fewer with ",
           "velmora_threads() or raise the limit (told once per session).",
           class = "velmora_warning_threads")
    }
  }
  value
}

told_shortfalls <- new.env(parent = emptyenv())

# ---------------------------------------------------------------------------
# Failed allocations.

# Evaluates `expr`, a routine's call; `memory` (evaluated only on a failed
# allocation) says what the routine allocates: list(task, result, working),
# the sizes in bytes. The handler runs where the error is signalled, so an
# error of any other kind goes on exactly as the routine raised it.
with_memory <- function(expr, memory) {
  withCallingHandlers(expr, error = function(e) {
    part <- failed_part(e)
    if (!is.null(part)) allocation_error(memory, part, e)
  })
}

# "working" when the routine's own buffers could not be had, "result" when
# R could not allocate the result (R's error is the only kind a routine
# signals that is not a C++ exception, apart from Rcpp's note of a throw of
# an unknown type), else NULL.
failed_part <- function(e) {
  if (inherits(e, c("std::bad_alloc", "std::length_error"))) return("working")
  unknown_throw <- identical(conditionMessage(e), "c++ exception (unknown reason)")
  if (!inherits(e, "C++Error") && !unknown_throw) {
    return("result")
  }
  NULL
}

allocation_error <- function(memory, part, parent) {
  bytes <- memory[[part]]
  abort("Cannot allocate ", format_bytes(bytes),
        if (part == "working") " of working memory", " for ", memory$task, ".",
        class = "velmora_error_allocation",
        fields = list(bytes = bytes, part = part, parent = parent))
}

# Sizes as R's own "cannot allocate vector of size" gives them.
format_bytes <- function(bytes) {
  format(structure(bytes, class = "object_size"), units = "auto", standard = "legacy")
}

count_text <- function(n, one, many = paste0(one, "s")) {
  paste(format(n, big.mark = ",", scientific = FALSE, trim = TRUE), if (n == 1) one else many)
}

# The team a routine's buffers were sized for: the request, at most the
# processors the compiled code sees, one in a forked child, and no more
# than the system let it start when it refused threads.
team_bound <- function(threads) {
  facts <- threading_cpp()
  if (!is.numeric(threads) || length(threads) != 1L || is.na(threads) || threads < 1 ||
      isTRUE(facts$forked)) {
    return(1)
  }
  max(1, min(threads, facts$processors, facts$refused$granted))
}

# Doubles of a thread's scratch: the coordinates of 16 lanes of points in
# dimensions other than 2 and 3, and for several sums a point their running
# values.
lane_doubles <- function(d, sums = 1) {
  (if (d %in% 2:3) 0 else 16 * d) + if (sums > 1) 16 * sums else 0
}

# A pass over the pairs of the columns of a (b NULL) or of a and b, for
# `count` sums a point (one per concentration, or a sum and its moments):
# the result (row and column sums; with `folded`, one sum per point), and
# per thread a row of column sums, padded to whole cache lines, and its
# scratch.
tile_memory <- function(a, b, count, threads, folded = FALSE, concentrations = count) {
  d <- as.numeric(NROW(a))
  n_a <- as.numeric(NCOL(a))
  n_b <- if (is.null(b)) n_a else as.numeric(NCOL(b))
  team <- team_bound(threads)
  pairs <- if (is.null(b)) {
    paste("the leave-one-out sums of", count_text(n_a, "point"))
  } else {
    paste("the sums between", count_text(n_a, "point"), "and", count_text(n_b, "point"))
  }
  list(task = paste0(pairs, " with ", count_text(d, "coordinate"),
                     if (concentrations > 1) {
                       paste0(" for ", count_text(concentrations, "concentration"))
                     },
                     " on ", count_text(team, "thread")),
       result = 8 * count * (if (folded) n_a else n_a + n_b),
       working = 8 * team * (count * ceiling(n_b / 8) * 8 + lane_doubles(d, count)))
}

# Sums at the columns of a over those of b, `k` values a point: the n_a x k
# result, and per thread the lanes' scratch.
rows_memory <- function(a, b, k, threads) {
  d <- as.numeric(NROW(a))
  n_a <- as.numeric(NCOL(a))
  n_b <- as.numeric(NCOL(b))
  team <- team_bound(threads)
  list(task = paste0("the sums at ", count_text(n_a, "point"), " over ", count_text(n_b, "point"),
                     " with ", count_text(d, "coordinate"), " on ", count_text(team, "thread")),
       result = 8 * n_a * k,
       working = 8 * (n_a + 16) + 8 * team * lane_doubles(d))
}

# Scoring m new points against k classes: the m x k scores and m classes,
# and a copy of the training points grouped by class, with their offsets
# and the classes' constants.
scoring_memory <- function(ynew, y, k, threads) {
  d <- as.numeric(NROW(y))
  n <- as.numeric(NCOL(y))
  m <- as.numeric(NCOL(ynew))
  k <- as.numeric(k)
  team <- team_bound(threads)
  list(task = paste0("the scores of ", count_text(m, "new point"), " in ",
                     count_text(k, "class", "classes"), " from ", count_text(n, "training point"),
                     " with ", count_text(d, "coordinate")),
       result = 8 * m * k + 4 * m,
       working = 8 * d * n + 4 * (2 * k + 1) + 16 * k + 8 * team * lane_doubles(d))
}
