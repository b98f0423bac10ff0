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
#' each other); scoring many new points is split into blocks of new points.
#' Between pieces R notices Ctrl-C, so any call stops within about a second
#' and leaves the session usable, and a progress bar can move: long work
#' shows one, drawn by the cli package under its options
#' (`cli.progress_show_after`, `cli.progress_bar_style`, ...). A bandwidth
#' search has a single bar that counts all of its passes, with the time
#' remaining.
#'
#' A pass holds, beyond the data, memory in proportion to n: each piece's
#' sums are added into the running totals as soon as it is done, and each
#' piece's blocks exist only while it runs (or, for a future worker, until
#' it is sent); the totals of a pass over n points take 8 n bytes each.
#'
#' With the future package and a [future::plan()] of more than one worker,
#' the pieces run as futures: each worker is sent one piece at a time, with
#' only the blocks it needs, and is sent the next as soon as it returns a
#' result. Workers on one machine share its processors (three
#' `multisession` workers on 15 processors run 5 threads each) unless a
#' number was set with [velmora_threads()] (or the option or
#' `VELMORA_THREADS`), which every worker then uses; forked (`multicore`)
#' workers run one thread each. To spread the work over several machines
#' that have R and Velmora installed:
#'
#' ```
#' hosts <- c("node1", "node2", "node3")
#' future::plan(future::cluster, workers = hosts)
#' h <- vmf_bw_lcv(x)$bw
#' future::plan(future::sequential)
#' ```
#'
#' On a batch scheduler, the future.batchtools package sends every piece as
#' a job, for instance `future::plan(future.batchtools::batchtools_slurm,
#' template = "slurm.tmpl", resources = list(ncpus = 16))`: such a queue
#' reports infinitely many workers, and a pass then makes as many pieces as
#' the data give, each at least half a minute of one thread's work and at
#' most a thousand of them, keeping 64 jobs under way at once. Each job
#' runs on the processors its allocation gives it (parallelly reads the
#' scheduler's variables, such as `SLURM_CPUS_PER_TASK`).
#'
#' A worker that dies during a pass (killed, out of memory, a lost node)
#' costs only its piece: the pieces it held and those not yet sent are
#' computed in the calling process, with one warning that says how to set
#' the plan again (the future framework cannot use that plan's lost worker
#' until then). Ctrl-C stops forked (`multicore`) workers at once. The
#' workers of a plan of R sessions (`multisession`, `cluster`) are started
#' afresh: the plan is set again as it was, which ends the old workers
#' (one may have been sent half a piece when the interrupt came, and would
#' wait for the rest of it for ever, and every later future with it) and
#' starts new ones, so the next call works on the same plan, after the new
#' workers' start-up of a second or two. Anything else the old workers
#' held (packages loaded, objects left there by other code) is gone with
#' them. Jobs on a queue finish or are cancelled as the queue decides.
#'
#' Without a plan, or with one worker, everything runs in the calling
#' process.
#'
#' @section Exactness at any size:
#' With one thread every leave-one-out sum is formed in the plain
#' formula's order, whatever n and however the work is split: for
#' observation i, the pairs (k, i) with k < i in increasing k, then the
#' running sum of the pairs (i, j) with j > i in increasing j, added to
#' them. Tiles done in the calling process in turn are visited in
#' row-major order and continue each observation's running sums from one
#' tile to the next, so a one-thread [vmf_loo()] or [vm_loo()] at any n
#' equals the single call, and the plain-R formulas, bit for bit. With
#' several threads each tile adds its column sums in another order, and
#' tiles done on future workers start from zero and are added into the
#' totals as they arrive: the sums then agree with the one-thread ones in
#' all but their last bits (relative differences of about 1e-14 for
#' thousands of points, 6e-14 measured at 300 000), and may differ in those
#' bits from run to run. Sums at new points (density estimates, class scores) are each
#' point's own sum, the same on any team, at any split and on any worker.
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
#' See [velmora_error] for the warnings' classes and the calls they name.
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

#' Errors and warnings of Velmora
#'
#' Every error the functions signal is a condition of class
#' `velmora_error` and of a class for its kind (`velmora_error_argument`,
#' `velmora_error_data`, `velmora_error_package`, `velmora_error_allocation`,
#' `velmora_error_unsupported`; see [Velmora]); every warning is of class
#' `velmora_warning` and of a class for its kind, so that one kind can be
#' muffled and the others kept, as in a simulation loop that expects
#' repeated points:
#'
#' * `velmora_warning_repeated_points`: repeated points drive a bandwidth
#'   search to its narrow end (or every observation is the same point);
#' * `velmora_warning_boundary`: a search's best value is at an end of the
#'   interval searched;
#' * `velmora_warning_two_points`: a search from two observations, whose
#'   criterion knows only the distance between them;
#' * `velmora_warning_uniform`: a rule of thumb's data look uniform;
#' * `velmora_warning_degrees`: plain angles beyond 2 pi, which look like
#'   degrees;
#' * `velmora_warning_collapsed`, `velmora_warning_k_max` and
#'   `velmora_warning_not_converged`: a mixture lost components, chose the
#'   largest number tried, or stopped before it converged;
#' * `velmora_warning_worker_failed`: a future worker died and its pieces
#'   were computed in the calling process;
#' * `velmora_warning_threads` and `velmora_warning_setting`: fewer threads
#'   than asked for, or a setting that is ignored.
#'
#' A warning of a classifier's own bandwidth selection keeps its kind. The
#' condition's call is the call of the package's function that the user
#' made (the outermost one on the stack), not that of a helper inside it,
#' so that an error in a user's own function says which of its calls went
#' wrong; the message is one sentence that names the argument. Arguments a
#' method does not take (a misspelt `newdata` or `type`, or a graphical
#' argument that is not one) are errors of class `velmora_error_argument`,
#' which suggest the argument that was likely meant.
#'
#' @examples
#' f <- function(theta) vm_bw_rot(theta)
#' err <- tryCatch(f("north"), velmora_error = function(e) e)
#' conditionCall(err)
#' conditionMessage(err)
#' # keep every warning but one kind
#' set.seed(1)
#' withCallingHandlers(
#'   vm_bw_rot(runif(30, 0, 2 * pi)),
#'   velmora_warning_uniform = function(w) invokeRestart("muffleWarning"))
#' @name velmora_error
#' @aliases velmora_warning
NULL
