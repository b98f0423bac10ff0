# VELMORA_VECTOR and VELMORA_EXP, read when the library loads: in any case,
# and a value the package does not know is ignored with one warning.

# Loads the package in a fresh process with `env` set; returns the warnings
# of the load, those of a second load (none: the namespace is loaded once),
# and the vector exp in use with the replicas this processor runs.
load_with <- function(env) {
  lib <- dirname(system.file(package = "Velmora"))
  callr::r(function(lib) {
    seen <- character(0)
    keep <- function(w) {
      seen <<- c(seen, conditionMessage(w))
      invokeRestart("muffleWarning")
    }
    withCallingHandlers(library(Velmora, lib.loc = lib), warning = keep)
    first <- seen
    seen <- character(0)
    withCallingHandlers(loadNamespace("Velmora", lib.loc = lib), warning = keep)
    check <- asNamespace("Velmora")$exp_check_cpp(0, 1)
    list(warnings = first, again = seen, active = check$active, runs = check$checks$version)
  }, list(lib = lib), env = c(callr::rcmd_safe_env(), env))
}

test_that("the vector settings are matched in any case and unknown values warn once at load", {
  skip_on_cran()
  skip_if_not_installed("callr")
  # setting, the exp it leaves in use (given the replicas the processor
  # runs, widest first), and the variables it warns about
  widest <- function(runs) c(runs, "scalar")[1]
  avx2 <- function(runs) c(intersect(runs, "avx2"), "scalar")[1]
  scalar <- function(runs) "scalar"
  cases <- list(
    list(c(VELMORA_VECTOR = "AVX2"), avx2, character(0)),
    list(c(VELMORA_VECTOR = "Avx2", VELMORA_EXP = "Vector"), avx2, character(0)),
    list(c(VELMORA_VECTOR = "NONE"), scalar, character(0)),
    list(c(VELMORA_VECTOR = "AVX512"), widest, character(0)),
    list(c(VELMORA_EXP = "Scalar"), scalar, character(0)),
    list(c(VELMORA_VECTOR = "sse4"), widest, "VELMORA_VECTOR"),
    list(c(VELMORA_EXP = "fast"), widest, "VELMORA_EXP"),
    list(c(VELMORA_VECTOR = "avx", VELMORA_EXP = "SCALAR"), scalar, "VELMORA_VECTOR"),
    list(c(VELMORA_VECTOR = "avx-2", VELMORA_EXP = "on"), widest, c("VELMORA_VECTOR", "VELMORA_EXP"))
  )
  for (case in cases) {
    label <- paste(names(case[[1]]), case[[1]], sep = "=", collapse = " ")
    got <- load_with(case[[1]])
    expect_identical(got$active, case[[2]](got$runs), label = label)
    expect_length(got$warnings, length(case[[3]]))
    for (k in seq_along(case[[3]])) {
      message <- got$warnings[k]
      variable <- case[[3]][k]
      expect_match(message, paste0("^`", variable, "` is \"", case[[1]][[variable]], "\""), label = label)
      expect_true(one_sentence(message), label = message)
    }
    expect_identical(got$again, character(0), label = label)
  }
})
