// The bound of the benchmark: the cost of exp alone. A tight loop of
// independent std::exp calls (four running sums, so that no call waits for
// another) over arguments of the kind the kernels meet.
#include <Rcpp.h>
#include <chrono>
#include <cmath>

static volatile double exp_bound_sink;

// [[Rcpp::export]]
double exp_seconds_per_call(Rcpp::NumericVector args, int reps) {
    const double* a = args.begin();
    const R_xlen_t n = args.size() / 4 * 4;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r) {
        for (R_xlen_t i = 0; i < n; i += 4) {
            s0 += std::exp(a[i]);
            s1 += std::exp(a[i + 1]);
            s2 += std::exp(a[i + 2]);
            s3 += std::exp(a[i + 3]);
        }
    }
    const auto stop = std::chrono::steady_clock::now();
    exp_bound_sink = s0 + s1 + s2 + s3;
    const double seconds = std::chrono::duration<double>(stop - start).count();
    return seconds / (static_cast<double>(n) * reps);
}
