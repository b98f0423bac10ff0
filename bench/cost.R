# The cost model's figures (src/cost.h): seconds of one thread per pair of
# each pass, measured on leave-one-out passes and scoring. Prints markdown.
#   Rscript bench/cost.R
suppressPackageStartupMessages(library(Velmora))
ns <- asNamespace("Velmora")
set.seed(1)
units <- function(d, n) {
  x <- matrix(rnorm(d * n), d, n)
  sweep(x, 2, sqrt(colSums(x^2)), "/")
}
per_pair <- function(f, pairs, reps = 3) {
  f()
  min(replicate(reps, system.time(f())[["elapsed"]])) / pairs
}
cat("| pass | d | measured ns a pair | model ns a pair |\n|---|---|---|---|\n")
row <- function(kind, d, measured, count = 1L) {
  cat(sprintf("| %s | %d | %.2f | %.2f |\n", kind, d, measured * 1e9,
              ns$pass_cost_cpp(kind, as.integer(d), as.integer(count)) * 1e9))
}
for (d in c(2, 3, 10, 64, 384)) {
  n <- if (d >= 64) 3000 else 12000
  x <- units(d, n)
  pairs <- n * (n - 1) / 2
  row("kernel", d, per_pair(function() ns$tile_sums_cpp(x, NULL, "kernel", 20, NULL, NULL, 1L), pairs))
  if (d <= 10) {
    row("moments", d, per_pair(function() ns$tile_sums_cpp(x, NULL, "moments", 20, NULL, NULL, 1L), pairs))
    m <- 2000
    y <- x[, seq_len(m)]
    row("square", d, per_pair(function() ns$tile_sums_cpp(y, NULL, "square", 20, NULL, NULL, 1L),
                              m * (m - 1) / 2, reps = 1))
    row("score", d, per_pair(function() ns$kda_scores(x[, 1:4000], x, rep(1:2, length.out = n),
                                                        c(20, 20), c(0, 0), 1L), 4000 * n))
  }
}
