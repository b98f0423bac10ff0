// The vector exp's driver: the table, the choice at load, the check and the
// scalar fallback; the replicas are in vector_exp_avx2.cpp and
// vector_exp_avx512.cpp (vector_exp.h tells the algorithm).
#include "vector_exp.h"
#include "vector_exp_replica.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace velmora {

namespace {

using exp_replica::library_exp;

void exp_scalar(double* v, int count, bool cut) {
    for (int q = 0; q < count; ++q) v[q] = library_exp(v[q], cut);
}

#ifdef VELMORA_EXP_REPLICAS
inline std::uint64_t bits_of(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}
#endif

}  // namespace

#ifdef VELMORA_EXP_REPLICAS
namespace exp_replica {

// Computed in quadruple precision: 2^(1/128) and its powers of two by
// square roots of 2, each power 2^(i/128) as the product of those its bits
// pick, refined by one Newton step on y^128 = 2^i; scale_i is the nearest
// double and tail_i the nearest double to (y - scale_i) / scale_i.
exp_table::exp_table() {
    typedef __float128 quad;
    auto root = [](quad x) {
        quad y = std::sqrt(static_cast<double>(x));
        for (int k = 0; k < 5; ++k) y = (y + x / y) / 2;
        return y;
    };
    quad power[7];   // power[b] = 2^(2^b / 128)
    quad v = 2;
    for (int b = 6; b >= 0; --b) power[b] = v = root(v);
    for (int i = 0; i < 128; ++i) {
        quad y = 1;
        for (int b = 0; b < 7; ++b)
            if (i & (1 << b)) y *= power[b];
        quad p = y;
        for (int k = 0; k < 7; ++k) p = p * p;
        y = y - y * (p / static_cast<quad>(std::ldexp(1.0, i)) - 1) / 128;
        const double scale = static_cast<double>(y);
        const double tail = static_cast<double>((y - scale) / scale);
        entry[2 * i] = bits_of(tail);
        entry[2 * i + 1] = bits_of(scale) - (static_cast<std::uint64_t>(i) << 45);
    }
}

// Before the choice below, which checks the replicas on it.
const exp_table table;

}  // namespace exp_replica
#endif

