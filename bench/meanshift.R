# Mean-shift clustering at scale: the time of vmf_meanshift() at n = 1e5
# points on S^2 on all threads, with its passes (each step is one pass of
# the points still moving against all n), and the time of one step for
# comparison. Prints markdown; `make bench` writes it to bench/MEANSHIFT.md.
#   Rscript bench/meanshift.R [--quick]
suppressPackageStartupMessages(library(Velmora))
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))))
source(file.path(here, "common.R"))
quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)
n <- if (quick) 2e4 else 1e5
threads <- velmora_threads()
set.seed(33)
# six components of different sizes and spreads
mu <- lonlat_to_unit(c(-60, 0, 40, 120, -150, 170), c(10, 45, -20, 0, 60, -50))
kappa <- c(40, 80, 150, 30, 60, 200)
share <- c(0.3, 0.2, 0.15, 0.15, 0.1, 0.1)
sizes <- as.vector(stats::rmultinom(1, n, share))
x <- do.call(rbind, lapply(1:6, function(k) rvmf(sizes[k], mu[k, ], kappa[k])))
h <- 0.08

step <- system.time(Velmora:::shift_step(t(x), t(x), 1 / h^2, threads))[["elapsed"]]
time <- system.time(fit <- vmf_meanshift(x, h, threads = threads))[["elapsed"]]
steps <- fit$iterations

cat("## Mean-shift clustering on S^2\n\n")
load <- tryCatch(scan("/proc/loadavg", quiet = TRUE, n = 1), error = function(e) NA)
cat(sprintf("%s, %d threads (%s processors, load average %s at the end), %s.\n\n",
            format(Sys.Date()), threads, parallel::detectCores(), format(load), R.version.string))
cat(sprintf(paste0("n = %s points from six von Mises-Fisher components (concentrations 30 to ",
                   "200), bandwidth h = %g; every observation climbs to its mode.\n\n"),
            format(n, big.mark = ",", scientific = FALSE), h))
header("what", "value")
row("clustering, vmf_meanshift()", sprintf("%.1f s", time))
row("one step of all n points (n^2 pairs)", sprintf("%.2f s", step))
row("clusters found", nrow(fit$modes))
row("steps per point: median, largest", sprintf("%g, %g", stats::median(steps), max(steps)))
row("point-steps in all, as steps of all n", sprintf("%.1f", sum(steps) / n))
row("points that did not stop", sum(!fit$converged))
labels <- rep(1:6, sizes)
majority <- tapply(labels, fit$cluster, function(l) as.integer(names(which.max(table(l)))))
row("clusters holding 1 % of the points or more", sum(tabulate(fit$cluster) >= n / 100))
row("points whose cluster's majority is their component",
    sprintf("%.2f %%", 100 * mean(majority[as.character(fit$cluster)] == labels)))
cat("\nThe clustering costs about the point-steps above times one step: points",
    "that have stopped leave the passes.\n")
