# Long computations in pieces. The pairwise work is split so that one piece
# takes about a second on the team that runs it; between pieces R notices
# a user interrupt (Ctrl-C stops within about a second, at any n) and a
# progress bar can move. With the future framework and a plan of more than
# one worker, the pieces run as futures, each shipped only the blocks of
# data it needs.
#
# Results never depend on how the work was split or who ran it: tiles are
# combined in a fixed order (their sums agree with a single call to about
# 1e-14, the last bits of a different order of addition), and scoring
# pieces are the single call's rows exactly, since every new point is
# scored alone.

# Pairs per thread per second of a pass of `kind`, from the compiled code's
# cost model (src/cost.h), which also sizes its teams.
pairs_per_second <- function(d, kind = "kernel") 1 / pass_cost_cpp(kind, d, 1L)

# How many pairs one piece holds. The option Velmora.piece_pairs overrides
# it (the tests use it to split small problems).
piece_pairs <- function(d, threads, kind = "kernel") {
  getOption("Velmora.piece_pairs", pairs_per_second(d, kind) * threads)
}

# The number of workers of the current future plan, or 1 when the future
# framework is not installed or no plan with several workers is set.
future_workers <- function() {
  if (!requireNamespace("future.apply", quietly = TRUE)) return(1L)
  as.integer(future::nbrOfWorkers())
}

# How to split work of `pairs` pairs: NULL for a single call, else the
# number of pairs a piece should hold.
split_pairs <- function(pairs, d, threads, kind = "kernel") {
  workers <- future_workers()
  if (workers > 1L && pairs >= getOption("Velmora.future_pairs", 1e8)) {
    # eight pieces per worker, each a second or more of one worker's team:
    # enough that a worker finishing early finds more to do
    return(max(pairs / (8 * workers), min(piece_pairs(d, 1L, kind), pairs)))
  }
  per_piece <- piece_pairs(d, threads, kind)
  if (pairs <= per_piece) NULL else per_piece
}

# Runs fun(make_piece(i), threads) for i = 1 .. count, as futures when a
# plan has several workers (each using the threads velmora_threads() gives
# it there), else here in turn, with an interrupt check and a progress step
# between pieces; here each piece's data exist only while it runs. Results
# come back in the order of the pieces.
run_pieces <- function(count, make_piece, fun, threads, what) {
  if (future_workers() > 1L) {
    # Each call enters R's random-number scope, which creates .Random.seed
    # in a fresh worker; a seeded future expects that and stays quiet.
    return(future.apply::future_lapply(lapply(seq_len(count), make_piece), fun, threads = NULL,
                                       future.seed = TRUE, future.chunk.size = 1L,
                                       future.packages = "Velmora"))
  }
  bar <- if (count > 1L) progress_start(count, what)
  out <- vector("list", count)
  for (i in seq_len(count)) {
    # R acts on a pending interrupt only every so many evaluations;
    # Sys.sleep() checks for one at once
    Sys.sleep(0)
    out[[i]] <- fun(make_piece(i), threads)
    progress_update(bar)
  }
  progress_done(bar)
  out
}

# Blocks of consecutive column indices, each at most `size` long.
column_blocks <- function(n, size) {
  size <- max(1L, as.integer(min(size, n)))
  starts <- seq.int(1L, n, by = size)
  lapply(starts, function(s) s:min(s + size - 1L, n))
}

# ---------------------------------------------------------------------------
# Leave-one-out sums: sum over j != i of exp(c (<x_i, x_j> - 1)); with
# `kind = "square"` of the pair weights of the integral of a squared
# density (whose pairs cost several kernel pairs each, so its pieces hold
# fewer); with `kind = "moments"` an n x 3 matrix that adds the sums of
# a exp(c a) and a^2 exp(c a), a = <x_i, x_j> - 1, the derivatives of the
# first in c.

