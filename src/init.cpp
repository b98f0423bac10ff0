// The package's face towards R: the registration table and the .Call entry
// points. Each entry point converts its arguments, calls its routine and
// hands back the result; BEGIN_RCPP/END_RCPP turn exceptions into R
// conditions and a user interrupt into R's own interrupt handling.
//
// Arguments are converted from the last to the first, one statement each,
// so the error a user sees for several bad arguments never depends on the
// order in which a compiler evaluates function arguments.

#include "velmora.h"
#include "lanes.h"
#include "team.h"
#include "vector_exp.h"
#include <R_ext/Rdynload.h>

// Each column of x is one observation. The result has one entry per column: the sum over the other
// columns of exp((g - 1) * kappa), where g is the inner product of the two, times 1 / divisor.
// pairwise_sums visits each unordered pair once and credits it to both columns.
extern "C" SEXP _Velmora_vm_kernel_cpp(SEXP xSEXP, SEXP kappaSEXP,
                                       SEXP divisorSEXP, SEXP threadsSEXP) {
    // Opens the try block that END_RCPP closes. Objects with destructors belong between the two,
    // so that they are released before an R error jumps out of the function.
    BEGIN_RCPP
    Rcpp::RObject result;
    // Declared after result, so it is destroyed first. Its destructor writes R's random number
    // state back, which can allocate and set off a garbage collection, and result must still be
    // protecting the return value then.
    Rcpp::RNGScope rng_scope;
    // as<int> wants exactly one value and raises an error for a vector of any other length. A
    // double is truncated, so 4.0 gives 4 and 2.9 gives 2.
    const int threads = Rcpp::as<int>(threadsSEXP);
    const double divisor = Rcpp::as<double>(divisorSEXP);
    const double kappa = Rcpp::as<double>(kappaSEXP);
    // A double matrix is wrapped without a copy, so the routine reads R's own memory and must not
    // write to it. An integer matrix is first coerced to a new double one, and an object without
    // matrix dimensions raises an error.
    Rcpp::NumericMatrix x(xSEXP);
    result = vm_kernel_cpp(x, kappa, divisor, threads);
    return result;
    // A failed R allocation in the kernels also passes through here: allocate_in_r throws it as an
    // exception, the buffers and argument views unwind, and only then is R's own error resumed.
    END_RCPP
}

// The routine turns h into the concentration 1 / (h * h) and multiplies the finished sums by
// scale. With h = 0.5 the concentration is 4, so a pair with inner product 0.5 contributes exp(-2)
// before scaling.
extern "C" SEXP _Velmora_vmf_kernel_cpp(SEXP xSEXP, SEXP hSEXP,
                                        SEXP scaleSEXP, SEXP threadsSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    const int threads = Rcpp::as<int>(threadsSEXP);
    const double scale = Rcpp::as<double>(scaleSEXP);
    const double h = Rcpp::as<double>(hSEXP);
    Rcpp::NumericMatrix x(xSEXP);
    result = vmf_kernel_cpp(x, h, scale, threads);
    return result;
    END_RCPP
}

// The number of groups k is the length of kappa. Once every argument has converted, the routine
// compares dimensions and lengths and then tests the labels, all before it allocates the list of
// class and score.
extern "C" SEXP _Velmora_kernel_da_cpp(SEXP ynewSEXP, SEXP ySEXP,
                                       SEXP inaSEXP, SEXP kappaSEXP,
                                       SEXP consSEXP, SEXP threadsSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    const int threads = Rcpp::as<int>(threadsSEXP);
    Rcpp::NumericVector cons(consSEXP);
    Rcpp::NumericVector kappa(kappaSEXP);
    // Labels given as doubles are truncated here, before the routine tests them against 1..k, so
    // 1.7 counts as label 1. An NA becomes INT_MIN and is refused as below 1.
    Rcpp::IntegerVector ina(inaSEXP);
    Rcpp::NumericMatrix y(ySEXP);
    Rcpp::NumericMatrix ynew(ynewSEXP);
    result = kernel_da_cpp(ynew, y, ina, kappa, cons, threads);
    return result;
    END_RCPP
}

