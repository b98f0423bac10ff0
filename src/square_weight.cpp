#include "square_weight.h"
#include <cmath>
#include <cstddef>

namespace velmora {

namespace {

constexpr double pi = 3.14159265358979323846;

// Terms below this fraction of the sum are dropped: past the last bit.
constexpr double negligible = 1e-17;

// Orders from which Debye's expansion, with the terms below, is accurate
// to rounding for every argument (its error is about u_17(p) / nu^17);
// below them the series and Hankel's expansion share the arguments.
constexpr double debye_from = 15.0;
constexpr int debye_terms = 16;

// The largest |u(p)| over p in [0, 1], on a grid fine enough for the
// polynomials' size.
double largest_on_unit(const std::vector<double>& u) {
    double top = 0.0;
    for (int i = 0; i <= 200; ++i) {
        const double p = i / 200.0;
        double v = 0.0;
        for (std::size_t m = u.size(); m-- > 0;) v = v * p + u[m];
        top = std::fmax(top, std::fabs(v));
    }
    return top;
}

// Hankel's expansion drops a part of relative size e^(-2r); from r = 19 on
// that is below the last bit.
constexpr double hankel_from = 19.0;

// Where the expansion's coefficients first fall off to rounding is searched
// upwards from hankel_from in steps of 2 %: a start a little past the first
// such argument costs nothing (a larger argument needs no more terms). For
// the orders below debye_from the coefficients fall off from arguments of
// a few hundred at most; the search gives up at a million, where the series
// would be the only method left anyway.
constexpr double hankel_search_step = 1.02;
constexpr double hankel_search_end = 1e6;
// The bands of arguments that need fewer terms double in width until one
// coefficient serves, and end at 1e15 (the argument 2 kappa of h of about
// 4.5e-8) at the latest: a larger argument takes the last band's count.
constexpr double hankel_bands_end = 1e15;

// Coefficients (by power of p) of Debye's polynomials u_1 .. u_K, from
// u_0 = 1 and u_(k+1)(p) = p^2 (1 - p^2) u_k'(p) / 2
//                          + (1/8) integral_0^p (1 - 5 s^2) u_k(s) ds.
std::vector<std::vector<double>> debye_polynomials(int count) {
    std::vector<std::vector<double>> u(1, std::vector<double>(1, 1.0));
    for (int k = 0; k < count; ++k) {
        const std::vector<double>& a = u.back();
        std::vector<double> next(a.size() + 3, 0.0);
        for (std::size_t m = 0; m < a.size(); ++m) {
            const double dm = static_cast<double>(m);
            next[m + 1] += 0.5 * dm * a[m] + a[m] / (8.0 * (dm + 1.0));
            next[m + 3] += -0.5 * dm * a[m] - 5.0 * a[m] / (8.0 * (dm + 3.0));
        }
        u.push_back(next);
    }
    u.erase(u.begin());
    return u;
}

// The coefficients c_j of Hankel's expansion
//   I_nu(r) e^-r ~ (2 pi r)^(-1/2) sum_j c_j / r^j,
// while |c_j| / r^j keeps shrinking at r and until it is negligible; an
// empty vector when it starts growing first (r too small for nu).
std::vector<double> hankel_coefficients(double nu, double r) {
    const double mu = 4.0 * nu * nu;
    std::vector<double> c(1, 1.0);
    double term = 1.0, total = 1.0;   // term = c_j / r^j, with its sign
    for (int j = 1; j < 400; ++j) {
        const double odd = 2.0 * j - 1.0;
        const double factor = -(mu - odd * odd) / (8.0 * j);
        const double next = term * factor / r;
        if (next == 0.0) return c;                  // a half-integer order: exact
        if (std::fabs(next) >= std::fabs(term)) return {};
        c.push_back(c.back() * factor);
        term = next;
        total += term;
        if (std::fabs(term) < negligible * std::fabs(total)) return c;
    }
    return {};
}

}  // namespace

square_weight::square_weight(int d, double kappa)
    : nu_(0.5 * d - 1.0), kappa_(kappa), large_(method::series),
      series_limit_(-1.0), series_offset_(-nu_ * std::log(2.0) - std::lgamma(nu_ + 1.0)),
      reference_(0.0), reference_rest_(0.0) {
    const double top = 2.0 * kappa;   // the argument of a point with itself

    if (nu_ == 0.5 && kappa > 0.0) {
        // S^2: I_(1/2)(r) = sqrt(2 / (pi r)) sinh r, in closed form below
        large_ = method::half;
    } else if (nu_ >= debye_from) {
        large_ = method::debye;
        // sum_k u_k(p) / nu^k, gathered into one polynomial in p, with as
        // many terms as the first one dropped needs to be negligible
        const std::vector<std::vector<double>> u = debye_polynomials(debye_terms + 1);
        int terms = 1;
        while (terms < debye_terms &&
               !(largest_on_unit(u[terms]) * std::pow(nu_, -(terms + 1.0)) < negligible))
            ++terms;
        debye_.assign(u[terms - 1].size(), 0.0);
        double power = 1.0;
        for (int k = 0; k < terms; ++k) {
            power /= nu_;
            for (std::size_t m = 0; m < u[k].size(); ++m) debye_[m] += u[k][m] * power;
        }
    } else if (nu_ == nu_) {
        large_ = method::hankel;
        // the smallest argument from which the expansion is accurate to
        // rounding, and its coefficients there (enough for any larger r)
        double r = hankel_from;
        while (r < hankel_search_end && hankel_coefficients(nu_, r).empty())
            r *= hankel_search_step;
        hankel_ = hankel_coefficients(nu_, r);
        series_limit_ = 0.25 * r * r;
        for (double bound = r; bound < hankel_bands_end; bound *= 2.0) {
            const std::size_t count = hankel_coefficients(nu_, bound).size();
            hankel_bounds_.push_back(bound);
            hankel_counts_.push_back(count);
            if (count <= 1) break;
        }
        // the series' terms, as many as the largest argument it serves
        // needs
        double term = 1.0, sum = 1.0;
        for (int k = 1; k < 1000000; ++k) {
            const double inv = 1.0 / (k * (nu_ + k));
            inverse_.push_back(inv);
            term *= series_limit_ * inv;
            sum += term;
            if (!(term > negligible * sum)) break;
        }
    }

    if (large_ == method::half) {
        reference_ = 0.0;            // unused: the closed form is a ratio already
        reference_rest_ = -std::expm1(-2.0 * top);
    } else if (!(0.25 * top * top > series_limit_)) {
        reference_ = series_log_ratio(0.25 * top * top);
    } else if (large_ == method::hankel) {
        const double sum = hankel_sum(top);
        reference_rest_ = 1.0 / sum;
        reference_ = top - 0.5 * std::log(2.0 * pi * top) - nu_ * std::log(top) + std::log(sum);
    } else {
        reference_rest_ = debye_rest(top);
        reference_ = std::sqrt(nu_ * nu_ + top * top) + reference_rest_;
    }
}

double square_weight::series_log_ratio(double q) const {
    double term = 1.0, sum = 1.0;
    for (double inv : inverse_) {
        term *= q * inv;
        sum += term;
        if (!(term > negligible * sum)) break;
    }
    return series_offset_ + std::log(sum);
}

double square_weight::hankel_sum(double r) const {
    std::size_t band = 0;
    while (band + 1 < hankel_bounds_.size() && r >= hankel_bounds_[band + 1]) ++band;
    const std::size_t count = hankel_counts_[band];
    const double y = 1.0 / r;
    double total = 0.0;
    for (std::size_t j = count; j-- > 0;) total = total * y + hankel_[j];
    return total;
}

// log I_nu(r) - nu log r - sqrt(nu^2 + r^2) by Debye's expansion, with
// z = r / nu and p = 1 / sqrt(1 + z^2):
//   log I_nu(nu z) = nu sqrt(1 + z^2) + nu log(z / (1 + sqrt(1 + z^2)))
//                    - log(2 pi nu) / 2 - log(1 + z^2) / 4
//                    + log(1 + sum_k u_k(p) / nu^k),
// where nu log z - nu log r = -nu log nu leaves nothing singular at r = 0.
double square_weight::debye_rest(double r) const {
    const double z = r / nu_;
    const double root = std::sqrt(1.0 + z * z);
    const double p = 1.0 / root;
    double poly = 0.0;
    for (std::size_t m = debye_.size(); m-- > 0;) poly = poly * p + debye_[m];
    return -nu_ * std::log(nu_ * (1.0 + root)) - 0.5 * std::log(2.0 * pi * nu_) -
           0.5 * std::log(root) + std::log1p(poly);
}

double square_weight::operator()(double g) const {
    double s = 1.0 + g;            // (t / 2)^2 * 2, t = |x_i + x_j|
    if (s < 0.0) s = 0.0;          // rounding just past an antipode
    if (large_ == method::half) {
        // w = (2 / t) sinh(kappa t) / sinh(2 kappa)
        //   = (2 / t) e^(kappa (t - 2)) (1 - e^(-2 kappa t)) / (1 - e^(-4 kappa)),
        // with the limit 4 kappa e^(-2 kappa) / (1 - e^(-4 kappa)) at t = 0
        const double t = std::sqrt(2.0 * s);
        const double linear = 2.0 * kappa_ * (g - 1.0) / (t + 2.0);
        const double rise = t > 0.0 ? -std::expm1(-2.0 * kappa_ * t) / t : 2.0 * kappa_;
        return 2.0 * std::exp(linear) * rise / reference_rest_;
    }
    const double q = 0.5 * kappa_ * kappa_ * s;   // (kappa t / 2)^2
    if (!(q > series_limit_)) return std::exp(series_log_ratio(q) - reference_);
    const double t = std::sqrt(2.0 * s);
    const double r = kappa_ * t;
    // The large parts of the two arguments' logarithms, kappa t and 2 kappa
    // (or their Debye forms), enter as one difference formed from g - 1,
    // which is exact near g = 1, so that a large kappa loses nothing to
    // cancellation.
    if (large_ == method::hankel) {
        const double linear = 2.0 * kappa_ * (g - 1.0) / (t + 2.0);
        const double sums = hankel_sum(r) * reference_rest_;
        // (t / 2)^-(nu + 1/2); on the circle a square root
        if (nu_ == 0.0) return std::exp(linear) * std::sqrt(2.0 / t) * sums;
        return std::exp(linear - (nu_ + 0.5) * std::log(0.5 * t)) * sums;
    }
    const double a = std::sqrt(nu_ * nu_ + r * r);
    const double b = std::sqrt(nu_ * nu_ + 4.0 * kappa_ * kappa_);
    const double linear = 2.0 * kappa_ * kappa_ * (g - 1.0) / (a + b);
    return std::exp(linear + (debye_rest(r) - reference_rest_));
}

}  // namespace velmora
