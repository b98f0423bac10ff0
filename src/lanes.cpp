// The lane inner products' driver: the microkernel chosen at load
// (choose_lanes(), which the registration function calls), and the
// passes over coordinates and columns that every microkernel shares.
#include "lanes.h"
#include "cpu.h"
#include "vector_exp.h"
#include <cstring>
#include <algorithm>

namespace velmora {

namespace {

// The widest microkernel the processor has and the settings allow
// (VELMORA_VECTOR, read once at load in cpu.cpp, can hold it to "avx2" or
// "none", so that the tests can compare every version on one machine).
lane_microkernel choose_microkernel() {
#ifdef VELMORA_X86
    if (vector_allowed(vector_isa::avx512) && lanes_avx512().fn) return lanes_avx512();
    if (vector_allowed(vector_isa::avx2) && lanes_avx2().fn) return lanes_avx2();
#endif
    return lanes_plain();
}

// Chosen by choose_lanes() at load, before any pass runs.
lane_microkernel microkernel = lanes_plain();
bool avx512_blocks = false;

}  // namespace

void choose_lanes() {
    microkernel = choose_microkernel();
    avx512_blocks =
        std::strcmp(microkernel.name, "avx512") == 0 && std::strcmp(exp_version(), "avx512") == 0;
}

void batch_dots(const double* xt, const double* const* cols, int count, std::ptrdiff_t d,
                double* g) {
    for (int i = 0; i < count * group_lanes; ++i) g[i] = 0.0;
    const int width = microkernel.columns_per_call;
    const double* part[batch_columns];
    for (std::ptrdiff_t r0 = 0; r0 < d; r0 += batch_coordinates) {
        const std::ptrdiff_t len = std::min(batch_coordinates, d - r0);
        for (int c = 0; c < count; ++c) part[c] = cols[c] + r0;
        for (int c0 = 0; c0 < count; c0 += width) {
            microkernel.fn(xt + r0 * group_lanes, part + c0, std::min(width, count - c0), len,
                           g + c0 * group_lanes);
        }
    }
}

void to_lanes(const double* first, int rows, std::ptrdiff_t d, double* xt) {
    for (std::ptrdiff_t r = 0; r < d; ++r) {
        for (int q = 0; q < group_lanes; ++q)
            xt[r * group_lanes + q] = q < rows ? first[q * d + r] : 0.0;
    }
}

const char* lanes_version() { return microkernel.name; }

// The register microkernels need the AVX-512 lanes and exp both.
kernel_block_fn kernel_block() { return avx512_blocks ? kernel_block_avx512() : nullptr; }

stream_block_fn stream_block() { return avx512_blocks ? stream_block_avx512() : nullptr; }

}  // namespace velmora
