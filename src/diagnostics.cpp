// Routines that report on the library itself: the vector exp's agreement
// with the C library, what the thread policy sees, the cost model, and what
// a routine's call allocates.

#include "velmora.h"
#include "cost.h"
#include "cpu.h"
#include "lanes.h"
#include "team.h"
#include "vector_exp.h"

Rcpp::List exp_check_cpp(double count, double seed) {
    if (!(count >= 0.0 && count <= 1e12)) Rcpp::stop("count must lie in 0..1e12");
    if (!(seed >= 0.0 && seed < 0x1p64)) Rcpp::stop("seed must lie in 0..2^64");
    velmora::exp_check_result found[4];
    // Ctrl-C between batches (a few milliseconds each): a count of 1e12
    // would otherwise hold the session for days
    const int used = velmora::check_exp_replicas(count, static_cast<std::uint64_t>(seed), found, 4,
                                                 [] { Rcpp::checkUserInterrupt(); });
    Rcpp::CharacterVector version(used);
    Rcpp::NumericVector compared(used), mismatches(used), first(used);
    for (int i = 0; i < used; ++i) {
        version[i] = found[i].version;
        compared[i] = found[i].compared;
        mismatches[i] = found[i].mismatches;
        first[i] = found[i].first_mismatch;
    }
    return Rcpp::List::create(
        Rcpp::Named("active") = velmora::exp_version(),
        Rcpp::Named("checks") = Rcpp::List::create(
            Rcpp::Named("version") = version, Rcpp::Named("compared") = compared,
            Rcpp::Named("mismatches") = mismatches, Rcpp::Named("first") = first));
}

// The settings of the vector code whose values were not known: a list of
// the variables, their values as given and the values that are known.
Rcpp::List unknown_settings_list() {
    const std::vector<velmora::unknown_setting> unknown = velmora::unknown_settings();
    const R_xlen_t n = static_cast<R_xlen_t>(unknown.size());
    Rcpp::CharacterVector variable(n), value(n), known(n);
    for (R_xlen_t i = 0; i < n; ++i) {
        variable[i] = unknown[i].variable;
        value[i] = unknown[i].value;
        known[i] = unknown[i].known;
    }
    return Rcpp::List::create(Rcpp::Named("variable") = variable, Rcpp::Named("value") = value,
                              Rcpp::Named("known") = known);
}

// What the compiled code runs on: whether it has OpenMP, whether it sees
// itself in a forked child (one thread there), the processors, the vector
// versions, the settings it ignored, and whether the last team was cut
// because the system would not start its threads (read, not cleared).
Rcpp::List threading_cpp() {
    const velmora::team_refusal refusal = velmora::last_team_refusal();
    Rcpp::RObject refused;
    if (refusal.wanted > 0) {
        refused = Rcpp::List::create(Rcpp::Named("wanted") = refusal.wanted,
                                     Rcpp::Named("granted") = refusal.granted,
                                     Rcpp::Named("reason") = refusal.reason);
    }
    return Rcpp::List::create(Rcpp::Named("openmp") = velmora::have_openmp(),
                              Rcpp::Named("forked") = velmora::in_forked_child(),
                              Rcpp::Named("processors") = velmora::processor_count(),
                              Rcpp::Named("lanes") = velmora::lanes_version(),
                              Rcpp::Named("exp") = velmora::exp_version(),
                              Rcpp::Named("unknown_settings") = unknown_settings_list(),
                              Rcpp::Named("refused") = refused);
}

double pass_cost_cpp(std::string kind, int d, int count) {
    if (kind != "kernel" && kind != "square" && kind != "moments" && kind != "score") {
        Rcpp::stop("kind must be \"kernel\", \"square\", \"moments\" or \"score\"");
    }
    // NA_integer_ is the most negative int
    if (d < 1) Rcpp::stop("d must be at least 1");
    if (kind == "kernel") {
        if (count < 1 || count > velmora::most_concentrations)
            Rcpp::stop("kernel passes take 1 to 1024 concentrations");
    } else if (count != 1) {
        Rcpp::stop(kind + " passes take one concentration");
    }
    return velmora::pair_seconds(kind.c_str(), d, count);
}

namespace {

std::ptrdiff_t rows_of(SEXP m) { return Rf_isMatrix(m) ? Rf_nrows(m) : 0; }
std::ptrdiff_t cols_of(SEXP m) { return Rf_isMatrix(m) ? Rf_ncols(m) : 0; }

}  // namespace

Rcpp::List memory_cpp(std::string routine, Rcpp::List args) {
    const auto arg = [&](R_xlen_t i) -> SEXP {
        if (i >= args.size()) Rcpp::stop("too few arguments for " + routine);
        return args[i];
    };
    const auto threads = [&](R_xlen_t i) { return Rcpp::as<int>(arg(i)); };
    SEXP a = arg(0);
    std::ptrdiff_t d = rows_of(a), n_a = cols_of(a), n_b = n_a;
    int count = 1;
    velmora::routine_memory m{};
    if (routine == "vm_kernel_cpp" || routine == "vmf_kernel_cpp") {
        m = loo_memory(d, n_a, threads(3));
    } else if (routine == "tile_sums_cpp") {
        const bool diagonal = Rf_isNull(arg(1));
        if (!diagonal) n_b = cols_of(arg(1));
        const std::string kind = Rcpp::as<std::string>(arg(2));
        count = static_cast<int>(Rf_xlength(arg(3)));
        m = tile_memory(d, n_a, n_b, diagonal, kind, count, threads(6));
    } else if (routine == "kernel_rows_cpp") {
        n_b = cols_of(arg(1));
        m = rows_memory(d, n_a, n_b, threads(3));
    } else if (routine == "log_kernel_rows_cpp") {
        n_b = cols_of(arg(1));
        m = log_rows_memory(d, n_a, n_b, Rcpp::as<bool>(arg(4)), threads(5));
    } else if (routine == "shift_sums_cpp") {
        n_b = cols_of(arg(1));
        m = shift_memory(d, n_a, n_b, threads(3));
    } else if (routine == "kernel_da_cpp" || routine == "class_scores_cpp") {
        // the training points are the second argument, the new ones the first
        d = rows_of(arg(1));
        n_b = cols_of(arg(1));
        count = static_cast<int>(Rf_xlength(arg(3)));
        m = scoring_memory(d, n_b, n_a, static_cast<double>(Rf_xlength(arg(3))), threads(5));
    } else if (routine == "certified_loo_cpp") {
        m = certified_memory(d, n_a, Rcpp::as<bool>(arg(3)), threads(5));
    } else {
        Rcpp::stop("no memory figure for " + routine);
    }
    return Rcpp::List::create(
        Rcpp::Named("result") = m.result, Rcpp::Named("working") = m.working,
        Rcpp::Named("team") = m.team, Rcpp::Named("d") = static_cast<double>(d),
        Rcpp::Named("n_a") = static_cast<double>(n_a),
        Rcpp::Named("n_b") = static_cast<double>(n_b),
        Rcpp::Named("count") = count);
}
