#' Velmora: fast kernel methods for circular and spherical data
#'
#' Leave-one-out kernel densities ([vm_loo()], [vmf_loo()]), kernel density
#' estimates ([vm_kde()], [vmf_kde()]), bandwidth selection by likelihood
#' cross-validation ([vm_bw_lcv()], [vmf_bw_lcv()]) and kernel discriminant
#' analysis ([vmf_kda()], [vmf_kda_cv()]) for data on the unit circle and
#' the unit hypersphere, computed by a compiled multi-threaded core. With
#' one thread the compiled sums equal the same formulas evaluated in plain R
#' bit for bit; see [velmora_threads()] for the number of threads.
#'
#' Data on the sphere \eqn{S^{d-1}}{S^(d-1)} are n x d matrices with one unit vector
#' per row; data on the circle are angles in radians or n x 2 matrices of
#' unit vectors.
#'
#' @keywords internal
#' @useDynLib Velmora, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
