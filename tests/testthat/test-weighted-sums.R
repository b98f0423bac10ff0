# The weighted pass: each pair's kernel value times the weight of its other
# point, in the unweighted pass's order.

# Plain-R weighted sums in the pass's order: point i's pairs (k, i), k < i,
# in increasing k, then its pairs (i, j), j > i, in increasing j; at new
# points, the columns of b in order. Each term is w * v, formed as the pass
# forms it.
ref_weighted_loo <- function(x, kappa, w) {
  n <- ncol(x)
  v <- exp((pmin(ref_gram(x, x), 1) - 1) * kappa)
  vapply(seq_len(n), function(i) {
    before <- seq_len(i - 1)
    after <- setdiff(seq_len(n), seq_len(i))
    seq_sum(w[before] * v[before, i]) + seq_sum(w[after] * v[i, after])
  }, 0)
}
ref_weighted_rows <- function(a, b, kappa, w, rows = numeric(ncol(a))) {
  v <- exp((pmin(ref_gram(a, b), 1) - 1) * kappa)
  vapply(seq_len(ncol(a)), function(i) Reduce(`+`, w * v[i, ], rows[i]), 0)
}
ref_weighted_cols <- function(a, b, kappa, w, cols = numeric(ncol(b))) {
  v <- exp((pmin(ref_gram(a, b), 1) - 1) * kappa)
  vapply(seq_len(ncol(b)), function(j) Reduce(`+`, w * v[, j], cols[j]), 0)
}
# Inner products accumulated in coordinate order.
ref_gram <- function(a, b) {
  g <- matrix(0, ncol(a), ncol(b))
  for (r in seq_len(nrow(a))) g <- g + outer(a[r, ], b[r, ])
  g
}

weighted_loo_call <- function(x, kappa, w, threads = 1L) {
  r <- weighted_sums_cpp(x, NULL, w, NULL, kappa, NULL, NULL, threads)
  as.vector(r$cols + r$rows)
}

test_that("one thread gives the plain weighted sums bit for bit, in every shape", {
  set.seed(41)
  # sizes past one lane group and its remainder; the circle's and S^2's
  # dimensions, which have microkernels of their own unweighted, and others
  for (d in c(2, 3, 5)) {
    for (n in c(2, 17, 45)) {
      x <- random_units(d, n)
      w <- stats::runif(n, 0, 3)
      w[2] <- 0
      label <- paste("d =", d, "n =", n)
      expect_identical(weighted_loo_call(x, 2.5, w), ref_weighted_loo(x, 2.5, w), label = label)
      y <- random_units(d, 19)
      expect_identical(weighted_sums_cpp(y, x, NULL, w, 2.5, NULL, NULL, 1L),
                       ref_weighted_rows(y, x, 2.5, w), label = label)
      wy <- stats::runif(19)
      tile <- weighted_sums_cpp(y, x, wy, w, 2.5, NULL, NULL, 1L)
      expect_identical(as.vector(tile$rows), ref_weighted_rows(y, x, 2.5, w), label = label)
      expect_identical(as.vector(tile$cols), ref_weighted_cols(y, x, 2.5, wy), label = label)
    }
  }
})

test_that("unit weights give the unweighted sums bit for bit, on any team", {
  set.seed(42)
  for (d in c(2, 3, 7)) {
    x <- random_units(d, 70)
    y <- random_units(d, 33)
    ones <- rep(1, 70)
    for (threads in c(1L, 3L)) {
      label <- paste("d =", d, "threads =", threads)
      if (threads == 1L) {
        expect_identical(weighted_sums_cpp(x, NULL, ones, NULL, 4, NULL, NULL, 1L),
                         tile_sums_cpp(x, NULL, "kernel", 4, NULL, NULL, 1L), label = label)
        expect_identical(weighted_sums_cpp(y, x, NULL, ones, 4, NULL, NULL, 1L),
                         kernel_rows_cpp(y, x, 4, 1L), label = label)
      }
      # sums at new points are each point's own, the same bits on any team
      expect_identical(weighted_sums_cpp(y, x, NULL, ones, 4, NULL, NULL, threads),
                       kernel_rows_cpp(y, x, 4, 1L), label = label)
      expect_equal(weighted_loo_call(x, 4, ones, threads), as.vector(loo_call(x, 4)),
                   tolerance = 1e-13, label = label)
    }
  }
})

test_that("whole-number weights equal the repeated data's sums, tiles continue them", {
  set.seed(43)
  x <- random_units(3, 30)
  w <- rep(c(0, 1, 2, 5), length.out = 30)
  copies <- rep(seq_len(30), w)
  repeated <- as.vector(loo_call(x[, copies], 6))
  # a copy's sum over the repeated data holds its own other copies, exp(0) each
  expect_equal(weighted_loo_call(x, 6, w)[copies] + (w[copies] - 1), repeated,
               tolerance = 1e-13)
  # a diagonal tile and the tile beside it, continuing the row and column
  # sums, give one pass's sums exactly
  first <- 1:12
  rest <- 13:30
  diagonal <- weighted_sums_cpp(x[, first], NULL, w[first], NULL, 6, NULL, NULL, 1L)
  beside <- weighted_sums_cpp(x[, first], x[, rest], w[first], w[rest], 6, diagonal$rows,
                              NULL, 1L)
  last <- weighted_sums_cpp(x[, rest], NULL, w[rest], NULL, 6, NULL, beside$cols, 1L)
  whole <- weighted_sums_cpp(x, NULL, w, NULL, 6, NULL, NULL, 1L)
  expect_identical(c(diagonal$cols + beside$rows, last$cols + last$rows),
                   as.vector(whole$cols + whole$rows))
})

test_that("the weighted pass checks its weights, its shape and its starting sums", {
  x <- random_units(3, 4)
  y <- random_units(3, 2)
  cases <- list(
    list(quote(weighted_sums_cpp(x, NULL, 1:4, NULL, 1, NULL, NULL, 1L)),
         "weights_a must hold one double per column, 4"),
    list(quote(weighted_sums_cpp(x, NULL, c(1, 1), NULL, 1, NULL, NULL, 1L)),
         "weights_a must hold one double per column, 4"),
    list(quote(weighted_sums_cpp(x, y, rep(1, 4), 1, 1, NULL, NULL, 1L)),
         "weights_b must hold one double per column, 2"),
    list(quote(weighted_sums_cpp(x, NULL, NULL, NULL, 1, NULL, NULL, 1L)),
         "a diagonal tile needs weights_a"),
    list(quote(weighted_sums_cpp(x, NULL, rep(1, 4), rep(1, 4), 1, NULL, NULL, 1L)),
         "a diagonal tile takes weights_a alone"),
    list(quote(weighted_sums_cpp(x, random_units(2, 3), NULL, rep(1, 3), 1, NULL, NULL, 1L)),
         "a and b must have the same dimension"),
    list(quote(weighted_sums_cpp(x, y, NULL, rep(1, 2), 1, NULL, numeric(2), 1L)),
         "sums at new points take no cols"),
    list(quote(weighted_sums_cpp(x, y, NULL, rep(1, 2), 1, numeric(3), NULL, 1L)),
         "rows must be NULL or hold the running sums, 4 x 1 doubles")
  )
  for (case in cases) {
    err <- caught(eval(case[[1]]))
    expect_s3_class(err, "C++Error")
    expect_identical(conditionMessage(err), case[[2]], label = deparse1(case[[1]]))
  }
})
