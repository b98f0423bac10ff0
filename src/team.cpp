// The team-size owner and the fork handling.

#include "team.h"
#include <algorithm>

#ifdef _OPENMP
#include <omp.h>
#endif
#ifndef _WIN32
#include <pthread.h>
#endif

namespace velmora {

namespace {

// GNU OpenMP's thread pool does not survive fork(): a forked child whose
// parent has run a multi-threaded region (ours or any other library's)
// waits forever in its first multi-threaded region for pool threads that
// do not exist in it. Two records cover the two load orders:
// - loaded before the fork: the handler below, registered when the
//   library is loaded, marks every child forked afterwards, by whatever
//   means;
// - loaded inside the child (mclapply(..., function(i) library(Velmora)),
//   future's multicore plan): the handler came too late, but R itself
//   records that parallel::mcfork() made this process, and the
//   registration function reads that record at load (init.cpp).
volatile bool in_forked_child = false;

#ifndef _WIN32
void mark_forked_child() { in_forked_child = true; }
struct fork_handler {
    fork_handler() { pthread_atfork(nullptr, nullptr, &mark_forked_child); }
} const fork_handler_at_load;
#endif

int processor_count() {
#ifdef _OPENMP
    return std::max(omp_get_num_procs(), 1);
#else
    return 1;
#endif
}

}  // namespace

void note_forked_child() { in_forked_child = true; }

// Kernel evaluations (pairs of S^2 points) a thread must have before
// waking it pays. Waking a team whose pool threads have gone to sleep, as
// they do between the calls of a bandwidth search, costs tens of
// microseconds on a quiet machine and some hundred on a virtual one whose
// idle processors are descheduled; with the vector exp a pair takes about
// 3.5 ns, so 1e5 pairs (350 us) is the least work that repays a thread
// (bench/team.R, 15 processors: n = 1000, 499 500 pairs, 1979 us on one
// thread, 558 us on 4, 1555 us on 15; n = 3000 fastest on 8 - 15).
constexpr double pairs_per_thread = 1e5;

// The team never exceeds the processors, so a typo such as threads = 1e6
// cannot ask the runtime for a million threads (which kills R) nor size a
// per-thread buffer by it; and it never exceeds what the work can use, so
// that no call with many threads runs slower than with one.
int team_size(int requested, double pairs) {
    if (requested < 1 || in_forked_child) return 1;
    const int team = std::min(requested, processor_count());
    const double busy = pairs / pairs_per_thread;
    return busy >= team ? team : std::max(1, static_cast<int>(busy));
}

int thread_number() {
#ifdef _OPENMP
    return omp_get_thread_num();
#else
    return 0;
#endif
}

}  // namespace velmora
