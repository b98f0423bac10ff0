# The team sized by the work: one leave-one-out call and one scoring call
# on small problems, with one thread and with teams of 2 .. all processors,
# as medians of many calls, each after a pause of 5 ms (as between the calls
# of a bandwidth search, long enough for the pool threads to go to sleep).
# Shows where an extra thread stops paying, which sets the pairs-per-thread
# constant in src/team.cpp. The routine is called through the package's
# wrapper (R/routines.R), whose condition handler adds about 5 us to every
# call, in every column alike. Prints markdown.
#   Rscript bench/team.R
suppressPackageStartupMessages(library(Velmora))
all_threads <- parallel::detectCores()
teams <- sort(unique(c(1, 2, 4, 8, all_threads)))
sizes <- c(20, 50, 100, 300, 1000, 3000)
per_call <- function(f, reps) {
  stats::median(vapply(seq_len(reps), function(i) {
    Sys.sleep(0.005)
    start <- bench::hires_time()
    f()
    as.numeric(bench::hires_time() - start)
  }, 0))
}
cat("| n | pairs |", paste0(teams, " thread", ifelse(teams == 1, "", "s"), collapse = " | "), "|\n")
cat("|", paste(rep("---", length(teams) + 2), collapse = " | "), "|\n")
for (n in sizes) {
  set.seed(n)
  x <- t(rvmf(n, c(0, 0, 1), 3))
  reps <- 41
  times <- vapply(teams, function(t) {
    per_call(function() Velmora:::vmf_kernel_cpp(x, 0.2, 1, as.integer(t)), reps)
  }, 0)
  cat("|", n, "|", format(n * (n - 1) / 2, big.mark = ","), "|",
      paste(sprintf("%.1f us", 1e6 * times), collapse = " | "), "|\n")
}
