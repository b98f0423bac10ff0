# Runs `expr` and returns the error it signals, or NULL when it succeeds.
caught <- function(expr) {
  tryCatch({
    expr
    NULL
  }, error = function(e) e)
}

# Runs `expr` and returns the messages of the warnings it raises, in order.
warnings_of <- function(expr) {
  seen <- character(0)
  withCallingHandlers(expr, warning = function(w) {
    seen <<- c(seen, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  seen
}

# TRUE when a message is one sentence: one full stop, at its end.
one_sentence <- function(msg) length(gregexpr("\\.( |$)", msg)[[1]]) == 1L && grepl("\\.$", msg)