loo_sums <- function(x, concentration, threads, square = FALSE,
                     kind = if (square) "square" else "kernel") {
  n <- ncol(x)
  per_piece <- split_pairs(n * (n - 1) / 2, nrow(x), threads, kind)
  if (is.null(per_piece)) {
    tile <- list(a = x, b = NULL, concentration = concentration, kind = kind)
    sums <- run_loo_tile(tile, threads)
    sums <- sums$cols + sums$rows
    return(if (ncol(sums) == 1L) as.vector(sums) else sums)
  }
  blocks <- column_blocks(n, sqrt(per_piece))
  # tile (p, q), p <= q: the leave-one-out routine on the diagonal, the
  # cross routine off it; each tile carries only its own blocks
  index <- which(upper.tri(diag(length(blocks)), diag = TRUE), arr.ind = TRUE)
  index <- index[order(index[, "row"], index[, "col"]), , drop = FALSE]
  tile <- function(t) {
    p <- index[t, "row"]
    q <- index[t, "col"]
    list(a = x[, blocks[[p]], drop = FALSE],
         b = if (p != q) x[, blocks[[q]], drop = FALSE], concentration = concentration,
         kind = kind)
  }
  results <- run_pieces(nrow(index), tile, run_loo_tile, threads, "Leave-one-out sums")
  sums <- matrix(0, n, ncol(results[[1]]$rows))
  for (t in seq_len(nrow(index))) {
    p <- blocks[[index[t, "row"]]]
    q <- blocks[[index[t, "col"]]]
    r <- results[[t]]
    sums[p, ] <- sums[p, ] + r$rows
    sums[q, ] <- sums[q, ] + r$cols
  }
  if (ncol(sums) == 1L) as.vector(sums) else sums
}

# A tile's row and column sums (the diagonal tile's: of the pairs within it).
run_loo_tile <- function(tile, threads) {
  if (is.null(threads)) threads <- velmora_threads()
  tile_sums_cpp(tile$a, tile$b, tile$kind, tile$concentration, NULL, NULL, threads)
}

# ---------------------------------------------------------------------------
# Sums at new points: for every column of ynew, a sum over the columns of y,
# in pieces of new points. Each new point's sum is the single call's
# exactly, since every new point is summed alone.

# fun(list(ynew = columns of ynew, columns = their indices), threads) for
# blocks of ynew's columns; vectors are joined, the rows of matrices stacked.
by_new_points <- function(ynew, n, threads, what, fun, kind = "kernel") {
  m <- ncol(ynew)
  per_piece <- split_pairs(as.numeric(m) * max(n, 1), nrow(ynew), threads, kind)
  if (is.null(per_piece) || m < 2L) return(fun(list(ynew = ynew, columns = seq_len(m)), threads))
  blocks <- column_blocks(m, per_piece / max(n, 1))
  piece <- function(i) list(ynew = ynew[, blocks[[i]], drop = FALSE], columns = blocks[[i]])
  results <- run_pieces(length(blocks), piece, fun, threads, what)
  if (is.matrix(results[[1]])) do.call(rbind, results) else unlist(results)
}

# sum over j of exp(kappa (<ynew_i, y_j> - 1)) for every column i of ynew.
kernel_row_sums <- function(ynew, y, kappa, threads) {
  by_new_points(ynew, ncol(y), threads, "Density estimates", function(piece, threads) {
    if (is.null(threads)) threads <- velmora_threads()
    kernel_rows_cpp(piece$ynew, y, kappa, threads)
  })
}

# The logarithms of those sums in log-sum-exp form, leaving out column
# self[i] of y for new point i when `self` is given (leave-one-out); with
# `moments`, an n x 3 matrix that adds the kernel-weighted means of
# a = <ynew_i, y_j> - 1 and of a^2.
log_kernel_row_sums <- function(ynew, y, kappa, threads, self = integer(0), moments = FALSE) {
  out <- by_new_points(ynew, ncol(y), threads, "Log-space sums", function(piece, threads) {
    if (is.null(threads)) threads <- velmora_threads()
    own <- if (length(self)) as.integer(self[piece$columns]) else integer(0)
    log_kernel_rows_cpp(piece$ynew, y, own, kappa, moments, threads)
  }, kind = if (moments) "moments" else "score")
  if (moments) out else as.vector(out)
}
