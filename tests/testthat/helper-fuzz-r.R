# A deterministic fuzzer for the exported R functions: every argument
# position gets, at random, a plausible value or one of the same zoo of R
# objects as the .Call fuzzer (helper-fuzz.R). Each call must return a
# well-formed result or stop with the package's own error: a velmora_error
# whose message is one sentence, with no call attached. Warnings must be the
# package's own too.

# Plausible arguments for each function, small enough to run in
# milliseconds. Positions listed in `sizes` set the amount of work (a
# count of draws, of grid points), so they take no huge values.
fuzz_r_plausible <- function() {
  d <- sample(2:4, 1)
  n <- sample(3:25, 1)
  x <- rvmf(n, c(1, numeric(d - 1)), stats::runif(1, 0, 30))
  theta <- stats::runif(n, -pi, 2 * pi)
  labels <- sample(c("a", "b", "c"), n, TRUE)
  labels[1:2] <- c("a", "b")
  threads <- sample(list(1L, 2L), 1)[[1]]
  fit <- vmf_kda(x, labels, h = 0.5, threads = 1)
  mixture <- vmf_mix(x, k = 1)
  circle_mixture <- vm_mix(theta, k = 1)
  mix_k <- sample(list(NULL, 1L, 2L), 1)[[1]]
  list(
    vm_loo = list(theta = theta, kappa = stats::runif(1, 0.1, 50), log = sample(c(TRUE, FALSE), 1),
                  threads = threads),
    vmf_loo = list(x = x, h = stats::runif(1, 0.05, 2), log = sample(c(TRUE, FALSE), 1),
                   threads = threads),
    vm_kde = list(theta = theta, kappa = stats::runif(1, 0.1, 50), at = stats::runif(5, 0, 6),
                  log = FALSE, threads = threads),
    vmf_kde = list(x = x, h = stats::runif(1, 0.05, 2), at = x[1:2, , drop = FALSE], log = TRUE,
                   threads = threads),
    vm_bw_lcv = list(theta = theta, lower = 0.5, upper = 200, grid = 5L, threads = threads),
    vmf_bw_lcv = list(x = x, lower = 0.05, upper = 2, grid = 5L, threads = threads),
    vm_bw_lscv = list(theta = theta, lower = 0.5, upper = 200, grid = 5L, threads = threads),
    vmf_bw_lscv = list(x = x, lower = 0.05, upper = 2, grid = 5L, threads = threads),
    vmf_kda = list(x = x, labels = labels, h = sample(list(NULL, 0.4, c(a = 0.3, b = 0.6, c = 1)), 1)[[1]],
                   prior = "equal", lower = 0.1, upper = 2, grid = 4L, threads = threads),
    predict = list(object = fit, newdata = x[1:3, , drop = FALSE],
                   type = sample(c("class", "posterior", "score"), 1), threads = threads),
    summary = list(object = fit, threads = threads),
    # a rule of thumb warns when the data look uniform, as random ones may
    vmf_density = list(x = x, h = sample(list(stats::runif(1, 0.05, 2),
                                              suppressWarnings(vmf_bw_rot(x))), 1)[[1]],
                       n = sample(5:12, 1),
                       region = sample(list("data", "sphere", c(170, 190, -30, -10)), 1)[[1]],
                       threads = threads),
    vmf_kda_cv = list(x = x, labels = labels, h = c(0.2, 0.8), folds = 2L, prior = "proportional",
                      threads = threads),
    rvmf = list(n = sample(0:20, 1), mu = c(1, numeric(d - 1)), kappa = stats::runif(1, 0, 20)),
    lonlat_to_unit = list(lon = stats::runif(3, -180, 180), lat = stats::runif(3, -90, 90)),
    unit_to_lonlat = list(x = rvmf(3, c(0, 0, 1), 2)),
    vmf_mix = list(x = x, k = mix_k, k_max = 2L, criterion = "AIC", starts = 2L, max_iter = 50L,
                   tol = 1e-6),
    vm_mix = list(theta = theta, k = mix_k, k_max = 2L, criterion = "BIC", starts = 2L,
                  max_iter = 50L, tol = 1e-6),
    rvmf_mix = list(n = sample(0:20, 1), mu = rbind(c(1, numeric(d - 1)), c(numeric(d - 1), 1)),
                    kappa = stats::runif(2, 0, 20), weights = c(1, 2)),
    vmf_bw_ami = list(x = x, fit = mixture),
    vmf_bw_emi = list(x = x, fit = mixture),
    vm_bw_pi = list(theta = theta, fit = circle_mixture),
    vmf_modes = list(x = x, h = stats::runif(1, 0.05, 2), starts = NULL,
                     subsample = sample(list(NULL, 2L), 1)[[1]],
                     tol = 1e-6, merge = 0.5, max_iter = 30L, threads = threads),
    vm_meanshift = list(theta = theta, kappa = stats::runif(1, 0.1, 50), tol = 1e-6,
                        merge = 0.5, max_iter = 30L, threads = threads),
    hdr = list(object = vm_density(theta, kappa = 5, n = 64), prob = c(0.5, 0.9),
               loo = sample(c(TRUE, FALSE), 1), threads = threads)
  )
}

fuzz_r_sizes <- list(rvmf = "n", vm_bw_lcv = "grid", vmf_bw_lcv = "grid", vm_bw_lscv = "grid",
                     vmf_bw_lscv = "grid", vmf_kda = "grid", vmf_density = "n", rvmf_mix = "n",
                     vmf_mix = c("k_max", "starts", "max_iter"),
                     vm_mix = c("k_max", "starts", "max_iter"), vmf_modes = c("subsample", "max_iter"),
                     vm_meanshift = "max_iter")

