# The R functions' passes: tiles that continue running sums, sums at new
# points, and their logarithms in log-sum-exp form.

test_that("tiles visited in row-major order continue every sum exactly as one pass", {
  set.seed(70)
  # block edges in odd places, and the kinds and dimensions of every path
  cases <- list(list(d = 2, kind = "kernel", c = 6), list(d = 3, kind = "kernel", c = 40),
                list(d = 7, kind = "kernel", c = c(0.5, 8, 300)),
                list(d = 3, kind = "square", c = 5), list(d = 10, kind = "square", c = 2),
                list(d = 3, kind = "moments", c = 30), list(d = 5, kind = "moments", c = 4))
  for (case in cases) {
    x <- random_units(case$d, 61)
    k <- if (case$kind == "moments") 3 else length(case$c)
    single <- loo_call(x, case$c)
    if (case$kind == "square") single <- square_call(x, NULL, case$c)
    if (case$kind == "moments") {
      one <- tile_call(x, NULL, "moments", case$c)
      single <- one$cols + one$rows
    }
    blocks <- split(seq_len(61), rep(1:4, c(17, 16, 1, 27)))
    rows <- matrix(0, 61, k)
    cols <- matrix(0, 61, k)
    for (p in seq_along(blocks)) {
      for (q in p:length(blocks)) {
        a <- blocks[[p]]
        b <- blocks[[q]]
        r <- tile_call(x[, a, drop = FALSE], if (p != q) x[, b, drop = FALSE], case$kind, case$c,
                       rows = rows[a, , drop = FALSE], cols = cols[b, , drop = FALSE])
        rows[a, ] <- r$rows
        cols[b, ] <- r$cols
      }
    }
    tiled <- cols + rows
    if (case$kind == "square") tiled <- as.vector(tiled)
    expect_identical(tiled, single, label = paste(case$kind, "d =", case$d))
  }
})

test_that("the moments pass gives the kernel sums bit for bit and their derivatives", {
  set.seed(74)
  # the moments in the pass's order, and the derivatives of the kernel
  # sums in kappa from their matrix formula; d = 3 the sphere's own path,
  # d = 5 the general one
  for (case in list(c(d = 3, n = 45, kappa = 12), c(d = 5, n = 40, kappa = 7))) {
    x <- random_units(case[["d"]], case[["n"]])
    kappa <- case[["kappa"]]
    label <- paste("d =", case[["d"]])
    m <- tile_call(x, NULL, "moments", kappa)
    m <- m$cols + m$rows
    expect_identical(m, ref_moment_tile(x, kappa), label = label)
    expect_identical(m[, 1], as.vector(loo_call(x, kappa)), label = label)
    a <- crossprod(x) - 1
    v <- exp(a * kappa)
    diag(v) <- 0
    expect_equal(m[, 2], rowSums(a * v), tolerance = 1e-13, label = label)
    expect_equal(m[, 3], rowSums(a * (a * v)), tolerance = 1e-13, label = label)
  }
})

