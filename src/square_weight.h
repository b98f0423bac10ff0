// The weight of a pair in the integral of a squared kernel density.
//
// Two von Mises-Fisher kernels on S^(d-1) with concentration kappa, at x_i
// and x_j, integrate in product to C_d(kappa)^2 / C_d(kappa t), with
// t = |x_i + x_j| = sqrt(2 + 2 <x_i, x_j>). Relative to a point paired with
// itself (t = 2) that is
//
//   w(g) = [I_nu(kappa t) / t^nu] / [I_nu(2 kappa) / 2^nu],  nu = d / 2 - 1,
//
// which lies in [0, 1] and is 1 at g = 1. The weights are the terms of
// least-squares cross-validation's integral of the squared density.
//
// On S^2 the weight has a closed form in exp and expm1. Elsewhere log I_nu
// is evaluated by one of three methods, chosen once per call from
// nu and kappa, each accurate to about 1e-15 where it is used: the power
// series for small arguments, Hankel's large-argument expansion for small
// orders, Debye's uniform expansion for large orders. Every step of w(g)
// is a fixed sequence of operations on g alone, so a weight never depends
// on which pair or thread computes it.
#ifndef VELMORA_SQUARE_WEIGHT_H
#define VELMORA_SQUARE_WEIGHT_H

#include <cstddef>
#include <vector>

namespace velmora {

class square_weight {
public:
    // d >= 1 is the dimension of the space (2 on the circle), kappa >= 0.
    square_weight(int d, double kappa);

    // The weight of a pair with inner product g (NaN stays NaN).
    double operator()(double g) const;

private:
    enum class method { series, hankel, debye, half };

    double nu_, kappa_;
    method large_;                 // above the series' range
    double series_limit_;          // q = r^2 / 4 up to which the series runs
    double series_offset_;         // -nu log 2 - lgamma(nu + 1)
    std::vector<double> inverse_;  // 1 / (k (nu + k)), k = 1, 2, ...
    std::vector<double> hankel_;   // its coefficients, term j of 1 / r^j
    // Arguments from hankel_bounds_[b] on need only hankel_counts_[b] of
    // them: the terms shrink faster the larger the argument.
    std::vector<double> hankel_bounds_;
    std::vector<std::size_t> hankel_counts_;
    std::vector<double> debye_;    // sum of u_k(p) / nu^k as one polynomial in p
    double reference_;             // log_ratio(2 kappa)

    // log I_nu(r) - nu log(r), the function the weights are ratios of, by
    // the series (from q = r^2 / 4); Hankel's sum; and the part of Debye's
    // logarithm beyond its leading term.
    double series_log_ratio(double q) const;
    double hankel_sum(double r) const;
    double debye_rest(double r) const;
    // 1 / hankel_sum, debye_rest or 1 - e^(-4 kappa) at 2 kappa
    double reference_rest_;
};

}  // namespace velmora

#endif
