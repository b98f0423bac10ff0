# The risk of every bandwidth selector on simulated mixtures whose density
# is known: the bandwidth each selects and the integrated squared error
# (ISE) of the kernel estimate at it, on the circle, S^2 and S^9 for
# n = 100, 1000 and 10 000, with circular's selectors on the circle.
# Prints a markdown section; `make bench` appends it to bench/SELECTORS.md,
# and with --into=FILE it replaces the section at the end of FILE.
#   Rscript bench/plugin_risk.R [--quick] [--into=bench/SELECTORS.md]
suppressPackageStartupMessages({
  library(Velmora)
  library(circular)
})
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
into <- sub("^--into=", "", grep("^--into=", args, value = TRUE))
ns <- asNamespace("Velmora")
threads <- min(6L, parallel::detectCores())
started <- Sys.time()
load <- function() paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
load_start <- load()

# Replicates for each sample size: as many as a shared machine affords.
replicates <- if (quick) c("100" = 4, "1000" = 2, "10000" = 1) else
  c("100" = 200, "1000" = 50, "10000" = 10)
# circular's cross-validation builds n x n matrices in R: up to n = 1000
circular_cv_max <- 1000

unit_rows <- function(m) m / sqrt(rowSums(m^2))
models <- list(
  circle = list(mu = rbind(c(1, 0), c(cos(2.5), sin(2.5))), kappa = c(8, 3),
                weights = c(0.6, 0.4), text = "0.6 vM(0, 8) + 0.4 vM(2.5, 3)"),
  "S^2" = list(mu = lonlat_to_unit(c(0, 100, -110), c(30, -20, 10)), kappa = c(20, 8, 4),
               weights = c(0.5, 0.3, 0.2),
               text = paste("0.5 vMF(20) + 0.3 vMF(8) + 0.2 vMF(4), means at (lon, lat) =",
                            "(0, 30), (100, -20), (-110, 10)")),
  "S^9" = list(mu = unit_rows(rbind(c(1, numeric(9)), c(1, 1, numeric(8)))), kappa = c(30, 60),
               weights = c(0.5, 0.5), text = "0.5 vMF(30) + 0.5 vMF(60), means 45 degrees apart")
)

# log C_d(r) for many r at once (R's besselI is vectorised; the package's
# log-space functions take over where it fails).
log_c <- function(r, d) {
  nu <- d / 2 - 1
  out <- nu * log(r) - (d / 2) * log(2 * pi) - log(besselI(r, nu, TRUE)) - r
  bad <- !is.finite(out)
  if (any(bad)) out[bad] <- ns$log_vmf_const(r[bad], d)
  out
}

# ISE of the kernel estimate at concentration kappa for data xt (d x n)
# from the mixture `truth`:
#   int fhat^2 = C(k)^2 / C(2k) (n + sum_(i != j) W_ij) / n^2,
#   int fhat f = (1/n) sum_i sum_j w_j C(k) C(k_j) / C(|k x_i + k_j mu_j|),
# with the pair weights W of the package's least-squares sums.
ise <- function(xt, kappa, truth, square_f) {
  d <- nrow(xt)
  n <- ncol(xt)
  squares <- sum(ns$loo_sums(xt, kappa, threads, square = TRUE))
  own <- exp(ns$log_vmf_const(kappa, d) - ns$log_vmf_const(2 * kappa, d) - kappa)
  square_fhat <- exp(ns$log_vmf_const_scaled(kappa, d)) * own * (n + squares) / n^2
  cross <- 0
  for (j in seq_along(truth$kappa)) {
    r <- sqrt(colSums((kappa * xt + truth$kappa[j] * truth$mu[, j])^2))
    cross <- cross + truth$weights[j] *
      mean(exp(log_c(kappa, d) + log_c(truth$kappa[j], d) - log_c(r, d)))
  }
  square_fhat - 2 * cross + square_f
}

# The MISE-optimal concentration for n points from the true mixture: the
# oracle no selector can beat on average.
oracle <- function(truth, d, n) {
  criterion <- ns$exact_mise(truth, d, n)
  best <- stats::optimize(function(lh) criterion(exp(-2 * lh)), c(log(1e-3), log(10)), tol = 1e-8)
  exp(-2 * best$minimum)
}