test_that("a tile's sums follow the plain formulas from zero or their starting values", {
  set.seed(60)
  # every dimension path, tiles of one pair, wide, tall and empty ones
  shapes <- list(c(1, 1), c(17, 40), c(40, 3), c(23, 9), c(33, 0), c(0, 5))
  for (d in c(1, 2, 3, 5)) {
    for (shape in shapes) {
      label <- paste("d =", d, "shape", paste(shape, collapse = "x"))
      a <- random_units(d, shape[1])
      b <- random_units(d, shape[2])
      expect_identical(cross_call(a, b, 2.7), ref_cross(a, b, 2.7), label = label)
      # continued from given sums: each starts where it was left
      r0 <- matrix(0.25 * seq_len(shape[1]) + 0.25, ncol = 1)
      c0 <- matrix(0.5 * seq_len(shape[2]) + 0.5, ncol = 1)
      got <- tile_call(a, b, "kernel", 2.7, rows = r0, cols = c0)
      want <- ref_cross(a, b, 2.7, rows = r0, cols = c0)
      expect_identical(as.vector(got$rows), want$rows, label = label)
      expect_identical(as.vector(got$cols), want$cols, label = label)
      expect_identical(dim(got$rows), c(as.integer(shape[1]), 1L), label = label)
      expect_identical(dim(got$cols), c(as.integer(shape[2]), 1L), label = label)
      # several threads: rows are each one chunk's work, columns add in
      # another order
      many <- tile_call(a, b, "kernel", 2.7, 7L, rows = r0, cols = c0)
      expect_identical(many$rows, got$rows, label = label)
      expect_equal(many$cols, got$cols, tolerance = 1e-14, label = label)
    }
  }
  expect_identical(names(tile_call(matrix(0, 2, 1), matrix(0, 2, 1), "kernel", 1)),
                   c("rows", "cols"))
  # the arguments are checked: each message, and its class
  a <- random_units(3, 23)
  b <- random_units(3, 9)
  cases <- list(
    list(quote(tile_call(a, b, "cubic", 1)), "kind must be \"kernel\", \"square\" or \"moments\""),
    list(quote(tile_call(a, b, "square", c(1, 2))), "square tiles take one concentration"),
    list(quote(tile_call(a, b, "kernel", 1, rows = numeric(3))),
         "rows must be NULL or hold the running sums, 23 x 1 doubles"),
    list(quote(tile_call(a, b, "kernel", 1, cols = 1:9)),
         "cols must be NULL or hold the running sums, 9 x 1 doubles"),
    list(quote(tile_call(a, random_units(2, 4), "kernel", 1)),
         "a and b must have the same dimension"),
    list(quote(tile_call(matrix(0, 2, 3), matrix(0, 3, 3), "kernel", 1)),
         "a and b must have the same dimension"),
    list(quote(tile_call("a", matrix(0, 2, 2), "kernel", 1)),
         "Not compatible with requested type: [type=character; target=double].",
         "Rcpp::not_compatible"))
  for (case in cases) {
    err <- caught(eval(case[[1]]))
    label <- deparse(case[[1]])
    kind <- if (length(case) > 2) case[[3]] else "Rcpp::exception"
    expect_identical(class(err), c(kind, "C++Error", "error", "condition"), label = label)
    expect_identical(conditionMessage(err), case[[2]], label = label)
  }
})

test_that("kernel sums at new points equal the plain sums, on any team", {
  set.seed(72)
  for (d in c(2, 3, 6)) {
    x <- random_units(d, 40)
    y <- random_units(d, 33)
    want <- ref_cross(y, x, 3.5)$rows
    expect_identical(kernel_rows_cpp(y, x, 3.5, 1L), want, label = paste("d =", d))
    expect_identical(kernel_rows_cpp(y, x, 3.5, 4L), want)
  }
  expect_identical(kernel_rows_cpp(random_units(6, 0), x, 1, 1L), numeric(0))
  expect_identical(kernel_rows_cpp(y, random_units(6, 0), 1, 1L), numeric(33))
})

test_that("log-space sums leave a point out and give the kernel-weighted moments", {
  set.seed(73)
  for (d in c(3, 5)) {
    x <- random_units(d, 50)
    y <- x[, 1:12]
    kappa <- 4000   # most sums underflow
    got <- log_kernel_rows_cpp(y, x, 1:12, kappa, TRUE, 2L)
    for (i in 1:12) {
      z <- apply(x, 2, ref_dot, b = y[, i])[-i]
      a <- pmin(z, 1) - 1
      w <- exp(kappa * a - max(kappa * a))
      expect_equal(got[i, 1], ref_log_sum_exp(kappa * a), tolerance = 1e-13)
      expect_equal(got[i, 2:3], c(sum(w * a), sum(w * a^2)) / sum(w), tolerance = 1e-12)
    }
    # without leaving anything out, a point's own term counts (about 1)
    plain <- log_kernel_rows_cpp(y, x, integer(0), kappa, FALSE, 1L)
    want <- vapply(1:12, function(i) ref_log_kernel_sum(t(x), kappa, y[, i]), 0)
    expect_equal(plain[, 1], want, tolerance = 1e-13)
  }
  # where nothing underflows, the log of the plain sum
  y <- random_units(3, 9)
  x <- random_units(3, 30)
  expect_equal(log_kernel_rows_cpp(y, x, integer(0), 2, FALSE, 1L)[, 1],
               log(ref_cross(y, x, 2)$rows), tolerance = 1e-14)
  expect_match(conditionMessage(caught(log_kernel_rows_cpp(y, x, 1:3, 2, FALSE, 1L))),
               "self must be empty or hold one column")
})

