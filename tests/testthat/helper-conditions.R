# Runs `expr` and returns the error it signals, or NULL when it succeeds.
caught <- function(expr) {
  tryCatch({
    expr
    NULL
  }, error = function(e) e)
}

# Runs `expr`, muffling the warnings it raises, and returns their first
# classes (`kinds`) and their messages, in order.
warnings_caught <- function(expr) {
  kinds <- character(0)
  messages <- character(0)
  withCallingHandlers(expr, warning = function(w) {
    kinds <<- c(kinds, class(w)[1])
    messages <<- c(messages, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(kinds = kinds, messages = messages)
}

# Runs `expr` and returns the messages of the warnings it raises, in order.
warnings_of <- function(expr) warnings_caught(expr)$messages

# TRUE when a message is one sentence: one full stop, at its end.
one_sentence <- function(msg) length(gregexpr("\\.( |$)", msg)[[1]]) == 1L && grepl("\\.$", msg)

# Starts a long call in a child R session with Velmora loaded, sends it a
# user interrupt `after` seconds into the call, and returns the session (for
# further calls; the caller closes it), the call's result ("interrupted" or
# "finished") and the seconds from the signal to the child's answer.
# `prepare()` makes the call's data in the child and returns the long call
# as a function of no arguments.
interrupt_in_child <- function(prepare, after = 1) {
  session <- callr::r_session$new()
  lib <- dirname(system.file(package = "Velmora"))
  session$run(function(lib) library(Velmora, lib.loc = lib), list(lib = lib))
  marker <- tempfile()
  # the child gets the function alone, not the test's frame around it
  environment(prepare) <- globalenv()
  session$call(function(prepare, marker) {
    long_call <- prepare()
    file.create(marker)
    tryCatch({
      long_call()
      "finished"
    }, interrupt = function(e) "interrupted")
  }, list(prepare = prepare, marker = marker))
  deadline <- Sys.time() + 60
  while (!file.exists(marker) && Sys.time() < deadline) Sys.sleep(0.05)
  Sys.sleep(after)
  sent <- Sys.time()
  session$interrupt()
  session$poll_process(30000)
  result <- session$read()$result
  list(session = session, result = result,
       latency = as.numeric(difftime(Sys.time(), sent, units = "secs")))
}

# TRUE when a condition's call is one the user made of the package: of an
# exported function, or of a generic whose method is the package's (or, as
# the fuzzers make it with do.call(), of one of the package's functions
# itself); never an internal helper's.
package_call <- function(call) {
  if (!is.call(call)) return(FALSE)
  head <- call[[1]]
  if (is.function(head)) return(identical(environment(head), asNamespace("Velmora")))
  if (is.call(head) && identical(head[[1]], as.name("::"))) head <- head[[3]]
  generics <- c("plot", "lines", "print", "predict", "summary", "nobs", "logLik", "simulate",
                "as.data.frame", "coef", "fitted", "as.double", "as.numeric")
  is.name(head) && as.character(head) %in% c(getNamespaceExports("Velmora"), generics)
}

# Checks that each case, a call (unevaluated, in `env`) and a pattern,
# stops with the package's own error: one sentence that matches the
# pattern, with the call of the package's function that was made. Given a
# kind ("argument", "data", ...), for all cases as `kind` or for one case
# as its third element, the error's classes are exactly those of that kind
# (a case's kinds may be several, the most specific first).
expect_plain_errors <- function(cases, kind = NULL, env = parent.frame()) {
  for (case in cases) {
    err <- caught(eval(case[[1]], env))
    label <- deparse(case[[1]])
    expect_s3_class(err, "error")
    case_kind <- if (length(case) > 2) case[[3]] else kind
    if (!is.null(case_kind)) {
      expect_identical(class(err), c(paste0("velmora_error_", case_kind), "velmora_error", "error",
                                     "condition"), label = label)
    }
    expect_match(conditionMessage(err), case[[2]], label = label)
    expect_true(package_call(conditionCall(err)), label = label)
    expect_true(one_sentence(conditionMessage(err)), label = label)
  }
}

# Runs fun(...args) through callr in a fresh R session (Velmora loaded from
# the library under test) whose address space is limited to `vmem` kB, as
# `ulimit -v` limits it; returns fun's value.
in_limited_child <- function(fun, args = list(), vmem = 1500000) {
  r <- tempfile()
  writeLines(c("#!/bin/sh", paste("ulimit -v", format(vmem, scientific = FALSE)),
               sprintf('exec "%s" "$@"', file.path(R.home("bin"), "R"))), r)
  Sys.chmod(r, "0755")
  on.exit(unlink(r))
  lib <- dirname(system.file(package = "Velmora"))
  callr::r(function(lib, fun, args) {
    library(Velmora, lib.loc = lib)
    do.call(fun, args)
  }, list(lib = lib, fun = fun, args = args), arch = r, timeout = 120)
}

# Skips where a child's address space cannot be limited: the address
# sanitizer reserves more than any limit allows.
skip_unless_limitable <- function() {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("callr")
  skip_if(grepl("asan", Sys.getenv("LD_PRELOAD")), "with the sanitizers preloaded")
}

# Skips where a child R session cannot run a future plan and be
# interrupted: the plans need future, the child callr; no signals on Windows.
skip_unless_futures_in_child <- function() {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("future")
  skip_if_not_installed("callr")
}
