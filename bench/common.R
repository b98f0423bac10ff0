# What the benchmark scripts share, sourced once `here` (the folder of the
# scripts) is known: markdown table rows, and the bare exp calls of
# exp_vector_bound.cpp compiled from the package's own sources.
row <- function(...) cat("|", paste(c(...), collapse = " | "), "|\n")
header <- function(...) {
  row(...)
  row(rep("---", length(c(...))))
}

compile_exp_bounds <- function(here) {
  # the bound's code also builds the package's vector exp, from its sources
  Sys.setenv(PKG_CPPFLAGS = paste0("-I", normalizePath(file.path(here, "..", "src"))))
  # as the package is built: every multiply and add rounded on its own (the
  # vector exp fuses exactly where the C library does, and nowhere else)
  Sys.setenv(PKG_CXXFLAGS = "-ffp-contract=off")
  Rcpp::sourceCpp(file.path(here, "exp_vector_bound.cpp"), env = globalenv())
}