test_that("the log-space sums and the cost model check their own arguments", {
  set.seed(74)
  y <- random_units(3, 4)
  x <- random_units(3, 6)
  # a column of b to leave out that is not one would leave nothing out
  bad_self <- list(c(0L, 1L, 2L, 3L), c(1L, NA, 2L, 3L), c(-1L, 1L, 2L, 3L), c(1L, 2L, 3L, 7L))
  cases <- c(
    lapply(bad_self, function(self) {
      list(bquote(log_kernel_rows_cpp(y, x, .(self), 2, FALSE, 1L)),
           "columns in self must lie in 1..ncol(b)")
    }),
    list(
      list(quote(log_kernel_rows_cpp(y, x, c(1L, 2L, 3L, 7L), 2, TRUE, 2L)),
           "columns in self must lie in 1..ncol(b)"),
      list(quote(pass_cost_cpp("kernel", -1e9, 1L)), "d must be at least 1"),
      list(quote(pass_cost_cpp("score", 0L, 1L)), "d must be at least 1"),
      list(quote(pass_cost_cpp("kernel", NA_integer_, 1L)), "d must be at least 1"),
      list(quote(pass_cost_cpp("kernel", 3L, 0L)), "kernel passes take 1 to 1024 concentrations"),
      list(quote(pass_cost_cpp("kernel", 3L, 1025L)),
           "kernel passes take 1 to 1024 concentrations"),
      list(quote(pass_cost_cpp("kernel", 3L, NA_integer_)),
           "kernel passes take 1 to 1024 concentrations"),
      list(quote(pass_cost_cpp("square", 3L, 2L)), "square passes take one concentration"),
      list(quote(pass_cost_cpp("moments", 5L, -1L)), "moments passes take one concentration")
    )
  )
  for (case in cases) {
    err <- caught(eval(case[[1]]))
    expect_identical(class(err), c("Rcpp::exception", "C++Error", "error", "condition"),
                     label = deparse(case[[1]]))
    expect_identical(conditionMessage(err), case[[2]], label = deparse(case[[1]]))
  }
  # in range, every column of b but the one left out counts
  got <- log_kernel_rows_cpp(y, x, c(1L, 6L, 3L, 6L), 2, FALSE, 1L)[, 1]
  want <- vapply(1:4, function(i) {
    ref_log_sum_exp(2 * (apply(x, 2, ref_dot, b = y[, i]) - 1)[-c(1, 6, 3, 6)[i]])
  }, 0)
  expect_equal(got, want, tolerance = 1e-14)
  for (kind in c("kernel", "square", "moments", "score")) {
    for (d in c(1L, 3L, 64L)) expect_gt(pass_cost_cpp(kind, d, 1L), 0)
  }
  expect_gt(pass_cost_cpp("kernel", 3L, 1024L), pass_cost_cpp("kernel", 3L, 1L))
})

test_that("the circle's and S^2's pairs keep every sum's order in every block shape", {
  # Counts about the lane groups of 16 rows and the blocks of 8 columns in
  # which these dimensions' pairs are added, and a repeated point (whose
  # inner product with its copy may round above 1).
  set.seed(2912)
  ref_log_rows <- function(y, x, kappa, self) {
    vapply(seq_len(ncol(y)), function(i) {
      M <- -Inf
      S <- 0
      for (t in seq_len(ncol(x))) {
        v <- kappa * (min(ref_dot(y[, i], x[, t]), 1) - 1)
        if (t == self[i] || v == -Inf) next
        if (v > M) {
          S <- S * exp(M - v) + 1
          M <- v
        } else {
          S <- S + exp(v - M)
        }
      }
      log(S) + M
    }, 0)
  }
  for (d in 2:3) {
    for (n in c(9, 16, 23, 33, 50)) {
      label <- sprintf("d = %d, n = %d", d, n)
      x <- random_units(d, n)
      x[, 5] <- x[, 2]
      y <- random_units(d, 13)
      expect_identical(vm_call(x, 7.5, 1.7), ref_vm(x, 7.5, 1.7), label = label)
      moments <- tile_call(x, NULL, "moments", 30)
      expect_identical(moments$cols + moments$rows, ref_moment_tile(x, 30), label = label)
      expect_identical(cross_call(y, x, 30), ref_cross(y, x, 30), label = label)
      expect_identical(kernel_rows_cpp(y, x, 30, 1L), ref_cross(y, x, 30)$rows, label = label)
      ina <- rep_len(1:3, n)
      expect_identical(da_call(y, x, ina, c(2, 20, 2e5), c(0, 1, -1)),
                       ref_kernel_da(y, x, ina, c(2, 20, 2e5), c(0, 1, -1)), label = label)
      self <- c(5L, 2L, seq_len(min(n, 11)))
      expect_identical(log_kernel_rows_cpp(x[, self], x, self, 3e4, FALSE, 1L)[, 1],
                       ref_log_rows(x[, self, drop = FALSE], x, 3e4, self), label = label)
    }
  }
})
