# Long computations in pieces. The pairwise work is split so that one piece
# takes about a second on the team that runs it; between pieces R notices
# a user interrupt (Ctrl-C stops within about a second, at any n) and a
# progress bar can move. With the future package and a plan of more than
# one worker, the pieces run as futures, each shipped only the blocks of
# data it needs.
#
# Memory stays O(n) beyond the data at any n: each piece's data are built
# only when it is about to run (in the calling process) or to be sent (to
# a worker that has become free), and its sums are added into the running
# totals as soon as they arrive, so that a pass holds the totals, the
# pieces under way and nothing else.
#
# What the pieces' results add up to is said where they are made: see
# loo_sums() and by_new_points().

# Pairs per thread per second of a pass of `kind`, from the compiled code's
# cost model (src/cost.h), which also sizes its teams.
pairs_per_second <- function(d, kind = "kernel") 1 / pass_cost_cpp(kind, d, 1L)

# How many pairs one piece holds. The option Velmora.piece_pairs overrides
# it (the tests use it to split small problems).
piece_pairs <- function(d, threads, kind = "kernel") {
  getOption("Velmora.piece_pairs", pairs_per_second(d, kind) * threads)
}

# A job on a queue (a batch scheduler) waits to be scheduled and starts a
# fresh R: it should hold at least half a minute of one thread's work, and
# a pass should not flood the queue.
queued_piece_seconds <- 30
queued_pieces_max <- 1000
# Pieces waiting or running on a queue at once: what the calling process
# holds for them is bounded by this many pieces' data.
queued_in_flight <- 64L

# How to split work of `pairs` pairs: `per_piece` is NULL for a single call,
# else the number of pairs a piece should hold; `plan` describes the future
# plan that runs the pieces (NULL: they run here, in turn).
split_work <- function(pairs, d, threads, kind = "kernel") {
  plan <- if (pairs >= getOption("Velmora.future_pairs", 1e8)) future_plan()
  if (!is.null(plan)) {
    if (is.infinite(plan$workers)) {
      # as many pieces as the data give, each worth its place in the queue
      least <- queued_piece_seconds * piece_pairs(d, 1L, kind)
      return(list(per_piece = max(pairs / queued_pieces_max, min(least, pairs)), plan = plan))
    }
    # eight pieces per worker, each a second or more of one worker's team:
    # enough that a worker finishing early finds more to do
    team <- if (is.null(plan$team$fixed)) 1L else plan$team$fixed
    per_piece <- max(pairs / (8 * plan$workers), min(piece_pairs(d, team, kind), pairs))
    return(list(per_piece = per_piece, plan = plan))
  }
  per_piece <- piece_pairs(d, threads, kind)
  list(per_piece = if (pairs > per_piece) per_piece, plan = NULL)
}

# The pairs a piece should hold, or NULL where the work is one call here.
split_pairs <- function(pairs, d, threads, kind = "kernel") {
  split_work(pairs, d, threads, kind)$per_piece
}

# Blocks of consecutive column indices, each at most `size` long.
column_blocks <- function(n, size) {
  size <- max(1L, as.integer(min(size, n)))
  starts <- seq.int(1L, n, by = size)
  lapply(starts, function(s) s:min(s + size - 1L, n))
}

# Runs add(i, run(piece(i), threads)) for i = 1 .. count: as futures when
# `plan` is given (see run_futures()), else here in turn, in increasing i,
# with an interrupt check and a progress step between pieces. `run` must be
# a function of the namespace, not a closure, so that sending it to a worker
# sends no data with it.
run_pieces <- function(count, piece, run, add, threads, what, plan = NULL, order = seq_len(count)) {
  bar <- if (count > 1L) progress_start(count, what)
  on.exit(progress_done(bar))
  if (!is.null(plan)) return(run_futures(count, piece, run, add, threads, bar, plan, order))
  for (i in seq_len(count)) {
    # R acts on a pending interrupt only every so many evaluations;
    # Sys.sleep() checks for one at once
    Sys.sleep(0)
    add(i, run(piece(i), threads))
    progress_update(bar)
  }
  invisible()
}