timed <- function(expr) {
  start <- proc.time()[["elapsed"]]
  value <- suppressWarnings(expr)
  list(value = value, seconds = proc.time()[["elapsed"]] - start)
}

# The selections for one sample, as kernel concentrations with their times.
select_all <- function(x, circle) {
  out <- list()
  add <- function(name, concentration, seconds) {
    out[[name]] <<- c(kappa = concentration, seconds = seconds)
  }
  # the plug-in rules fit their mixture as they do without `fit`: once,
  # with their own seed, shared by the rules that use it
  fit <- timed(ns$with_seed(ns$plug_in_seed, vmf_mix(x)))
  ami <- timed(vmf_bw_ami(x, fit$value))
  emi <- timed(vmf_bw_emi(x, fit$value))
  if (circle) {
    theta <- atan2(x[, 2], x[, 1])
    pi_rule <- timed(vm_bw_pi(theta, fit$value))
    add("vm_bw_pi (plug-in rule)", pi_rule$value$bw, fit$seconds + pi_rule$seconds)
  }
  add("vmf_bw_ami (asymptotic plug-in)", 1 / ami$value$bw^2, fit$seconds + ami$seconds)
  add("vmf_bw_emi (exact plug-in)", 1 / emi$value$bw^2, fit$seconds + emi$seconds)
  if (circle) {
    rot <- timed(vm_bw_rot(theta))
    lcv <- timed(vm_bw_lcv(theta, lower = 0.5, upper = 500, threads = threads))
    lscv <- timed(vm_bw_lscv(theta, lower = 0.5, upper = 500, threads = threads))
    add("vm_bw_rot (rule of thumb)", rot$value$bw, rot$seconds)
    add("vm_bw_lcv (likelihood CV)", lcv$value$bw, lcv$seconds)
    add("vm_bw_lscv (least-squares CV)", lscv$value$bw, lscv$seconds)
    angles <- circular(theta)
    nrd <- timed(bw.nrd.circular(angles))
    add("circular: bw.nrd.circular", nrd$value, nrd$seconds)
    if (nrow(x) <= circular_cv_max) {
      ml <- timed(bw.cv.ml.circular(angles, lower = 0.5, upper = 500))
      mse <- timed(bw.cv.mse.circular(angles, lower = 0.5, upper = 500))
      add("circular: bw.cv.ml.circular", ml$value, ml$seconds)
      add("circular: bw.cv.mse.circular", mse$value, mse$seconds)
    }
  } else {
    rot <- timed(vmf_bw_rot(x))
    lcv <- timed(vmf_bw_lcv(x, threads = threads))
    lscv <- timed(vmf_bw_lscv(x, threads = threads))
    add("vmf_bw_rot (rule of thumb)", 1 / rot$value$bw^2, rot$seconds)
    add("vmf_bw_lcv (likelihood CV)", 1 / lcv$value$bw^2, lcv$seconds)
    add("vmf_bw_lscv (least-squares CV)", 1 / lscv$value$bw^2, lscv$seconds)
  }
  out
}

fmt <- function(v, digits = 3) formatC(signif(v, digits), digits = digits, format = "fg", flag = "#")
fmt_time <- function(s) {
  ifelse(s >= 1, sprintf("%.2f s", s), ifelse(s >= 1e-3, sprintf("%.1f ms", s * 1e3),
                                               sprintf("%.0f us", s * 1e6)))
}
row <- function(...) cat("|", paste(c(...), collapse = " | "), "|\n")