# Checks a result against what its function promises; NULL when well formed.
fuzz_r_check_result <- function(fun, args, result) {
  ok <- switch(fun,
    vm_loo = , vmf_loo = , vm_kde = , vmf_kde = is.double(result) && !anyNA(result) &&
      (isTRUE(args$log) || all(result >= 0)),
    vm_bw_lcv = , vmf_bw_lcv = inherits(result, "velmora_bw") && is.finite(result$bw) &&
      result$bw > 0 && is.finite(result$lcv),
    vm_bw_lscv = , vmf_bw_lscv = inherits(result, "velmora_bw") && is.finite(result$bw) &&
      result$bw > 0 && is.finite(result$lscv),
    vmf_kda = inherits(result, "velmora_kda") && all(is.finite(result$h)) &&
      !anyNA(result$cons) && isTRUE(all.equal(sum(result$prior), 1)),
    predict = !anyNA(result),
    summary = inherits(result, "summary.velmora_kda") && result$accuracy >= 0 &&
      result$accuracy <= 1,
    vmf_density = inherits(result, "velmora_density") && (is.null(result$y) || all(result$y >= 0)),
    vmf_kda_cv = inherits(result, "velmora_kda_cv") && all(result$accuracy >= 0 & result$accuracy <= 1),
    rvmf = is.matrix(result) && !anyNA(result) &&
      (nrow(result) == 0 || isTRUE(all.equal(rowSums(result^2), rep(1, nrow(result))))),
    lonlat_to_unit = is.matrix(result) && ncol(result) == 3 && !anyNA(result),
    unit_to_lonlat = is.data.frame(result) && !anyNA(result),
    vmf_mix = , vm_mix = inherits(result, "velmora_mix") && all(is.finite(result$kappa)) &&
      all(result$kappa >= 0) && isTRUE(all.equal(sum(result$weights), 1)) &&
      is.finite(result$loglik) && all(is.finite(result$mu)),
    rvmf_mix = is.matrix(result) && !anyNA(result) &&
      (nrow(result) == 0 || isTRUE(all.equal(rowSums(result^2), rep(1, nrow(result))))),
    vmf_bw_ami = , vm_bw_pi = inherits(result, "velmora_bw") && is.finite(result$bw) &&
      result$bw > 0 && is.finite(result$amise),
    vmf_bw_emi = inherits(result, "velmora_bw") && is.finite(result$bw) && result$bw > 0 &&
      is.finite(result$mise),
    vmf_modes = is.data.frame(result) && nrow(result) >= 1 && all(result$density >= 0) &&
      sum(result$count) == length(attr(result, "iterations")),
    vm_meanshift = inherits(result, "velmora_meanshift") && !anyNA(result$cluster) &&
      all(result$cluster <= nrow(result$modes)),
    hdr = inherits(result, "velmora_hdr") && all(result$level >= 0) &&
      all(result$mass >= 0 & result$mass <= 1 + 1e-9),
    FALSE)
  if (isTRUE(ok)) NULL else paste("malformed result from", fun)
}

# Runs `calls` random calls; returns the problems found (a character
# vector) and, for each function, how many calls returned a result. The
# first call of each function has plausible arguments only, so that every
# function is reached whatever the seed; the rest are random.
run_r_fuzzer <- function(calls, seed) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
  set.seed(seed)
  problems <- character(0)
  note <- function(call, fun, what) {
    problems <<- c(problems, paste0("call ", call, " (", fun, "): ", what))
  }
  reached <- NULL
  for (call in seq_len(calls)) {
    all_args <- fuzz_r_plausible()
    if (is.null(reached)) reached <- setNames(integer(length(all_args)), names(all_args))
    first_round <- call <= length(all_args)
    fun <- if (first_round) names(all_args)[call] else sample(names(all_args), 1)
    args <- all_args[[fun]]
    for (pos in seq_along(args)) {
      if (!first_round && stats::runif(1) < 0.25) {
        # R's coercions warn while the zoo is made; that is not the package
        value <- suppressWarnings(fuzz_object())
        if (names(args)[pos] %in% fuzz_r_sizes[[fun]] && is.numeric(value) && length(value) == 1 &&
            isTRUE(abs(value) > 100)) {
          value <- 7
        }
        args[pos] <- list(value)
      }
    }
    # the method itself, so that a random `object` reaches its check
    method <- c(predict = "predict.velmora_kda", summary = "summary.velmora_kda")
    target <- get(if (fun %in% names(method)) method[[fun]] else fun, asNamespace("Velmora"))
    result <- tryCatch(
      withCallingHandlers(do.call(target, args, quote = TRUE),
        warning = function(w) {
          own <- inherits(w, "velmora_warning") || is.null(conditionCall(w))
          if (!own || !one_sentence(conditionMessage(w))) {
            note(call, fun, paste("foreign warning:", conditionMessage(w)))
          }
          invokeRestart("muffleWarning")
        }),
      error = function(e) e)
    if (inherits(result, "error")) {
      msg <- conditionMessage(result)
      if (!inherits(result, "velmora_error") || !package_call(conditionCall(result)) ||
          !one_sentence(msg)) {
        note(call, fun, paste("error not the package's own:", msg))
      }
    } else {
      reached[[fun]] <- reached[[fun]] + 1L
      bad <- fuzz_r_check_result(fun, args, result)
      if (!is.null(bad)) note(call, fun, bad)
    }
  }
  list(problems = problems, reached = reached)
}
