# Runs `expr` with every piece holding at most `pairs` pairs.
with_pieces <- function(pairs, expr) {
  old <- options(Velmora.piece_pairs = pairs)
  on.exit(options(old))
  expr
}
