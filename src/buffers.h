// Working memory of the passes: rows of doubles, one per thread of a team,
// and R objects allocated so that a failure unwinds as a C++ exception.
#ifndef VELMORA_BUFFERS_H
#define VELMORA_BUFFERS_H

#include "velmora.h"
#include <cstddef>
#include <functional>
#include <vector>

namespace velmora {

// One row of `length` doubles per thread of a team, all 0.0 at the start,
// each padded to whole cache lines so that two threads never write the
// same line. 64-bit sizes.
struct thread_rows {
    std::ptrdiff_t stride;
    std::vector<double> data;
    thread_rows(int team, std::ptrdiff_t length)
        : stride((length + 7) / 8 * 8),
          data(static_cast<std::size_t>(team) * static_cast<std::size_t>(stride), 0.0) {}
    double* row(int t) { return data.data() + static_cast<std::ptrdiff_t>(t) * stride; }
    // out[i] = (entry first + i of every row, added from 0.0 in thread
    // order) * factor
    void sum_into(double* out, std::ptrdiff_t length, int team, double factor,
                  std::ptrdiff_t first = 0) const {
        for (std::ptrdiff_t i = 0; i < length; ++i) {
            double a = 0.0;
            for (int t = 0; t < team; ++t)
                a += data[static_cast<std::size_t>(t * stride + first + i)];
            out[i] = a * factor;
        }
    }
};

// Whole cache lines for n doubles: the stride of one sum's entries in a row
// that holds several sums.
inline std::ptrdiff_t padded(std::ptrdiff_t n) { return (n + 7) / 8 * 8; }

// R objects are allocated through this while C++ objects are alive: a
// failed allocation (R's error "cannot allocate vector") then unwinds as an
// exception, releasing every buffer and argument view on the way, and the
// entry point resumes R's error afterwards. Without it R's error would jump
// straight past the destructors and leak them.
template <typename Alloc>
SEXP allocate_in_r(Alloc alloc) {
    return Rcpp::unwindProtect(std::function<SEXP(void)>(alloc));
}

// An R list of two elements named `first` and `second`, both NULL yet,
// built with R's API alone, so that it can be allocated under unwind
// protection.
SEXP new_named_pair(const char* first, const char* second);

}  // namespace velmora

#endif
