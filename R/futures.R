# Pieces on the workers of a future plan. The calling process sends a
# piece to each worker, and each time one comes back it adds the result
# into the totals and builds and sends the next piece: it holds at most one
# piece's data per worker (per queued job on a batch queue), whatever the
# number of pieces.
#
# A worker that dies (killed, out of memory, a lost node) costs only its
# piece: the pieces it had and those not yet sent are computed in the
# calling process, with one warning that says how to restore the plan. An
# interrupt (or an error) stops forked (multicore) workers, as it stops
# pieces run here. The workers of a plan of R sessions (multisession,
# cluster) are started afresh: an interrupt can land while a piece's data is
# half written to a worker's connection, and that worker would then wait
# for the rest of it, and every later future sent to it with it. The plan
# stays as it was set; only its workers are new.

# The current plan as the pieces need it: its number of workers (Inf for a
# queue), the team of threads each worker runs, and the call that set it;
# NULL when no plan with several workers is set. A plan can be set only
# once the future package is loaded, so an R session that never loads it
# never pays for loading it here.
future_plan <- function() {
  if (!isNamespaceLoaded("future")) return(NULL)
  workers <- future::nbrOfWorkers()
  if (!(workers > 1)) return(NULL)
  strategy <- future::plan("next")
  list(workers = workers, strategy = strategy, call = attr(strategy, "call"),
       team = worker_team(strategy, workers))
}

# The threads a piece runs on its worker: a number set by the user
# (velmora_threads(n), the option or VELMORA_THREADS) is passed on as it
# is. Otherwise workers that share a machine share its processors, each
# taking its share; forked workers run one thread whatever they are told
# (the compiled code's fork safety), and workers whose machine is unknown
# here (a queue's jobs, other back-ends) decide on their own machine.
# `fixed` is the team for every worker; with workers on other machines
# too, those on this one (named `caller`) take `local`, and one on another
# machine takes its own count divided by the workers on it (`hosts`).
worker_team <- function(strategy, workers) {
  user <- user_threads()
  if (!is.null(user)) return(list(fixed = user))
  hosts <- plan_hosts(strategy, workers)
  if (is.null(hosts)) return(list(fixed = NULL))
  local <- is_this_host(hosts)
  share <- max(1L, velmora_threads() %/% max(sum(local), 1L))
  if (all(local)) return(list(fixed = share))
  others <- table(short_host(hosts[!local]))
  list(fixed = NULL, local = share, caller = short_host(Sys.info()[["nodename"]]),
       hosts = stats::setNames(as.integer(others), names(others)))
}

# The host of each worker of a plan whose workers are R processes on known
# machines (multisession, cluster), else NULL.
plan_hosts <- function(strategy, workers) {
  if (is.infinite(workers) || inherits(strategy, c("multicore", "batchtools"))) return(NULL)
  if (inherits(strategy, c("multisession", "callr"))) return(rep("localhost", workers))
  if (!inherits(strategy, "cluster")) return(NULL)
  hosts <- formals(strategy)$workers
  if (is.language(hosts)) {
    # the default, such as availableWorkers()
    hosts <- tryCatch(eval(hosts, envir = asNamespace("future")), error = function(e) NULL)
  }
  if (inherits(hosts, "cluster")) {
    return(vapply(hosts, function(node) {
      host <- node$host
      if (is.null(host)) return(NA_character_)
      if (isTRUE(attr(host, "localhost"))) "localhost" else host
    }, ""))
  }
  if (is.numeric(hosts) && length(hosts) == 1L) return(rep("localhost", hosts))
  if (is.character(hosts)) return(hosts)
  NULL
}

is_this_host <- function(hosts) {
  here <- Sys.info()[["nodename"]]
  hosts %in% c("localhost", "127.0.0.1", "::1", here, short_host(here))
}

# A host name without its domain (an IP address as it is).
short_host <- function(hosts) {
  ifelse(grepl("^[0-9.:]+$", hosts), hosts, sub("\\..*$", "", hosts))
}

# On the worker: the team given by worker_team().
piece_threads <- function(team) {
  if (!is.null(team$fixed)) return(team$fixed)
  if (is.null(team$hosts)) return(velmora_threads())
  here <- short_host(Sys.info()[["nodename"]])
  if (identical(here, team$caller)) return(team$local)
  sharing <- team$hosts[here]
  if (is.na(sharing)) velmora_threads() else max(1L, velmora_threads() %/% sharing)
}

run_on_worker <- function(run, data, team) run(data, piece_threads(team))

# The routines enter R's random-number scope, which creates .Random.seed in
# a fresh worker; a seeded future expects that and stays quiet. The pieces
# draw no random numbers, so one fixed seed serves them all and the
# caller's random-number stream is left alone.
piece_seed <- c(10407L, 1L, 2L, 3L, 4L, 5L, 6L)