namespace {

using exp_fn = void (*)(double*, int, bool);

struct exp_candidate {
    const char* name;
    vector_isa isa;
    exp_fn fn;
};

// The replicas this processor can run, widest first.
std::vector<exp_candidate> candidates() {
    std::vector<exp_candidate> out;
#ifdef VELMORA_EXP_REPLICAS
    if (processor_runs(vector_isa::avx512))
        out.push_back({"avx512", vector_isa::avx512, exp_replica::exp_avx512});
    if (processor_runs(vector_isa::avx2))
        out.push_back({"avx2", vector_isa::avx2, exp_replica::exp_avx2});
#endif
    return out;
}

// A deterministic generator (splitmix64), so that checks are repeatable.
struct splitmix {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double uniform(double lo, double hi) {
        return lo + (hi - lo) * (static_cast<double>(next() >> 11) * 0x1p-53);
    }
};

// `count` arguments on each side of `edge`, one ulp apart, and `count`
// more spread over edge +- 1e-9.
void around(std::vector<double>& x, double edge, int count, splitmix& g) {
    double up = edge, down = edge;
    x.push_back(edge);
    for (int i = 0; i < count; ++i) {
        x.push_back(up = std::nextafter(up, 0.0));
        x.push_back(down = std::nextafter(down, -1e308));
        x.push_back(edge + g.uniform(-1e-9, 1e-9));
    }
}

// The load-time set: every table entry, with arguments at the centre and
// both edges of its reduction interval, for exponents across the regular
// range, positive and negative; the special paths and their boundaries;
// every table entry again across the subnormal results, with their edges
// (the smallest normal result, the smallest subnormal, the last argument
// that does not round to zero, and the cut's threshold); and pseudo-random
// arguments across the kernels' range.
std::vector<double> fixed_arguments() {
    std::vector<double> x;
    const double step = std::log(2.0) / 128;
    const double offsets[] = {0.0, 0.3 * step, -0.3 * step, 0.5 * step, -0.5 * step};
    // k = 128 e + i with a stride prime to 128: every i, exponents e from
    // -738 to 738
    for (int k = -94500; k <= 94500; k += 97) {
        for (double off : offsets) {
            const double a = k * step + off;
            if (std::fabs(a) < 511.99) x.push_back(a);
        }
    }
    const double inf = std::numeric_limits<double>::infinity();
    const double huge = std::numeric_limits<double>::max();
    const double denorm = std::numeric_limits<double>::denorm_min();
    for (double s : {0.0, -0.0, 0x1p-54, -0x1p-54, 0x1.fffffffffffffp-55, -0x1.fffffffffffffp-55,
                     -0x1p-60, 1e-300, denorm, -denorm, 511.999, -511.999, 512.0, -512.0,
                     std::nextafter(-512.0, 0.0), std::nextafter(-512.0, -inf), 600.0, -600.0,
                     -708.4, -709.8, -745.1, -745.2, -745.3, -800.0, 709.7, 710.0, -1023.99,
                     -1024.0, std::nextafter(-1024.0, 0.0), std::nextafter(-1024.0, -inf), -2000.0,
                     -1e300, -huge, -inf, inf, std::numeric_limits<double>::quiet_NaN()})
        x.push_back(s);
    splitmix g{20261221};
    for (int i = 0; i < 20000; ++i) x.push_back(g.uniform(-760.0, 10.0));
    // the low special path, from -512 to past the round-to-zero edge
    for (int k = -138000; k <= -94500; k += 13) x.push_back(k * step + g.uniform(-0.5, 0.5) * step);
    for (int i = 0; i < 2000; ++i) x.push_back(g.uniform(-708.5, -708.3));
    for (int i = 0; i < 4000; ++i) x.push_back(-std::ldexp(1.0, -static_cast<int>(g.next() % 60)) *
                                               g.uniform(1.0, 2.0));
    // subnormal results: every k (every table entry, every exponent)
    const double smallest_normal = -1022 * std::log(2.0);   // -708.396...
    const double round_to_zero = -1075 * std::log(2.0);     // -745.133...
    for (int k = static_cast<int>(round_to_zero / step) - 2;
         k <= static_cast<int>(smallest_normal / step) + 2; ++k) {
        for (double off : offsets) x.push_back(k * step + off);
    }
    for (int i = 0; i < 40000; ++i) x.push_back(g.uniform(-745.2, -708.3));
    around(x, smallest_normal, 500, g);
    around(x, -1074 * std::log(2.0), 500, g);   // the smallest subnormal
    around(x, round_to_zero, 500, g);
    around(x, exp_is_zero_below, 100, g);
    return x;
}

// Number of arguments (of `count` at x) on which fn differs from std::exp
// in any bit (with or without the exact-zero cut, which must agree with
// exp too); the first one in *first.
double mismatches(exp_fn fn, const double* x, std::size_t count, double* first) {
    double bad = 0;
    constexpr int block = 64;
    double v[block], w[block];
    for (std::size_t b = 0; b < count; b += block) {
        const int n = static_cast<int>(std::min<std::size_t>(block, count - b));
        for (int q = 0; q < n; ++q) w[q] = std::exp(x[b + q]);
        for (bool cut : {false, true}) {
            std::memcpy(v, x + b, n * sizeof(double));
            fn(v, n, cut);
            for (int q = 0; q < n; ++q) {
                if (std::memcmp(&v[q], &w[q], sizeof(double)) != 0) {
                    if (bad == 0 && first) *first = x[b + q];
                    ++bad;
                }
            }
        }
    }
    return bad;
}

struct chosen_exp {
    exp_fn fn;
    const char* name;
};

// The widest replica the settings allow that gives the library's bits on
// the load-time set; else the library's exp.
chosen_exp choose_exp() {
    if (exp_held_to_scalar()) return {exp_scalar, "scalar"};
    const std::vector<exp_candidate> allowed = [] {
        std::vector<exp_candidate> out;
        for (const exp_candidate& c : candidates())
            if (vector_allowed(c.isa)) out.push_back(c);
        return out;
    }();
    if (allowed.empty()) return {exp_scalar, "scalar"};
    const std::vector<double> x = fixed_arguments();
    for (const exp_candidate& c : allowed) {
        if (mismatches(c.fn, x.data(), x.size(), nullptr) == 0) return {c.fn, c.name};
    }
    return {exp_scalar, "scalar"};
}

// Chosen by choose_exp_version() at load; the C library's exp before.
chosen_exp active = {exp_scalar, "scalar"};

}  // namespace

void choose_exp_version() { active = choose_exp(); }

void exp_values(double* v, int count, bool cut) { active.fn(v, count, cut); }

const char* exp_version() { return active.name; }

int check_exp_replicas(double count, std::uint64_t seed, exp_check_result* out, int max_out,
                       const std::function<void()>& between_batches) {
    const std::vector<exp_candidate> all = candidates();
    const std::vector<double> fixed = fixed_arguments();
    int used = 0;
    for (const exp_candidate& c : all) {
        if (used == max_out) break;
        exp_check_result& r = out[used++];
        r.version = c.name;
        r.first_mismatch = std::numeric_limits<double>::quiet_NaN();
        r.mismatches = mismatches(c.fn, fixed.data(), fixed.size(), &r.first_mismatch);
        r.compared = static_cast<double>(fixed.size());
        between_batches();
        splitmix g{seed};
        std::vector<double> x(1 << 16);
        for (double done = 0; done < count; done += x.size()) {
            for (double& a : x) a = g.uniform(-1000.0, 600.0);
            double first = 0;
            const double bad = mismatches(c.fn, x.data(), x.size(), &first);
            if (bad > 0 && r.mismatches == 0) r.first_mismatch = first;
            r.mismatches += bad;
            r.compared += static_cast<double>(x.size());
            between_batches();
        }
    }
    return used;
}

}  // namespace velmora