report <- function() {
  cat("## Risk of the selectors on mixtures with known densities\n\n")
  cat(sprintf(paste("Machine: %d processors (load average %s at the start), %s, Velmora %s,",
                    "circular %s; %s. Velmora's cross-validation on %d threads.\n\n"),
              parallel::detectCores(), load_start, R.version.string, packageVersion("Velmora"),
              packageVersion("circular"), format(started, "%Y-%m-%d %H:%M UTC", tz = "UTC"),
              threads))
  cat("Each sample is drawn from a mixture; each selector's bandwidth is used in the kernel",
      "estimate, whose integrated squared error against the true density is exact (closed",
      "forms: the pair sums of the estimate's square, the convolution of each kernel with each",
      "component). The table gives the median selection (the kernel's concentration on the",
      "circle, the bandwidth h on the spheres), the mean ISE with its standard error, the mean",
      "ISE relative to that at the MISE-optimal bandwidth of the true mixture (the oracle,",
      "computed once for each n), and the mean time of a selection. The plug-in rules' time",
      "includes the mixture fit (BIC, up to 8 components), which `vmf_bw_ami()` and",
      "`vmf_bw_emi()` (and `vm_bw_pi()` on the circle) share here; cross-validation searches Velmora's default interval on",
      "spheres and [0.5, 500] on the circle, for both packages.\n\n")
  for (name in names(results)) {
    model <- models[[name]]
    circle <- ncol(model$mu) == 2
    cat(sprintf("### %s: %s\n\n", name, model$text))
    row("n", "replicates", "selector", if (circle) "median kappa" else "median h", "mean ISE",
        "s.e.", "ISE / oracle's", "time")
    row(rep("---", 8))
    for (size in names(results[[name]])) {
      res <- results[[name]][[size]]
      base <- mean(res$ise[, "oracle (MISE-optimal, true density)"])
      for (sel in colnames(res$ise)) {
        kappa <- res$kappa[, sel]
        value <- res$ise[, sel]
        shown <- if (circle) stats::median(kappa) else stats::median(1 / sqrt(kappa))
        row(format(as.numeric(size), big.mark = " ", scientific = FALSE), nrow(res$ise), sel,
            fmt(shown), fmt(mean(value)), fmt(stats::sd(value) / sqrt(length(value)), 2),
            sprintf("%.2f", mean(value) / base),
            if (is.na(res$seconds[1, sel])) "" else fmt_time(mean(res$seconds[, sel])))
      }
    }
    cat("\n")
  }
  cat(sprintf(paste("circular's cross-validation is left out at n = 10 000 (its n x n matrices",
                    "in R). The whole run took %.0f minutes; load average at the end %s.\n"),
              as.numeric(difftime(Sys.time(), started, units = "mins")), load()))
}

results <- list()
for (name in names(models)) {
  model <- models[[name]]
  d <- ncol(model$mu)
  truth <- list(mu = t(model$mu), kappa = model$kappa, weights = model$weights)
  square_f <- exp(ns$log_square_integral(truth, d))
  results[[name]] <- list()
  for (size in names(replicates)) {
    n <- as.numeric(size)
    best <- oracle(truth, d, n)
    runs <- lapply(seq_len(replicates[[size]]), function(r) {
      set.seed(1e6 * d + n + r)
      x <- rvmf_mix(n, model$mu, model$kappa, model$weights)
      chosen <- select_all(x, d == 2)
      chosen[["oracle (MISE-optimal, true density)"]] <- c(kappa = best, seconds = NA)
      xt <- t(x)
      rbind(kappa = vapply(chosen, `[[`, 0, "kappa"),
            seconds = vapply(chosen, `[[`, 0, "seconds"),
            ise = vapply(chosen, function(s) ise(xt, s[["kappa"]], truth, square_f), 0))
    })
    pick <- function(what) do.call(rbind, lapply(runs, function(r) r[what, ]))
    results[[name]][[size]] <- list(kappa = pick("kappa"), seconds = pick("seconds"),
                                    ise = pick("ise"))
    message(name, ", n = ", n, ": done after ",
            round(as.numeric(difftime(Sys.time(), started, units = "mins")), 1), " minutes")
  }
}

if (length(into)) {
  old <- readLines(into)
  cut <- grep("^## Risk of the selectors", old)
  keep <- if (length(cut)) old[seq_len(cut[1] - 1)] else c(old, "")
  writeLines(c(keep, utils::capture.output(report())), into)
} else {
  report()
}