launch_piece <- function(run, data, plan, i, count) {
  expr <- quote(work(run, data, team))
  globals <- list(work = run_on_worker, run = run, data = data, team = plan$team)
  label <- sprintf("Velmora piece %d of %d", i, count)
  if (is.infinite(plan$workers) && inherits(plan$strategy, "batchtools")) {
    # future.batchtools cannot wait for one of infinitely many workers (it
    # converts the count to an integer): a pass keeps at most
    # queued_in_flight jobs under way, so that is the count it is given
    return(plan$strategy(expr, substitute = FALSE, globals = globals, packages = "Velmora",
                         seed = piece_seed, label = label, workers = queued_in_flight))
  }
  future::future(expr, substitute = FALSE, globals = globals, packages = "Velmora",
                 seed = piece_seed, label = label)
}

# Runs add(i, run(piece(i), threads)) for every i on the plan's workers,
# launching the pieces in the order `order` as workers become free and
# adding each result as it arrives; after a worker failure the rest run
# here, on `threads` threads.
run_futures <- function(count, piece, run, add, threads, bar, plan, order) {
  jobs <- new.env(parent = emptyenv())
  jobs$waiting <- order
  jobs$flight <- list()
  jobs$failure <- NULL
  finished <- FALSE
  on.exit({
    stop_futures(jobs$flight)
    if (!finished) restart_workers(plan)
  })
  limit <- min(if (is.infinite(plan$workers)) queued_in_flight else plan$workers, count)
  pause <- 0.005
  repeat {
    launch_while_free(jobs, limit, function(i) launch_piece(run, piece(i), plan, i, count))
    if (!length(jobs$flight)) break
    if (collect_arrived(jobs, add, bar)) {
      pause <- 0.005
    } else {
      # the pieces take a second or more: a short wait, lengthened while
      # nothing arrives, costs them little
      Sys.sleep(pause)
      pause <- min(2 * pause, 0.1)
    }
  }
  if (length(jobs$waiting)) {
    warn(worker_failure_message(jobs$failure, length(jobs$waiting), plan),
         class = "velmora_warning_worker_failed")
    for (i in jobs$waiting) {
      Sys.sleep(0)
      add(i, run(piece(i), threads))
      progress_update(bar)
    }
  }
  finished <- TRUE
  invisible()
}

# Sets the plan again, which closes its workers' connections (a worker
# waiting for the rest of a piece then ends) and starts new ones, for plans
# whose workers are R sessions kept between futures.
restart_workers <- function(plan) {
  if (!inherits(plan$strategy, "cluster")) return(invisible())
  stack <- future::plan("list")
  future::plan(future::sequential)
  future::plan(stack)
  invisible()
}

# Sends waiting pieces while fewer than `limit` are under way and no
# worker has failed; a piece that cannot be sent stays waiting.
launch_while_free <- function(jobs, limit, launch) {
  while (is.null(jobs$failure) && length(jobs$waiting) && length(jobs$flight) < limit) {
    i <- jobs$waiting[1]
    f <- tryCatch(launch(i), FutureError = function(e) e)
    if (inherits(f, "FutureError")) {
      jobs$failure <- f
      return(invisible())
    }
    jobs$flight[[length(jobs$flight) + 1L]] <- list(i = i, future = f)
    jobs$waiting <- jobs$waiting[-1]
  }
  invisible()
}

# Adds the results that have arrived; the piece of a worker that failed
# waits again. TRUE when anything arrived.
collect_arrived <- function(jobs, add, bar) {
  done <- vapply(jobs$flight, function(job) {
    tryCatch(future::resolved(job$future), error = function(e) TRUE)
  }, logical(1))
  for (k in which(done)) {
    i <- jobs$flight[[k]]$i
    result <- tryCatch(future::value(jobs$flight[[k]]$future), FutureError = function(e) e)
    jobs$flight[[k]] <- list(i = i, future = NULL)
    if (inherits(result, "FutureError")) {
      if (is.null(jobs$failure)) jobs$failure <- result
      jobs$waiting <- c(jobs$waiting, i)
    } else {
      add(i, result)
      progress_update(bar)
    }
  }
  jobs$flight <- jobs$flight[!done]
  any(done)
}

# Forked workers still running a piece are killed and collected, so that
# none is left computing, and then holding, a result nobody will read.
stop_futures <- function(flight) {
  for (job in flight) {
    f <- job$future
    if (!inherits(f, "MulticoreFuture")) next
    if (!is.null(f$job$pid)) tools::pskill(f$job$pid, tools::SIGKILL)
    tryCatch(suppressWarnings(future::value(f)), error = function(e) NULL)
  }
}

worker_failure_message <- function(failure, count, plan) {
  what <- strsplit(conditionMessage(failure), "\n", fixed = TRUE)[[1]][1]
  what <- sub("\\s*Post-mortem diagnostic:.*$", "", what)
  what <- sub("\\. The reason reported was ", ": ", what)
  what <- gsub("\\.( |$)", ";\\1", sub("\\.$", "", what))
  restore <- if (is.null(plan$call)) "future::plan(...)" else
    paste(deparse(plan$call), collapse = " ")
  paste0("A future worker failed (", what, "), so ", count, " piece",
         if (count > 1) "s" else "", " (that worker's and any not yet sent) ",
         if (count > 1) "were" else "was", " computed in this process and the result is ",
         "complete, but the plan has lost that worker: set it again with `", restore,
         "` before the next call.")
}
