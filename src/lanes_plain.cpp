// The lane microkernel without vector instructions of our own (the compiler
// may still vectorise the loop over lanes; each element rounds as a scalar).
#include "lanes.h"

namespace velmora {

namespace {

void lane_dots_plain(const double* xt, const double* const* cols, int count, std::ptrdiff_t d,
                     double* g) {
    for (int c = 0; c < count; ++c) {
        double acc[group_lanes];
        for (int q = 0; q < group_lanes; ++q) acc[q] = g[c * group_lanes + q];
        for (std::ptrdiff_t r = 0; r < d; ++r) {
            const double a = cols[c][r];
            const double* const row = xt + r * group_lanes;
#pragma omp simd
            for (int q = 0; q < group_lanes; ++q) acc[q] = acc[q] + row[q] * a;
        }
        for (int q = 0; q < group_lanes; ++q) g[c * group_lanes + q] = acc[q];
    }
}

}  // namespace

lane_microkernel lanes_plain() { return {lane_dots_plain, 1, "plain"}; }

}  // namespace velmora
