# One line per compiled routine, so that the argument order of each .Call
# lives in one place. The arguments are checked by the callers.
#
# A routine that cannot get its memory fails with C++'s std::bad_alloc (its
# working buffers; std::length_error beyond what a vector can hold) or with
# R's own error (the result, which R allocates). Either becomes a
# velmora_error_allocation that says what could not be had and how large
# it was, as the compiled code reckons it for the same arguments
# (memory_cpp()), since neither error says. Every other error of a routine
# (its argument conversions, its own checks) passes on unchanged, with the
# classes and message the routine gave it.
#
# vm_kernel_cpp(), vmf_kernel_cpp() and kernel_da_cpp() are the C
# interface's leave-one-out sums and scorer, with their unclamped arithmetic
# for columns that need not be unit vectors; the R functions use the passes
# after them (their inner products of unit vectors are taken as at most 1).
vm_kernel_cpp <- function(x, kappa, divisor, threads) {
  call_routine("vm_kernel_cpp", .Call(`_Velmora_vm_kernel_cpp`, x, kappa, divisor, threads))
}
vmf_kernel_cpp <- function(x, h, scale, threads) {
  call_routine("vmf_kernel_cpp", .Call(`_Velmora_vmf_kernel_cpp`, x, h, scale, threads))
}
kernel_da_cpp <- function(ynew, y, ina, kappa, cons, threads) {
  call_routine("kernel_da_cpp", .Call(`_Velmora_kernel_da_cpp`, ynew, y, ina, kappa, cons, threads))
}
# The class scores of new points and their winners, in one pass.
class_scores_cpp <- function(ynew, y, ina, kappa, cons, threads) {
  call_routine("class_scores_cpp",
               .Call(`_Velmora_class_scores_cpp`, ynew, y, ina, kappa, cons, threads))
}
# The winners of scores formed in R, by the scorers' rule.
class_winners_cpp <- function(score) .Call(`_Velmora_class_winners_cpp`, score)
# A tile of a pairwise pass, continuing running row and column sums.
tile_sums_cpp <- function(a, b, kind, concentrations, rows, cols, threads) {
  call_routine("tile_sums_cpp",
               .Call(`_Velmora_tile_sums_cpp`, a, b, kind, concentrations, rows, cols, threads))
}
# Kernel sums at new points (the columns of a) over the columns of b.
kernel_rows_cpp <- function(a, b, concentration, threads) {
  call_routine("kernel_rows_cpp", .Call(`_Velmora_kernel_rows_cpp`, a, b, concentration, threads))
}
# The logarithms of those sums, in log-sum-exp form.
log_kernel_rows_cpp <- function(a, b, self, kappa, moments, threads) {
  call_routine("log_kernel_rows_cpp",
               .Call(`_Velmora_log_kernel_rows_cpp`, a, b, self, kappa, moments, threads))
}
# A directional mean-shift step at the columns of a over those of b: the log
# kernel sums and the kernel-weighted means, an n_a x (1 + d) matrix.
shift_sums_cpp <- function(a, b, concentration, threads) {
  call_routine("shift_sums_cpp", .Call(`_Velmora_shift_sums_cpp`, a, b, concentration, threads))
}
# Leave-one-out log kernel sums, each within rtol of its exact value
# (R/certified.R), or NULL with `fallback` where the exact pass costs less.
certified_loo_cpp <- function(x, kappa, rtol, moments, fallback, threads) {
  call_routine("certified_loo_cpp",
               .Call(`_Velmora_certified_loo_cpp`, x, kappa, rtol, moments, fallback, threads))
}
# The tree of caps of the columns of x (for its tests).
cap_tree_cpp <- function(x, leaf_size) .Call(`_Velmora_cap_tree_cpp`, x, leaf_size)
exp_check_cpp <- function(count, seed) .Call(`_Velmora_exp_check_cpp`, count, seed)
# What the compiled code runs on (its thread policy's facts, the vector
# versions) and whether its last team was cut; reading changes nothing.
threading_cpp <- function() .Call(`_Velmora_threading_cpp`)
pass_cost_cpp <- function(kind, d, count) .Call(`_Velmora_pass_cost_cpp`, kind, d, count)
# What a call of `routine` (its registered name without the prefix) with
# the list of arguments `args` allocates, and the team it sizes that for.
memory_cpp <- function(routine, args) .Call(`_Velmora_memory_cpp`, routine, args)

# A routine's call (`value`, the .Call of the wrapper named `routine`, not
# yet evaluated): its value, with the team check, and a failed allocation
# told with the memory the compiled code reckons for the wrapper's arguments,
# read from its frame.
call_routine <- function(routine, value, frame = parent.frame()) {
  with_memory(with_team_check(value), routine_memory(routine, frame))
}

# The value of a routine's call, with a warning when the system would not
# start the threads the call's team wanted (an address-space limit on a
# batch system): the call ran on fewer. Each shortfall is told once per
# session, not once per piece of a long pass.
with_team_check <- function(value) {
  refused <- threading_cpp()$refused
  if (!is.null(refused)) {
    if (once_a_session(paste("team shortfall", refused$wanted, refused$granted, refused$reason))) {
      warn("Velmora ran on ", count_text(refused$granted, "thread"), " instead of ",
           refused$wanted, ", because ", refused$reason, "; set fewer with ",
           "velmora_threads() or raise the limit (told once per session).",
           class = "velmora_warning_threads")
    }
  }
  value
}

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

# list(task, result, working): what a call of the routine whose wrapper is
# named `routine` allocates with the arguments in the wrapper's `frame`, the
# sizes in bytes from the compiled code (with the team and the dimensions it
# reckoned them for), and the task in words.
routine_memory <- function(routine, frame) {
  args <- mget(names(formals(get(routine, mode = "function"))), envir = frame)
  m <- memory_cpp(routine, unname(args))
  threads <- paste(" on", count_text(m$team, "thread"))
  points <- function(n) count_text(n, "point")
  m$task <- switch(routine,
    kernel_da_cpp = , class_scores_cpp = paste0(
      "the scores of ", count_text(m$n_a, "new point"), " in ",
      count_text(m$count, "class", "classes"), " from ", count_text(m$n_b, "training point"),
      " with ", count_text(m$d, "coordinate")),
    certified_loo_cpp = paste0("the leave-one-out sums within `rtol` of ", points(m$n_a), " with ",
                               count_text(m$d, "coordinate"), threads),
    vm_kernel_cpp = , vmf_kernel_cpp = , tile_sums_cpp = paste0(
      if (routine != "tile_sums_cpp" || is.null(args[[2]])) {
        paste("the leave-one-out sums of", points(m$n_a))
      } else {
        paste("the sums between", points(m$n_a), "and", points(m$n_b))
      },
      " with ", count_text(m$d, "coordinate"),
      if (m$count > 1) paste0(" for ", count_text(m$count, "concentration")), threads),
    paste0("the sums at ", points(m$n_a), " over ", points(m$n_b), " with ",
           count_text(m$d, "coordinate"), threads))
  m
}
