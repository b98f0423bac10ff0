# One thin wrapper per compiled routine, so that the argument order of each
# .Call lives in one place. The arguments are checked by the callers.

# The C interface's leave-one-out sums and scorer, with their unclamped
# arithmetic for columns that need not be unit vectors. The R functions use
# the passes below instead (their inner products of unit vectors are taken
# as at most 1); these remain for callers of the C interface and its tests.
vm_kernel_cpp <- function(x, kappa, divisor, threads) {
  .Call(`_Velmora_vm_kernel_cpp`, x, kappa, divisor, threads)
}

vmf_kernel_cpp <- function(x, h, scale, threads) {
  .Call(`_Velmora_vmf_kernel_cpp`, x, h, scale, threads)
}

kernel_da_cpp <- function(ynew, y, ina, kappa, cons, threads) {
  .Call(`_Velmora_kernel_da_cpp`, ynew, y, ina, kappa, cons, threads)
}

# A tile of a pairwise pass, continuing running row and column sums.
tile_sums_cpp <- function(a, b, kind, concentrations, rows, cols, threads) {
  with_team_check(.Call(`_Velmora_tile_sums_cpp`, a, b, kind, concentrations, rows, cols, threads))
}

# Kernel sums at new points (the columns of a) over the columns of b.
kernel_rows_cpp <- function(a, b, concentration, threads) {
  with_team_check(.Call(`_Velmora_kernel_rows_cpp`, a, b, concentration, threads))
}

# The logarithms of those sums, in log-sum-exp form.
log_kernel_rows_cpp <- function(a, b, self, kappa, moments, threads) {
  with_team_check(.Call(`_Velmora_log_kernel_rows_cpp`, a, b, self, kappa, moments, threads))
}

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
  if (!is.null(refused)) {
    key <- paste(refused$wanted, refused$granted, refused$reason)
    if (!isTRUE(told_shortfalls[[key]])) {
      told_shortfalls[[key]] <- TRUE
      warning("Velmora ran on ", refused$granted, if (refused$granted == 1) " thread" else " threads",
              " instead of ", refused$wanted, ", because ", refused$reason, "; set fewer with ",
              "velmora_threads() or raise the limit (told once per session).", call. = FALSE)
    }
  }
  value
}

told_shortfalls <- new.env(parent = emptyenv())
