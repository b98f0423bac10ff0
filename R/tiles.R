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
# Scoring pieces are the single call's rows exactly, since every new point
# is scored alone. For the leave-one-out sums, see loo_sums().

# Pairs per thread per second, measured on S^2 (bench/): about 8 ns a pair,
# plus the inner product's d multiplications and additions.
pairs_per_second <- function(d) 1e9 / (6 + d)

# How many pairs one piece holds. The option Velmora.piece_pairs overrides
# it (the tests use it to split small problems).
piece_pairs <- function(d, threads) {
  getOption("Velmora.piece_pairs", pairs_per_second(d) * threads)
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
split_work <- function(pairs, d, threads) {
  plan <- future_plan()
  if (!is.null(plan) && pairs >= getOption("Velmora.future_pairs", 1e8)) {
    if (is.infinite(plan$workers)) {
      # as many pieces as the data give, each worth its place in the queue
      least <- queued_piece_seconds * piece_pairs(d, 1L)
      return(list(per_piece = max(pairs / queued_pieces_max, min(least, pairs)), plan = plan))
    }
    # eight pieces per worker, each a second or more of one worker's team:
    # enough that a worker finishing early finds more to do
    team <- if (is.null(plan$team$fixed)) 1L else plan$team$fixed
    per_piece <- max(pairs / (8 * plan$workers), min(piece_pairs(d, team), pairs))
    return(list(per_piece = per_piece, plan = plan))
  }
  per_piece <- piece_pairs(d, threads)
  list(per_piece = if (pairs > per_piece) per_piece, plan = NULL)
}

# The pairs a piece should hold, or NULL where the work is one call here.
split_pairs <- function(pairs, d, threads) split_work(pairs, d, threads)$per_piece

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
# Leave-one-out sums: sum over j != i of exp(c (<x_i, x_j> - 1)), or with
# `square = TRUE` of the pair weights of the integral of a squared density
# (the leave-one-out sums of square_kernel_cpp; each pair costs about four
# exp calls there, so its pieces hold a quarter of the pairs).
#
# Above one piece's worth of pairs the observations are split into blocks
# and the pairs into tiles: block p with itself (its pairs i < j), and
# block p with a later block q. Tiles run here are visited in row-major
# order, (1, 1), (1, 2), ..., (1, B), (2, 2), ..., and each continues the
# running sums of the tiles before it: observation i's column sum, the
# pairs (k, i) with k < i in increasing k, runs down the tiles above the
# diagonal of i's block; its row sum, the pairs (i, j) with j > i in
# increasing j, runs along its block's row of tiles. Total i is the column
# sum plus the row sum, as in a single call. Tiles run on future workers
# start from zero, and their sums are added into the totals as they
# arrive, in whatever order that is: equal to the sequential totals to
# about 1e-14 (the last bits of another order of addition).

loo_sums <- function(x, concentration, threads, square = FALSE) {
  n <- ncol(x)
  kind <- if (square) "square" else "kernel"
  weight <- if (square) 4 else 1
  split <- split_work(weight * n * (n - 1) / 2, nrow(x), threads)
  if (is.null(split$per_piece)) {
    return(run_tile(list(a = x, b = NULL, kind = kind, concentration = concentration), threads))
  }
  blocks <- column_blocks(n, sqrt(split$per_piece / weight))
  index <- which(upper.tri(diag(length(blocks)), diag = TRUE), arr.ind = TRUE)
  index <- index[order(index[, "row"], index[, "col"]), , drop = FALSE]
  last_of_row <- c(index[-1, "row"] != index[-nrow(index), "row"], TRUE)
  sequential <- is.null(split$plan)
  totals <- numeric(n)
  cols <- if (sequential) numeric(n)
  rows <- NULL
  piece <- function(t) {
    p <- blocks[[index[t, "row"]]]
    q <- blocks[[index[t, "col"]]]
    diagonal <- index[t, "row"] == index[t, "col"]
    list(a = x[, p, drop = FALSE], b = if (!diagonal) x[, q, drop = FALSE], kind = kind,
         concentration = concentration,
         rows = if (sequential && !diagonal) rows, cols = if (sequential) cols[q])
  }
  add <- function(t, sums) {
    p <- blocks[[index[t, "row"]]]
    q <- blocks[[index[t, "col"]]]
    if (sequential) {
      rows <<- sums$rows
      cols[q] <<- sums$cols
      if (last_of_row[t]) totals[p] <<- cols[p] + rows
    } else {
      totals[p] <<- totals[p] + sums$rows
      totals[q] <<- totals[q] + sums$cols
    }
  }
  # on workers the diagonal tiles, half the work of the others, go last,
  # so that the last pieces to finish are small ones
  diagonal_last <- order(index[, "row"] == index[, "col"])
  run_pieces(nrow(index), piece, run_tile_sums, add, threads, "Leave-one-out sums",
             plan = split$plan, order = diagonal_last)
  totals
}

# The leave-one-out sums of a whole data set, `tile$a`, in one call.
run_tile <- function(tile, threads) {
  if (is.null(threads)) threads <- velmora_threads()
  if (tile$kind == "square") {
    square_kernel_cpp(tile$a, tile$b, tile$concentration, threads)
  } else {
    vm_kernel_cpp(tile$a, tile$concentration, 1, threads)
  }
}

# A tile's running row and column sums, continued from tile$rows and
# tile$cols (NULL: from zero). On the diagonal (tile$b NULL) `cols` takes
# the pairs (k, i), k < i, and `rows` the pairs (i, j), j > i.
run_tile_sums <- function(tile, threads) {
  a <- tile$a
  b <- tile$b
  c <- tile$concentration
  rows <- if (is.null(tile$rows)) numeric(ncol(a)) else tile$rows
  if (is.null(b)) {
    cols <- if (is.null(tile$cols)) numeric(ncol(a)) else tile$cols
    within <- if (tile$kind == "square") square_kernel_cpp(a, NULL, c, threads) else
      vm_kernel_cpp(a, c, 1, threads)
    return(list(rows = rows + within, cols = cols))
  }
  cols <- if (is.null(tile$cols)) numeric(ncol(b)) else tile$cols
  cross <- if (tile$kind == "square") square_kernel_cpp(a, b, c, threads) else
    cross_kernel_cpp(a, b, c, threads)
  list(rows = rows + cross$rows, cols = cols + cross$cols)
}

# ---------------------------------------------------------------------------
# Scoring: the scoring routine's class and score for every column of ynew,
# in pieces of new points, each written into the result as it arrives.

kernel_scores <- function(ynew, y, ina, kappa, cons, threads) {
  m <- ncol(ynew)
  n <- ncol(y)
  split <- split_work(as.numeric(m) * max(n, 1), nrow(y), threads)
  if (is.null(split$per_piece) || m < 2L) return(kernel_da_cpp(ynew, y, ina, kappa, cons, threads))
  blocks <- column_blocks(m, split$per_piece / max(n, 1))
  classes <- integer(m)
  score <- matrix(0, m, length(kappa))
  piece <- function(i) {
    list(ynew = ynew[, blocks[[i]], drop = FALSE], y = y, ina = ina, kappa = kappa, cons = cons)
  }
  add <- function(i, fit) {
    classes[blocks[[i]]] <<- fit$class
    score[blocks[[i]], ] <<- fit$score
  }
  run_pieces(length(blocks), piece, run_score_piece, add, threads, "Scoring", plan = split$plan)
  list(class = classes, score = score)
}

run_score_piece <- function(piece, threads) {
  if (is.null(threads)) threads <- velmora_threads()
  kernel_da_cpp(piece$ynew, piece$y, piece$ina, piece$kappa, piece$cons, threads)
}
