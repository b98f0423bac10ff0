# Pieces on future workers: the same answers, the caller's memory, the
# threads of each worker, queues, workers that die and interrupts.

# Evaluates `expr` under the plan future::plan(strategy, ...), with pieces
# of `pairs` pairs that go to its workers, then restores the plan and the
# options.
with_plan <- function(strategy, ..., expr, pairs = 1e4) {
  old_plan <- future::plan()
  old <- options(Velmora.future_pairs = pairs, Velmora.piece_pairs = pairs)
  on.exit({
    options(old)
    future::plan(old_plan)
  })
  future::plan(strategy, ...)
  expr
}

# Evaluates `expr` with no number of threads set by the user.
without_thread_setting <- function(expr) {
  old <- options(Velmora.threads = NULL)
  env <- Sys.getenv("VELMORA_THREADS", unset = NA)
  Sys.unsetenv("VELMORA_THREADS")
  on.exit({
    options(old)
    if (!is.na(env)) Sys.setenv(VELMORA_THREADS = env)
  })
  expr
}

test_that("future workers share the pieces and give the sequential results", {
  skip_on_cran()
  skip_if_not_installed("future")
  set.seed(63)
  x <- rvmf(600, c(0, 0, 1), 3)
  y <- rvmf(500, c(1, 0, 0), 1)
  fit <- vmf_kda(x, rep(1:2, 300), h = 0.4, threads = 1)
  sequential <- with_pieces(1e4, list(loo = vmf_loo(x, 0.3, threads = 1),
                                      score = predict(fit, y, type = "score", threads = 1)))
  plans <- list(multisession = list(future::multisession, workers = 2),
                cluster = list(future::cluster, workers = c("localhost", "localhost")))
  for (name in names(plans)) {
    got <- do.call(with_plan, c(plans[[name]], list(expr = quote({
      expect_equal(future::nbrOfWorkers(), 2)
      w <- warnings_of(got <- list(loo = vmf_loo(x, 0.3), score = predict(fit, y, type = "score")))
      expect_identical(w, character(0), label = name)
      got
    }))))
    expect_equal(got$loo, sequential$loo, tolerance = 1e-14, label = name)
    expect_identical(got$score, sequential$score, label = name)
  }
})

test_that("mean-shift steps on future workers give the sequential clustering", {
  skip_on_cran()
  skip_if_not_installed("future")
  set.seed(64)
  x <- rbind(rvmf(150, c(0, 0, 1), 30), rvmf(150, c(1, 0, 0), 30))
  sequential <- vmf_meanshift(x, h = 0.2, threads = 1)
  got <- with_plan(future::multisession, workers = 2, expr = {
    expect_equal(future::nbrOfWorkers(), 2)
    vmf_meanshift(x, h = 0.2, threads = 1)
  })
  # every point is summed alone, so the pieces change no bit
  expect_identical(got$cluster, sequential$cluster)
  expect_identical(got$modes, sequential$modes)
})

test_that("pieces are built as workers become free, and run on their share of the machine", {
  skip_on_cran()
  skip_if_not_installed("future")
  built <- 0L
  added <- 0L
  most <- 0L
  got <- list()
  piece <- function(i) {
    built <<- built + 1L
    most <<- max(most, built - added)
    list(i = i)
  }
  add <- function(i, result) {
    added <<- added + 1L
    got[[i]] <<- result
  }
  run <- function(data, threads) {
    Sys.sleep(0.1)
    list(i = data$i, threads = threads)
  }
  environment(run) <- globalenv()
  cores <- without_thread_setting(velmora_threads())
  team <- with_plan(future::multisession, workers = 2, expr = without_thread_setting({
    run_pieces(12L, piece, run, add, 1L, "test", plan = future_plan())
    future_plan()$team
  }))
  expect_identical(added, 12L)
  expect_lte(most, 2L)
  expect_identical(vapply(got, `[[`, 0L, "i"), 1:12)
  expect_identical(unique(vapply(got, `[[`, 0L, "threads")), max(1L, cores %/% 2L))
  expect_identical(team, list(fixed = max(1L, cores %/% 2L)))
})

