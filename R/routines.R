# One thin wrapper per compiled routine, so that the argument order of each
# .Call lives in one place. The arguments are checked by the callers.

vm_kernel_cpp <- function(x, kappa, divisor, threads) {
  .Call(`_Velmora_vm_kernel_cpp`, x, kappa, divisor, threads)
}

vmf_kernel_cpp <- function(x, h, scale, threads) {
  .Call(`_Velmora_vmf_kernel_cpp`, x, h, scale, threads)
}

kernel_da_cpp <- function(ynew, y, ina, kappa, cons, threads) {
  .Call(`_Velmora_kernel_da_cpp`, ynew, y, ina, kappa, cons, threads)
}

cross_kernel_cpp <- function(a, b, concentration, threads) {
  .Call(`_Velmora_cross_kernel_cpp`, a, b, concentration, threads)
}

square_kernel_cpp <- function(a, b, kappa, threads) {
  .Call(`_Velmora_square_kernel_cpp`, a, b, kappa, threads)
}

exp_check_cpp <- function(count, seed) {
  .Call(`_Velmora_exp_check_cpp`, count, seed)
}

loo_many_cpp <- function(x, concentrations, threads) {
  .Call(`_Velmora_loo_many_cpp`, x, concentrations, threads)
}

vector_settings_cpp <- function() {
  .Call(`_Velmora_vector_settings_cpp`)
}
