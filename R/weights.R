# Observation weights. Whole-number weights are frequencies: weight w_i
# stands for w_i copies of observation i, and every estimate equals that of
# the data with each observation repeated that many times. Other weights
# are normalised to sum to one. The record a weighted estimator carries:
#   values       the weights the sums use: the frequencies themselves, or
#                the weights divided by their sum
#   frequencies  whether they are frequencies
#   total        W, their sum: the number of observations the frequencies
#                stand for, or 1
as_observation_weights <- function(weights, n) {
  if (is.null(weights)) return(NULL)
  weights <- check_weights(weights, n)
  frequencies <- all(weights == round(weights))
  list(values = if (frequencies) weights else weights / sum(weights),
       frequencies = frequencies, total = if (frequencies) sum(weights) else 1)
}

# NULL for weights that are no weights: all 1, or all the same and
# normalised, whose every estimate is the unweighted one; else `weights`.
# Selectors take the unweighted path for them, bit for bit.
unless_plain <- function(weights) {
  if (is.null(weights)) return(NULL)
  w <- weights$values
  if (all(w == w[1]) && (!weights$frequencies || w[1] == 1)) return(NULL)
  weights
}

# Whether `v` is such a record for n observations (a density object's field).
weights_record <- function(v, n) {
  is.list(v) && is_flag(v$frequencies) && positive_numbers(v$total, 1L) &&
    weight_values(v$values, n)
}

weight_values <- function(w, n) {
  is.numeric(w) && length(w) == n && all(is.finite(w)) && all(w >= 0) && any(w > 0)
}

# The leave-one-out rule. Point i's leave-one-out density leaves out the
# weight m_i of the point itself and keeps the rest of its weight,
#   f_(-i)(x_i) = C_d(kappa) (sum_(j != i) w_j exp(kappa x_i'x_j)
#                             + (w_i - m_i) exp(kappa)) / (W - m_i).
# With normalised weights m_i = w_i, the weighted leave-one-out estimate of
# the literature, sum_(j != i) w_j K_ij / (W - w_i). With frequencies one
# copy is left out, m_i = min(w_i, 1): the other w_i - 1 copies stay, as
# they do for every copy of the repeated data (a point of frequency 0 is
# not in the data, and its density is the whole estimate's).
#
# list(sums, count): the sums in the scaled form the kernel sums have
# (exp(kappa (x_i'x_j - 1)) a term, 1 for each copy kept) and the weight
# W - m_i that divides each, n - 1 without weights.
loo_terms <- function(x, kappa, threads, weights) {
  if (is.null(weights)) return(list(sums = loo_sums(x, kappa, threads), count = ncol(x) - 1))
  w <- weights$values
  left_out <- if (weights$frequencies) pmin(w, 1) else w
  list(sums = loo_sums(x, kappa, threads, weights = w) + (w - left_out),
       count = weights$total - left_out)
}

# log sum_j w_j exp(kappa (min(<ynew_i, y_j>, 1) - 1)) for every column i
# of ynew, leaving out column self[i] of y when `self` is given: the
# weighted sums that underflow, recomputed in log space. They are few (an
# isolated point under a narrow kernel), and each is one row of the pass.
weighted_log_row_sums <- function(ynew, y, kappa, weights, self = integer(0)) {
  log_w <- base::log(weights)
  vapply(seq_len(ncol(ynew)), function(i) {
    g <- colSums(ynew[, i] * y)
    e <- kappa * (pmin(g, 1) - 1) + log_w
    if (length(self)) e[self[i]] <- -Inf
    top <- max(e)
    if (!is.finite(top)) return(top)
    top + base::log(sum(exp(e - top)))
  }, numeric(1))
}

# The weighted mean of the terms of a criterion, sum_i w_i t_i / W; the
# plain mean where every weight is the same (unit weights give the
# unweighted criterion bit for bit). Points of weight 0 have no say.
weighted_mean_terms <- function(terms, weights) {
  if (is.null(weights)) return(mean(terms))
  w <- weights$values
  if (all(w == w[1])) return(mean(terms))
  kept <- w > 0
  sum(w[kept] * terms[kept]) / weights$total
}

# How an estimate's weights are described: "frequencies totalling 250", or
# "normalised weights".
weights_text <- function(weights) {
  if (is.null(weights)) return(NULL)
  if (isTRUE(weights$frequencies)) {
    paste("frequencies totalling", format(weights$total, big.mark = ",", scientific = FALSE))
  } else {
    "normalised weights"
  }
}

# " (weighted: frequencies totalling 250)" for a print() line, or nothing.
weighted_note <- function(weights) {
  if (is.null(weights)) return("")
  paste0(" (weighted: ", weights_text(weights), ")")
}