test_that("each worker's team follows the plan and the user's setting", {
  skip_if_not_installed("future")
  cores <- without_thread_setting(velmora_threads())
  team_of <- function(strategy, workers) without_thread_setting(worker_team(strategy, workers))
  cases <- list(
    list(future::tweak(future::multisession, workers = 3), 3, list(fixed = max(1L, cores %/% 3L))),
    list(future::tweak(future::cluster, workers = rep("localhost", 4)), 4,
         list(fixed = max(1L, cores %/% 4L))),
    # forked workers run one thread whatever they are told
    list(future::tweak(future::multicore, workers = 2), 2, list(fixed = NULL)),
    # two workers on another machine share it; the local one has this one
    list(future::tweak(future::cluster, workers = c("localhost", "node7.example.org", "node7")), 3,
         list(fixed = NULL, local = cores, caller = short_host(Sys.info()[["nodename"]]),
              hosts = c(node7 = 2L)))
  )
  for (case in cases) {
    expect_identical(team_of(case[[1]], case[[2]]), case[[3]], label = class(case[[1]])[3])
  }
  team <- cases[[4]][[3]]
  expect_identical(piece_threads(team), cores)
  # a number the user set goes to every worker
  old <- options(Velmora.threads = 3)
  on.exit(options(old))
  expect_identical(worker_team(future::tweak(future::multisession, workers = 3), 3),
                   list(fixed = 3L))
  options(Velmora.threads = NULL)
  Sys.setenv(VELMORA_THREADS = "2")
  on.exit(Sys.unsetenv("VELMORA_THREADS"), add = TRUE)
  expect_identical(worker_team(future::tweak(future::multicore, workers = 2), 2), list(fixed = 2L))
})

test_that("a queue of infinitely many workers takes as many pieces as the data give", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("future.batchtools")
  skip_if_not_installed("callr")
  set.seed(66)
  x <- rvmf(1500, c(0, 0, 1), 3)
  sequential <- with_pieces(1e4, vmf_loo(x, 0.3, threads = 1))
  # in a session of its own: the forked jobs of batchtools' multicore
  # functions leave parallel unable to collect later forked children
  got <- callr::r(function(lib, x, cache) {
    library(Velmora, lib.loc = lib)
    options(future.cache.path = cache, Velmora.future_pairs = 1e4, Velmora.piece_pairs = 1e4)
    future::plan(future.batchtools::batchtools_custom, workers = Inf,
                 cluster.functions = batchtools::makeClusterFunctionsMulticore(ncpus = 2))
    warnings <- character(0)
    loo <- withCallingHandlers(vmf_loo(x, 0.3), warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    list(workers = future::nbrOfWorkers(),
         per_piece = Velmora:::split_work(1500 * 1499 / 2, 3, 1L)$per_piece,
         loo = loo, warnings = warnings)
  }, list(lib = dirname(system.file(package = "Velmora")), x = x,
          cache = file.path(tempdir(), "future-cache")), timeout = 120)
  expect_identical(got$workers, Inf)
  # pieces of at least half a minute of one thread's work
  expect_identical(got$per_piece, 30 * 1e4)
  expect_identical(got$warnings, character(0))
  expect_equal(got$loo, sequential, tolerance = 1e-14)
})