# ---------------------------------------------------------------------------
# Leave-one-out sums: sum over j != i of exp(c (<x_i, x_j> - 1)); with
# `kind = "square"` of the pair weights of the integral of a squared
# density (whose pairs cost several kernel pairs each, so its pieces hold
# fewer); with `kind = "moments"` an n x 3 matrix that adds the sums of
# a exp(c a) and a^2 exp(c a), a = <x_i, x_j> - 1, the derivatives of the
# first in c.
#
# Above one piece's worth of pairs the observations are split into blocks
# and the pairs into tiles: block p with itself (its pairs i < j), and
# block p with a later block q. Tiles run here, in turn, are visited in
# row-major order, (1, 1), (1, 2), ..., (1, B), (2, 2), ..., and each
# continues the running sums of the tiles before it: observation i's column
# sum, the pairs (k, i) with k < i in increasing k, runs down the tiles
# above the diagonal of i's block; its row sum, the pairs (i, j) with
# j > i in increasing j, runs along its block's row of tiles; its total is
# the column sum plus the row sum. That is the order of a single call on
# one thread, so one-thread sums are the same at any tiling, bit for bit.
# With several threads a tile adds its column sums in another order (their
# last bits). Tiles run on future workers start from zero, and their sums
# are added into the totals as they arrive, in whatever order that is:
# equal to the sequential totals but for their last bits (about 1e-14
# relative for thousands of points, 6e-14 at 300 000).

loo_sums <- function(x, concentration, threads, square = FALSE,
                     kind = if (square) "square" else "kernel") {
  n <- ncol(x)
  width <- if (kind == "moments") 3L else length(concentration)
  vector_if_one <- function(sums) if (ncol(sums) == 1L) as.vector(sums) else sums
  split <- split_work(n * (n - 1) / 2, nrow(x), threads, kind)
  if (is.null(split$per_piece)) {
    sums <- run_tile(list(a = x, b = NULL, kind = kind, concentration = concentration), threads)
    return(vector_if_one(sums$cols + sums$rows))
  }
  blocks <- column_blocks(n, sqrt(split$per_piece))
  index <- which(upper.tri(diag(length(blocks)), diag = TRUE), arr.ind = TRUE)
  index <- index[order(index[, "row"], index[, "col"]), , drop = FALSE]
  last_of_row <- c(index[-1, "row"] != index[-nrow(index), "row"], TRUE)
  sequential <- is.null(split$plan)
  totals <- matrix(0, n, width)
  # the running column sums of every block, and the row sums of the block
  # whose row of tiles is under way
  cols <- if (sequential) matrix(0, n, width)
  rows <- NULL
  piece <- function(t) {
    p <- blocks[[index[t, "row"]]]
    q <- blocks[[index[t, "col"]]]
    diagonal <- index[t, "row"] == index[t, "col"]
    list(a = x[, p, drop = FALSE], b = if (!diagonal) x[, q, drop = FALSE], kind = kind,
         concentration = concentration,
         rows = if (sequential && !diagonal) rows, cols = if (sequential) cols[q, , drop = FALSE])
  }
  add <- function(t, sums) {
    p <- blocks[[index[t, "row"]]]
    q <- blocks[[index[t, "col"]]]
    if (sequential) {
      rows <<- sums$rows
      cols[q, ] <<- sums$cols
      if (last_of_row[t]) totals[p, ] <<- cols[p, , drop = FALSE] + rows
    } else {
      totals[p, ] <<- totals[p, , drop = FALSE] + sums$rows
      totals[q, ] <<- totals[q, , drop = FALSE] + sums$cols
    }
  }
  # on workers the diagonal tiles, half the work of the others, go last,
  # so that the last pieces to finish are small ones
  diagonal_last <- order(index[, "row"] == index[, "col"])
  run_pieces(nrow(index), piece, run_tile, add, threads, "Leave-one-out sums",
             plan = split$plan, order = diagonal_last)
  vector_if_one(totals)
}