extern "C" SEXP _Velmora_tile_sums_cpp(SEXP aSEXP, SEXP bSEXP, SEXP kindSEXP,
                                       SEXP concentrationsSEXP, SEXP rowsSEXP, SEXP colsSEXP,
                                       SEXP threadsSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    const int threads = Rcpp::as<int>(threadsSEXP);
    Rcpp::NumericVector concentrations(concentrationsSEXP);
    const std::string kind = Rcpp::as<std::string>(kindSEXP);
    Rcpp::RObject b;
    // A NULL b must skip the matrix conversion, which would raise an error. The default RObject
    // already holds R's NULL, and that is what the routine then receives.
    if (!Rf_isNull(bSEXP)) b = Rcpp::NumericMatrix(bSEXP);
    Rcpp::NumericMatrix a(aSEXP);
    // rows and cols are handed on without a conversion statement of their own, so a problem with
    // either can only surface after the other five arguments have converted.
    result = tile_sums_cpp(a, b, kind, concentrations, rowsSEXP, colsSEXP, threads);
    return result;
    END_RCPP
}

extern "C" SEXP _Velmora_kernel_rows_cpp(SEXP aSEXP, SEXP bSEXP, SEXP concentrationSEXP,
                                         SEXP threadsSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    const int threads = Rcpp::as<int>(threadsSEXP);
    const double concentration = Rcpp::as<double>(concentrationSEXP);
    Rcpp::NumericMatrix b(bSEXP);
    Rcpp::NumericMatrix a(aSEXP);
    result = kernel_rows_cpp(a, b, concentration, threads);
    return result;
    END_RCPP
}

extern "C" SEXP _Velmora_log_kernel_rows_cpp(SEXP aSEXP, SEXP bSEXP, SEXP selfSEXP,
                                             SEXP kappaSEXP, SEXP momentsSEXP,
                                             SEXP threadsSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    const int threads = Rcpp::as<int>(threadsSEXP);
    const bool moments = Rcpp::as<bool>(momentsSEXP);
    const double kappa = Rcpp::as<double>(kappaSEXP);
    Rcpp::IntegerVector self(selfSEXP);
    Rcpp::NumericMatrix b(bSEXP);
    Rcpp::NumericMatrix a(aSEXP);
    result = log_kernel_rows_cpp(a, b, self, kappa, moments, threads);
    return result;
    END_RCPP
}

extern "C" SEXP _Velmora_shift_sums_cpp(SEXP aSEXP, SEXP bSEXP, SEXP concentrationSEXP,
                                        SEXP threadsSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    const int threads = Rcpp::as<int>(threadsSEXP);
    const double concentration = Rcpp::as<double>(concentrationSEXP);
    Rcpp::NumericMatrix b(bSEXP);
    Rcpp::NumericMatrix a(aSEXP);
    result = shift_sums_cpp(a, b, concentration, threads);
    return result;
    END_RCPP
}

extern "C" SEXP _Velmora_certified_loo_cpp(SEXP xSEXP, SEXP kappaSEXP, SEXP rtolSEXP,
                                           SEXP momentsSEXP, SEXP fallbackSEXP,
                                           SEXP threadsSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    const int threads = Rcpp::as<int>(threadsSEXP);
    const bool fallback = Rcpp::as<bool>(fallbackSEXP);
    const bool moments = Rcpp::as<bool>(momentsSEXP);
    const double rtol = Rcpp::as<double>(rtolSEXP);
    const double kappa = Rcpp::as<double>(kappaSEXP);
    Rcpp::NumericMatrix x(xSEXP);
    result = certified_loo_cpp(x, kappa, rtol, moments, fallback, threads);
    return result;
    END_RCPP
}

extern "C" SEXP _Velmora_cap_tree_cpp(SEXP xSEXP, SEXP leafSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    // Conversion tests the length and not the range: an NA arrives as INT_MIN and 0 as 0, so a
    // limit on the leaf size can only come from the routine.
    const int leaf_size = Rcpp::as<int>(leafSEXP);
    Rcpp::NumericMatrix x(xSEXP);
    result = cap_tree_cpp(x, leaf_size);
    return result;
    END_RCPP
}

extern "C" SEXP _Velmora_exp_check_cpp(SEXP countSEXP, SEXP seedSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    // seed and count travel as doubles because their ranges, below 2^64 and up to 1e12, exceed R's
    // integers. A count of 5e9 would not survive as an int. The routine's negated range tests also
    // refuse NaN.
    const double seed = Rcpp::as<double>(seedSEXP);
    const double count = Rcpp::as<double>(countSEXP);
    result = exp_check_cpp(count, seed);
    return result;
    END_RCPP
}

extern "C" SEXP _Velmora_threading_cpp() {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    result = threading_cpp();
    return result;
    END_RCPP
}

extern "C" SEXP _Velmora_pass_cost_cpp(SEXP kindSEXP, SEXP dSEXP, SEXP countSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    const int count = Rcpp::as<int>(countSEXP);
    const int d = Rcpp::as<int>(dSEXP);
    const std::string kind = Rcpp::as<std::string>(kindSEXP);
    result = Rcpp::wrap(pass_cost_cpp(kind, d, count));
    return result;
    END_RCPP
}

