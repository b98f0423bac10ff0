// The cost model: how long a pair of each pass takes on one thread. Team
// sizes (team.cpp: how many threads a call's work repays) and piece sizes
// (R/tiles.R, through pass_cost_cpp(): how many pairs a piece of about a
// second holds) both read it, so the two agree.
//
// Measured with bench/cost.R on a 15-processor x86_64 machine (AMD EPYC,
// AVX-512, the vector exp), one thread, leave-one-out passes of 12 000
// points (3 000 in 64 and 384 dimensions) on a machine others were using
// too; the figures are rounded, and only their proportions matter much.
#ifndef VELMORA_COST_H
#define VELMORA_COST_H

#include "lanes.h"
#include <cstddef>

namespace velmora {
namespace cost {

// A kernel pair on the circle or S^2: inner product, exp, two additions.
constexpr double kernel_pair = 3.6e-9;
// Each coordinate of an inner product in general dimensions (the lane
// microkernels), on top of the pair's exp.
constexpr double coordinate = 0.06e-9;
// Each further concentration of a many-concentration pass: an exp and two
// additions.
constexpr double extra_concentration = 3.2e-9;
// A pair weight of least-squares cross-validation: on S^2 a closed form in
// exp and expm1, elsewhere a Bessel function of the pair's own argument.
constexpr double square_pair_s2 = 30e-9;
constexpr double square_pair = 65e-9;
// A pair of the moments pass: the kernel pair and two more sums.
constexpr double moment_pair = 7e-9;
// The least work that repays waking one more thread of a team. Pool
// threads sleep between the calls of a bandwidth search; waking them costs
// tens of microseconds on a quiet machine and some hundred on a virtual one
// whose idle processors are descheduled (bench/team.R, 15 processors:
// n = 1000, 499 500 pairs, 1979 us on one thread, 558 us on 4, 1555 us on
// 15; n = 3000 fastest on 8 - 15).
constexpr double thread_wake = 350e-6;

inline double dimension_cost(std::ptrdiff_t d) {
    return fixed_dimension(d) ? 0.0 : coordinate * static_cast<double>(d);
}

}  // namespace cost

// Seconds of one thread per pair of a pass of `kind` ("kernel", "square",
// "moments", "score") in d dimensions with `count` concentrations.
double pair_seconds(const char* kind, std::ptrdiff_t d, int count);

}  // namespace velmora

#endif