# A tile's row and column sums, continued from tile$rows and tile$cols
# (NULL: from zero); on the diagonal (tile$b NULL) `cols` takes the pairs
# (k, i), k < i, and `rows` the pairs (i, j), j > i.
run_tile <- function(tile, threads) {
  tile_sums_cpp(tile$a, tile$b, tile$kind, tile$concentration, tile$rows, tile$cols, threads)
}

# ---------------------------------------------------------------------------
# Sums at new points: for every column of ynew, a sum over the columns of y,
# in pieces of new points, each written into the result as it arrives.
# Each new point's sum is the single call's exactly, since every new point
# is summed alone.

# run(piece, threads) for blocks of ynew's columns, each piece holding its
# columns of ynew (`ynew`), the `shared` fields and its part of each
# vector of `per_column`; the results, vectors or matrices with a row per
# new point, are joined in the order of the points.
by_new_points <- function(ynew, n, threads, what, run, shared, per_column = list(),
                          kind = "kernel") {
  m <- ncol(ynew)
  part <- function(columns) {
    c(list(ynew = ynew[, columns, drop = FALSE]), shared,
      lapply(per_column, function(v) if (length(v)) v[columns] else v))
  }
  split <- split_work(as.numeric(m) * max(n, 1), nrow(ynew), threads, kind)
  if (is.null(split$per_piece) || m < 2L) return(run(part(seq_len(m)), threads))
  blocks <- column_blocks(m, split$per_piece / max(n, 1))
  out <- NULL
  add <- function(i, result) {
    if (is.null(out)) {
      out <<- if (is.matrix(result)) matrix(0, m, ncol(result)) else numeric(m)
    }
    if (is.matrix(out)) out[blocks[[i]], ] <<- result else out[blocks[[i]]] <<- result
  }
  run_pieces(length(blocks), function(i) part(blocks[[i]]), run, add, threads, what,
             plan = split$plan)
  out
}

# sum over j of exp(kappa (<ynew_i, y_j> - 1)) for every column i of ynew.
kernel_row_sums <- function(ynew, y, kappa, threads) {
  by_new_points(ynew, ncol(y), threads, "Density estimates", run_kernel_rows,
                shared = list(y = y, kappa = kappa))
}

run_kernel_rows <- function(piece, threads) {
  kernel_rows_cpp(piece$ynew, piece$y, piece$kappa, threads)
}

# A piece of class scores: the m x k scores and, as a last column, the
# winning classes, so that pieces join as one matrix.
run_class_scores <- function(piece, threads) {
  r <- class_scores_cpp(piece$ynew, piece$y, piece$ina, piece$kappa, piece$cons, threads)
  structure(c(r$score, r$class), dim = c(nrow(r$score), ncol(r$score) + 1L))
}

# The logarithms of those sums in log-sum-exp form, leaving out column
# self[i] of y for new point i when `self` is given (leave-one-out); with
# `moments`, an n x 3 matrix that adds the kernel-weighted means of
# a = <ynew_i, y_j> - 1 and of a^2.
log_kernel_row_sums <- function(ynew, y, kappa, threads, self = integer(0), moments = FALSE) {
  out <- by_new_points(ynew, ncol(y), threads, "Log-space sums", run_log_kernel_rows,
                       shared = list(y = y, kappa = kappa, moments = moments),
                       per_column = list(self = as.integer(self)),
                       kind = if (moments) "moments" else "score")
  if (moments) out else as.vector(out)
}

run_log_kernel_rows <- function(piece, threads) {
  log_kernel_rows_cpp(piece$ynew, piece$y, piece$self, piece$kappa, piece$moments, threads)
}
