test_that("OpenMP settings in the environment do not change the values", {
  skip_on_cran()
  skip_if_not_installed("callr")
  lib <- dirname(system.file(package = "Velmora"))
  run <- function() {
    set.seed(99)
    unit <- function(n) {
      x <- matrix(stats::rnorm(3 * n), 3)
      sweep(x, 2, sqrt(colSums(x^2)), "/")
    }
    x <- unit(1500)
    list(
      loo = .Call(Velmora:::`_Velmora_vmf_kernel_cpp`, x, 0.3, 1, 4L),
      vm = .Call(Velmora:::`_Velmora_vm_kernel_cpp`, x[1:2, ], 4, 3, 4L),
      da = .Call(Velmora:::`_Velmora_kernel_da_cpp`, x[, 1:300], x, rep(1:3, 500),
                 c(3, 5, 9), c(0, 0.5, 1), 4L)
    )
  }
  in_child <- function(env) {
    callr::r(function(lib, run) {
      library(Velmora, lib.loc = lib)
      run()
    }, list(lib = lib, run = run), env = c(callr::rcmd_safe_env(), env))
  }
  default <- in_child(character(0))
  settings <- list(c(OMP_THREAD_LIMIT = "1"), c(OMP_DYNAMIC = "true"), c(OMP_NUM_THREADS = "1"))
  for (env in settings) {
    got <- in_child(env)
    expect_identical(got$da, default$da, label = names(env))
    expect_equal(got$loo, default$loo, tolerance = 1e-13, label = names(env))
    expect_equal(got$vm, default$vm, tolerance = 1e-13, label = names(env))
  }
})
