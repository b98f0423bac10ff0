#' Velmora: fast kernel methods for circular and spherical data
#'
#' Leave-one-out kernel densities ([vm_loo()], [vmf_loo()]), kernel density
#' estimates ([vm_kde()], [vmf_kde()]), bandwidth selection by likelihood
#' cross-validation ([vm_bw_lcv()], [vmf_bw_lcv()]), least-squares
#' cross-validation ([vm_bw_lscv()], [vmf_bw_lscv()]), rules of thumb
#' ([vm_bw_rot()], [vmf_bw_rot()]) and plug-in rules ([vm_bw_pi()],
#' [vmf_bw_ami()], [vmf_bw_emi()]), mixtures of von Mises–Fisher
#' distributions ([vmf_mix()], [vm_mix()], [rvmf_mix()]), and kernel
#' discriminant analysis ([vmf_kda()], [vmf_kda_cv()], [vm_kda()]) for data
#' on the unit circle and the unit hypersphere, computed by a compiled
#' multi-threaded core. With
#' one thread the compiled sums equal the same formulas evaluated in plain R
#' bit for bit; see [velmora_threads()] for the number of threads.
#'
#' Data on the sphere \eqn{S^{d-1}}{S^(d-1)} are n x d matrices with one unit vector
#' per row; data on the circle are angles in radians or n x 2 matrices of
#' unit vectors, or objects of class `circular`.
#'
#' @section Large data, Ctrl-C and several machines:
#' Pairwise work that would take more than about a second on the team in
#' use is done in pieces: the observations are split into blocks, and the
#' leave-one-out sums into tiles (a block with itself, or two blocks with
#' each other), combined in a fixed order; scoring many new points is split
#' into blocks of new points. Between pieces R notices Ctrl-C, so any call
#' stops within about a second and leaves the session usable; in interactive
#' sessions long work shows a progress bar with the time remaining.
#'
#' With the future.apply package installed and a [future::plan()] of more
#' than one worker, the pieces run as futures, a few per worker, each
#' shipped only the blocks it needs and using the threads
#' [velmora_threads()] gives it in its worker. To spread the work over
#' several machines that have R and Velmora installed:
#'
#' ```
#' hosts <- c("node1", "node2", "node3")
#' future::plan(future::cluster, workers = hosts)
#' h <- vmf_bw_lcv(x)$bw
#' future::plan(future::sequential)
#' ```
#'
#' The results are those of the calling process alone: sums to about
#' 1e-14, scores exactly. Without a plan, or with one worker, everything
#' runs in the calling process.
#'
#' @section Vector code:
#' The inner products and `exp()` of the compiled sums run several values
#' at a time with the widest instruction set the processor has (AVX-512 or
#' AVX2 with FMA on x86-64), giving the same bits as the plain code: the
#' vector `exp()` reproduces the C library's own results and is used only
#' after a check at load confirms that it does. Two environment variables,
#' read when the package is loaded and matched in any case, change the
#' choice, for instance to compare the versions on one machine:
#' * `VELMORA_VECTOR`: `"avx512"` (the default), `"avx2"` or `"none"`, the
#'   widest instruction set the vector code may use;
#' * `VELMORA_EXP`: `"vector"` (the default) or `"scalar"`, which makes
#'   every `exp()` the C library's own.
#'
#' Any other value is ignored, with a warning when the package is loaded.
#'
#' @section Errors:
#' Every error the functions signal is a condition of class
#' `velmora_error`, and of a class for its kind, so that it can be caught
#' by kind with [tryCatch()]:
#' `velmora_error_argument` (an argument is malformed or out of range),
#' `velmora_error_data` (the data are well formed, but the estimate does
#' not exist for them: all points in one direction, a class too small to
#' select its bandwidth), `velmora_error_package` (an optional package the
#' call needs is not installed), `velmora_error_allocation` (the memory for
#' a computation could not be had; the condition's `bytes` gives how much
#' was asked for) and `velmora_error_unsupported` (the object cannot do what
#' was asked, such as a map of a density in four dimensions).
#'
#' @references Hall, P., Watson, G. S. and Cabrera, J. (1987). Kernel density
#'   estimation with spherical data. *Biometrika*, 74, 751–762.
#'   \doi{10.1093/biomet/74.4.751}
#'
#'   Bai, Z. D., Rao, C. R. and Zhao, L. C. (1988). Kernel estimators of
#'   density function of directional data. *Journal of Multivariate
#'   Analysis*, 27, 24–39. \doi{10.1016/0047-259X(88)90113-3}
#'
#'   Hand, D. J. (1982). *Kernel Discriminant Analysis*. Research Studies
#'   Press, Chichester.
#' @examples
#' set.seed(1)
#' # a bandwidth for points on the sphere, and their leave-one-out densities
#' x <- rvmf(200, mu = c(0, 0, 1), kappa = 10)
#' sel <- vmf_bw_lcv(x, threads = 2)
#' sel$bw
#' summary(vmf_loo(x, h = sel$bw, threads = 2))
#' # two groups of angles, and the group of two new ones
#' theta <- c(rnorm(50, 1, 0.3), rnorm(50, 4, 0.5)) %% (2 * pi)
#' fit <- vm_kda(theta, rep(c("a", "b"), each = 50), threads = 2)
#' predict(fit, c(1.2, 3.8), threads = 2)
#' # errors can be caught by kind
#' tryCatch(vmf_loo(x, h = -1), velmora_error_argument = conditionMessage)
#' @keywords internal
#' @useDynLib Velmora, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
