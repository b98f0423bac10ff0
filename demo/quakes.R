# Fiji earthquake epicentres (datasets::quakes) on the sphere.
#   demo("quakes", package = "Velmora")
# Plots go to the folder named by the environment variable
# VELMORA_DEMO_DIR, or to the folder "velmora-demo" in the working
# directory: somewhere they survive the end of the R session.
library(Velmora)

out_dir <- Sys.getenv("VELMORA_DEMO_DIR", "velmora-demo")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
out_dir <- normalizePath(out_dir)
threads <- velmora_threads()
cat("Using", threads, "threads; plots go to", out_dir, "\n\n")

# 1. Epicentres as unit vectors -------------------------------------------
x <- lonlat_to_unit(quakes$long, quakes$lat)
deep <- factor(ifelse(quakes$depth >= 300, "deep", "shallow"))
cat("Epicentres:", nrow(x), " deep (>= 300 km):", sum(deep == "deep"),
    " shallow:", sum(deep == "shallow"), "\n")

# 2. The bandwidth criterion, and what repeated points do to it -------------
# One degree of arc is 0.01745 radians. Repeated points pull the criterion
# towards small bandwidths; when every point is repeated (say, a catalogue
# merged with itself) it grows without bound as h shrinks.
select <- function(data, label) {
  withCallingHandlers(
    vmf_bw_lcv(data, lower = 0.0005, upper = 0.5, threads = threads),
    warning = function(w) {
      cat("Warning (", label, "): ", conditionMessage(w), "\n", sep = "")
      invokeRestart("muffleWarning")
    })
}
variants <- list(
  "as recorded (0.01 degrees)" = x,
  "rounded to 1 degree" = lonlat_to_unit(round(quakes$long), round(quakes$lat)),
  "catalogue merged with itself" = rbind(x, x)
)
selections <- Map(select, variants, names(variants))
degrees <- function(h) h * 180 / pi
cat("\nSelected bandwidths:\n")
for (nm in names(selections)) {
  s <- selections[[nm]]
  cat(sprintf("  %-30s %4d repeats  h = %.4f rad (%.3f deg)%s\n", nm, s$repeated, s$bw,
              degrees(s$bw), if (s$at_boundary) "  <- end of the interval" else ""))
}

png(file.path(out_dir, "quakes-bandwidth.png"), width = 900, height = 600)
finite_lcv <- unlist(lapply(selections, function(s) s$curve$lcv[is.finite(s$curve$lcv)]))
plot(NULL, xlim = c(0.0005, 0.5), ylim = range(finite_lcv), log = "x",
     xlab = "bandwidth h (radians)", ylab = "mean log leave-one-out density",
     main = "Fiji epicentres: likelihood cross-validation")
cols <- c("black", "blue", "red")
for (i in seq_along(selections)) {
  s <- selections[[i]]
  lines(s$curve$bw, s$curve$lcv, col = cols[i], type = "b", pch = 20)
  abline(v = s$bw, col = cols[i], lty = 2)
}
legend("bottomright", legend = names(selections), col = cols, lty = 1, pch = 20)
invisible(dev.off())

# 3. Deep against shallow, from the epicentre alone --------------------------
h_grid <- exp(seq(log(0.005), log(0.2), length.out = 15))
set.seed(2026)
cv <- vmf_kda_cv(x, deep, h = h_grid, folds = 10, threads = threads)
cat("\n10-fold cross-validated accuracy, deep against shallow:\n")
print(cv)
cat(sprintf("Best bandwidth %.4f rad (%.2f deg of arc): accuracy %.3f (always guessing 'shallow': %.3f)\n",
            cv$best, degrees(cv$best), max(cv$accuracy), mean(deep == "shallow")))
cat("Cross-validated confusion matrix at the best bandwidth:\n")
print(cv$confusion)
png(file.path(out_dir, "quakes-classification.png"), width = 900, height = 600)
plot(cv)
invisible(dev.off())

fit <- vmf_kda(x, deep, h = cv$best, threads = threads)
# The class regions, pale where the posterior is unsure and grey where the
# density of the epicentres is below that at 99% of them: there no data
# speak for either class.
png(file.path(out_dir, "quakes-map.png"), width = 900, height = 700)
plot(fit, threads = threads, main = "Deep against shallow earthquakes, from the epicentre")
invisible(dev.off())
cat("Leave-one-out summary of the classifier at the best bandwidth:\n")
print(summary(fit, threads = threads))

# 4. Timing the leave-one-out sums for 100 000 points -----------------------
set.seed(1)
big <- rbind(rvmf(50000, c(0, 0, 1), 5), rvmf(50000, c(1, 0, 0), 20))
time_one <- system.time(loo <- vmf_loo(big, h = 0.1, threads = threads))[["elapsed"]]
cat(sprintf("\nLeave-one-out densities of 100 000 points on %d threads: %.2f s (%.2e pairs per second)\n",
            threads, time_one, 1e5 * (1e5 - 1) / 2 / time_one))

cat("\nPlots written to", out_dir, ":\n")
cat(paste0("  ", list.files(out_dir, pattern = "^quakes-.*\\.png$")), sep = "\n")