test_that("a worker killed during a pass costs its pieces, not the answer", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("future")
  set.seed(67)
  x <- rvmf(6000, c(0, 0, 1), 2)
  expected <- vmf_loo(x, 0.2, threads = 2)
  small <- vmf_loo(x[1:3000, ], 0.2, threads = 2)
  old_plan <- future::plan()
  old <- options(Velmora.future_pairs = 1e4, Velmora.piece_pairs = 1e5)
  ns <- asNamespace("Velmora")
  workers <- NULL
  on.exit({
    options(old)
    future::plan(old_plan)
    # closed here, not by the garbage collector with a warning each
    for (node in workers) tryCatch(close(node$con), error = function(e) NULL)
  }, add = TRUE)
  # When the first piece comes back, one worker is killed (the next piece
  # may be sent to it, or it may be computing one), or both are (one is
  # sent the next piece, the other fails with the piece it has).
  for (victims in list(1L, 1:2)) {
    future::plan(future::multisession, workers = 2)
    first <- lapply(1:2, function(i) {
      future::future({
        Sys.sleep(0.5)
        Sys.getpid()
      })
    })
    pids <- unlist(future::value(first))
    workers <- c(workers, first[[1]]$workers)
    arrived <- 0L
    suppressMessages(trace("progress_update", tracer = function() {
      arrived <<- arrived + 1L
      if (arrived == 1L) for (pid in pids[victims]) tools::pskill(pid, 9L)
    }, where = ns, print = FALSE))
    w <- warnings_of(got <- vmf_loo(x, 0.2, threads = 2))
    suppressMessages(untrace("progress_update", where = ns))
    label <- paste(length(victims), "killed")
    expect_identical(arrived, 21L, label = label)
    expect_length(w, 1L)
    expect_match(w, paste0("A future worker failed \\(MultisessionFuture ",
                           "\\(Velmora piece [0-9]+ of 21\\) failed .*PID (",
                           paste(pids[victims], collapse = "|"), ")"), label = label)
    expect_match(w, "set it again with `future::plan(future::multisession, workers = 2)`",
                 fixed = TRUE)
    expect_true(one_sentence(w), label = w)
    expect_equal(got, expected, tolerance = 1e-14, label = label)
    # the plan stays broken until it is set again; each call says so, and is right
    w <- warnings_of(again <- vmf_loo(x[1:3000, ], 0.2, threads = 2))
    expect_length(w, 1L)
    expect_equal(again, small, tolerance = 1e-14, label = label)
  }
})

test_that("Ctrl-C under a multicore plan stops the forked workers", {
  skip_unless_futures_in_child()
  got <- interrupt_in_child(function() {
    future::plan(future::multicore, workers = 2)
    options(Velmora.future_pairs = 1e4, Velmora.piece_pairs = 1e6)
    set.seed(1)
    x <- rvmf(1e5, c(0, 0, 1), 2)   # half a minute for two one-thread workers
    function() vmf_loo(x, 0.2, threads = 1)
  }, after = 1.5)
  session <- got$session
  on.exit(session$close(), add = TRUE)
  expect_identical(got$result, "interrupted")
  Sys.sleep(0.5)
  children <- suppressWarnings(system2("ps", c("-o", "pid=,stat=", "--ppid", session$get_pid()),
                                       stdout = TRUE))
  expect_length(children, 0L)
  # the session and its plan still work
  again <- session$run(function() {
    vmf_loo(rbind(c(1, 0, 0), c(0, 1, 0), c(-1, 0, 0)), 1, threads = 1)
  })
  expect_length(again, 3L)
})

test_that("after Ctrl-C under a multisession plan the next call runs", {
  # An interrupt that lands while a piece's data is being written to a
  # worker leaves that worker waiting for the rest; the next future sent to
  # it would wait with it, for ever. Every piece here carries the whole
  # data, so that the calling process spends much of its time writing.
  skip_unless_futures_in_child()
  got <- interrupt_in_child(function() {
    future::plan(future::multisession, workers = 2)
    options(Velmora.future_pairs = 1, Velmora.piece_pairs = 1)
    set.seed(1)
    # in the child's workspace, for the calls that follow
    assign("y", rvmf(2e6, c(0, 0, 1), 2), globalenv())
    assign("at", y[1:2000, ], globalenv())
    function() vmf_kde(y, 0.2, at = at, threads = 1)
  }, after = 2)
  session <- got$session
  on.exit(session$close(), add = TRUE)
  expect_identical(got$result, "interrupted")
  for (round in 1:3) {
    # the same call, interrupted again at another moment of its writing
    if (round > 1) {
      session$call(function() {
        tryCatch({
          vmf_kde(y, 0.2, at = at, threads = 1)
          "finished"
        }, interrupt = function(e) "interrupted")
      })
      Sys.sleep(c(0, 1.3, 2.6)[round])
      session$interrupt()
      session$poll_process(30000)
      session$read()
    }
    session$call(function() {
      x <- rbind(c(1, 0, 0), c(0, 1, 0), c(-1, 0, 0), c(0, 0, 1))
      vmf_kde(x, 1, at = x, threads = 1)
    })
    expect_identical(session$poll_process(60000), "ready", label = paste("round", round))
    got <- session$read()
    expect_null(got$error)
    # the plan is the one set, with workers of its own again
    expect_length(got$result, 4L)
  }
  expect_equal(session$run(function() future::nbrOfWorkers()), 2)
})