// Takes the same arguments as _Velmora_kernel_da_cpp and converts them in the same order, so both
// report the same conversion error first.
extern "C" SEXP _Velmora_class_scores_cpp(SEXP ynewSEXP, SEXP ySEXP, SEXP inaSEXP,
                                          SEXP kappaSEXP, SEXP consSEXP, SEXP threadsSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    const int threads = Rcpp::as<int>(threadsSEXP);
    Rcpp::NumericVector cons(consSEXP);
    Rcpp::NumericVector kappa(kappaSEXP);
    Rcpp::IntegerVector ina(inaSEXP);
    Rcpp::NumericMatrix y(ySEXP);
    Rcpp::NumericMatrix ynew(ynewSEXP);
    result = class_scores_cpp(ynew, y, ina, kappa, cons, threads);
    return result;
    END_RCPP
}

extern "C" SEXP _Velmora_class_winners_cpp(SEXP scoreSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    Rcpp::NumericMatrix score(scoreSEXP);
    result = class_winners_cpp(score);
    return result;
    END_RCPP
}

extern "C" SEXP _Velmora_memory_cpp(SEXP routineSEXP, SEXP argsSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    // Only the list as a whole is converted. Its elements stay as R passed them, and their types
    // are left to the routine.
    Rcpp::List args(argsSEXP);
    const std::string routine = Rcpp::as<std::string>(routineSEXP);
    result = memory_cpp(routine, args);
    return result;
    END_RCPP
}

// The number in each row is the argument count that R checks on .Call. The DL_FUNC cast erases the
// real signature, so the compiler cannot notice a mismatch: change a parameter list and its row
// together. The NULL row ends the table.
static const R_CallMethodDef call_routines[] = {
    {"_Velmora_vm_kernel_cpp", (DL_FUNC) &_Velmora_vm_kernel_cpp, 4},
    {"_Velmora_vmf_kernel_cpp", (DL_FUNC) &_Velmora_vmf_kernel_cpp, 4},
    {"_Velmora_kernel_da_cpp", (DL_FUNC) &_Velmora_kernel_da_cpp, 6},
    {"_Velmora_tile_sums_cpp", (DL_FUNC) &_Velmora_tile_sums_cpp, 7},
    {"_Velmora_kernel_rows_cpp", (DL_FUNC) &_Velmora_kernel_rows_cpp, 4},
    {"_Velmora_log_kernel_rows_cpp", (DL_FUNC) &_Velmora_log_kernel_rows_cpp, 6},
    {"_Velmora_exp_check_cpp", (DL_FUNC) &_Velmora_exp_check_cpp, 2},
    {"_Velmora_threading_cpp", (DL_FUNC) &_Velmora_threading_cpp, 0},
    {"_Velmora_pass_cost_cpp", (DL_FUNC) &_Velmora_pass_cost_cpp, 3},
    {"_Velmora_shift_sums_cpp", (DL_FUNC) &_Velmora_shift_sums_cpp, 4},
    {"_Velmora_memory_cpp", (DL_FUNC) &_Velmora_memory_cpp, 2},
    {"_Velmora_class_scores_cpp", (DL_FUNC) &_Velmora_class_scores_cpp, 6},
    {"_Velmora_class_winners_cpp", (DL_FUNC) &_Velmora_class_winners_cpp, 1},
    {"_Velmora_certified_loo_cpp", (DL_FUNC) &_Velmora_certified_loo_cpp, 6},
    {"_Velmora_cap_tree_cpp", (DL_FUNC) &_Velmora_cap_tree_cpp, 2},
    {NULL, NULL, 0}
};

// R finds this function by its name, R_init_ plus the library's name, and runs it when the library
// is loaded.
extern "C" attribute_visible void R_init_Velmora(DllInfo* info) {
    R_registerRoutines(info, NULL, call_routines, NULL, NULL);
    // With FALSE, R looks up routines only in the registered table, so an entry point without a
    // row there cannot be called by name.
    R_useDynamicSymbols(info, FALSE);
    // What the passes rest on, read once, here: the thread policy's facts,
    // and the instruction sets of the vector code (the exp first, checked
    // against the C library; the lanes' register microkernels need both).
    velmora::init_thread_policy();
    velmora::choose_exp_version();
    // The inner products in kernels.cpp do not depend on this call: lane_dots is filled by its own
    // static initialiser as the library loads, before R gets here.
    velmora::choose_lanes();
}
