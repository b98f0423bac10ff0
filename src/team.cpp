// The thread policy's owner: the team sizes, the fork handling, the facts
// read at load and the check that the threads of a team can be started.

#include "team.h"
#include "cost.h"
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#ifdef _OPENMP
#include <omp.h>
#endif
#ifndef _WIN32
#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#ifdef __linux__
#include <sys/sysinfo.h>
#endif
#include <unistd.h>
#endif

#define R_NO_REMAP
#include <Rinternals.h>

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
volatile bool forked_child = false;

#ifndef _WIN32
void mark_forked_child() { forked_child = true; }
struct fork_handler {
    fork_handler() { pthread_atfork(nullptr, nullptr, &mark_forked_child); }
} const fork_handler_at_load;
#endif

team_refusal last_refusal;

// The processors OpenMP sees, read at load (0 before).
int processors_at_load = 0;

// Threads of GNU OpenMP's pool for this (the main) thread: after a region of
// T > 1 threads the pool keeps T - 1 of them, and a later larger region
// creates only the difference (a region of one thread leaves it alone).
int pool_threads = 0;

#ifndef _WIN32
// The stack a thread of GNU OpenMP's pool gets, read as libgomp (gcc 12)
// reads it at start-up. Watched here with a small program that printed a
// worker's stack (pthread_getattr_np) and libgomp's warnings for many values:
// - OMP_STACKSIZE, or when that is unset or invalid GOMP_STACKSIZE, else
//   the system's default for new threads (glibc's, from ulimit -s);
// - a value is optional blanks, a decimal integer as strtoul() reads it
//   (a sign is taken: "-1" wraps around), optional blanks, at most one unit
//   B, K, M or G in either case (kilobytes without one: "100" is 100 KiB),
//   optional blanks, and nothing else; "", "1T", "1KB", "1.5M", "1e3" and
//   "0x10" are invalid ("Invalid value for environment variable ...") and
//   the next source is read; so is a size that overflows an unsigned long;
// - a valid size the system refuses for a thread (below PTHREAD_STACK_MIN:
//   "0", "1", "4", "1B") gets a warning ("Stack size less than minimum of
//   16k") and the default stack, without a look at GOMP_STACKSIZE;
// - a valid huge size ("100000G", "-1B") is used as it is, and libgomp
//   ends the process when it cannot map such a stack.
bool libgomp_stack_size(const char* text, unsigned long* bytes) {
    if (!text) return false;
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    if (*text == '\0') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text) return false;
    while (std::isspace(static_cast<unsigned char>(*end))) ++end;
    unsigned shift = 10;
    if (*end != '\0') {
        switch (std::tolower(static_cast<unsigned char>(*end))) {
        case 'b': shift = 0; break;
        case 'k': shift = 10; break;
        case 'm': shift = 20; break;
        case 'g': shift = 30; break;
        default: return false;
        }
        ++end;
        while (std::isspace(static_cast<unsigned char>(*end))) ++end;
        if (*end != '\0') return false;
    }
    if (((value << shift) >> shift) != value) return false;
    *bytes = value << shift;
    return true;
}

std::size_t thread_stack_bytes() {
    pthread_attr_t attr;
    std::size_t size = 8u << 20;
    if (pthread_attr_init(&attr) != 0) return size;
    pthread_attr_getstacksize(&attr, &size);
    unsigned long wanted = 0;
    if (libgomp_stack_size(std::getenv("OMP_STACKSIZE"), &wanted) ||
        libgomp_stack_size(std::getenv("GOMP_STACKSIZE"), &wanted)) {
        // the size the system refuses leaves the default, as in libgomp
        if (pthread_attr_setstacksize(&attr, wanted) == 0) size = wanted;
    }
    pthread_attr_destroy(&attr);
    return size;
}

// The threads this process has now (Linux), or -1 when unknown.
int threads_now() {
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

// Bytes of address space this process maps now (Linux), or -1.
double mapped_bytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1.0;
    unsigned long pages = 0;
    const int read = std::fscanf(f, "%lu", &pages);
    std::fclose(f);
    if (read != 1) return -1.0;
    return static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// The memory and swap of the machine together (Linux), or -1.
double machine_memory() {
#ifdef __linux__
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return -1.0;
    return (static_cast<double>(info.totalram) + static_cast<double>(info.totalswap)) *
           static_cast<double>(info.mem_unit);
#else
    return -1.0;
#endif
}
#endif

// Address space a new thread maps beside its stack: glibc's guard page and
// thread control block, and libgomp's per-thread state, with room to spare
// (watched at under 100 KiB per thread with /proc/self/maps).
constexpr double thread_overhead_bytes = 256.0 * 1024.0;
// Address space left free under a limit for what the call itself and R
// allocate while the team runs (the pass's buffers are already mapped by
// then; the rest is small), so that a team that fits does not leave R
// unable to allocate its result.
constexpr double spare_address_space = 8.0 * 1024.0 * 1024.0;

// Whether R records this process as a child forked by parallel::mcfork()
// (mclapply, mcparallel, future's multicore plan): parallel:::isChild(),
// evaluated so that any error in it is caught and read as "no".
bool r_reports_forked_child() {
    SEXP fun = PROTECT(Rf_lang3(Rf_install(":::"), Rf_install("parallel"), Rf_install("isChild")));
    SEXP call = PROTECT(Rf_lang1(fun));
    int failed = 0;
    SEXP value = R_tryEvalSilent(call, R_BaseEnv, &failed);
    const bool child = !failed && Rf_isLogical(value) && Rf_length(value) == 1 &&
                       LOGICAL(value)[0] == TRUE;
    UNPROTECT(2);
    return child;
}

// How many threads of a team of `team` the system lets the process start.
// GNU OpenMP ends the whole process ("Thread creation failed") when it
// cannot create a thread of a team, so a user under an address-space limit
// (ulimit -v on a batch system) would lose the R session. Each new thread
// maps a stack; where the address space is limited, the team is cut to the
// threads whose stacks fit (with room to spare), and the refusal is recorded
// in `why` for the R functions to warn about. A stack larger than the machine's
// memory and swap together (OMP_STACKSIZE=100000G, or "-1B", which wraps
// around) cannot be mapped with or without a limit: Linux refuses such a
// mapping in its default and its strict overcommit modes, so no new thread
// is asked for.
int startable_team(int team, team_refusal* why) {
#ifndef _WIN32
    if (team <= 1) return team;
    const double stack = static_cast<double>(thread_stack_bytes());
    const double memory = machine_memory();
    const bool stack_too_large = memory > 0 && stack > memory;
    rlimit limit{};
    const bool limited = getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
    if (!stack_too_large && !limited) return team;
    int pool = pool_threads;
    const int now = threads_now();
    // other code may have shrunk the pool (its regions share it)
    if (now >= 1) pool = std::min(pool, now - 1);
    const int wanted_new = team - 1 - pool;
    if (wanted_new <= 0) return team;
    if (stack_too_large) {
        *why = {team, 1 + pool,
                        "the thread stack that OMP_STACKSIZE (or GOMP_STACKSIZE) asks for is "
                        "larger than the memory of the machine"};
        return 1 + pool;
    }
    const double used = mapped_bytes();
    if (used < 0) return team;
    const double per_thread = stack + thread_overhead_bytes;
    const double room = static_cast<double>(limit.rlim_cur) - used - spare_address_space;
    const int fits = room > 0 ? static_cast<int>(room / per_thread) : 0;
    if (fits >= wanted_new) return team;
    const int granted = 1 + pool + std::max(fits, 0);
    *why = {team, granted, "the address-space limit (ulimit -v) leaves no room for their stacks"};
    return granted;
#else
    return team;
#endif
}

}  // namespace

void init_thread_policy() {
#ifdef _OPENMP
    processors_at_load = std::max(omp_get_num_procs(), 1);
#else
    processors_at_load = 1;
#endif
    // A library first loaded inside a forked child never saw the fork, so
    // its fork handler could not mark it; R's own record can.
    if (r_reports_forked_child()) forked_child = true;
}

bool in_forked_child() { return forked_child; }

bool have_openmp() {
#ifdef _OPENMP
    return true;
#else
    return false;
#endif
}

int processor_count() {
    if (processors_at_load > 0) return processors_at_load;
#ifdef _OPENMP
    return std::max(omp_get_num_procs(), 1);
#else
    return 1;
#endif
}

namespace {
// The team never exceeds the processors, so a typo such as threads = 1e6
// cannot ask the runtime for a million threads (which kills R) nor size a
// per-thread buffer by it; it never exceeds what the work can use, so that
// no call with many threads runs slower than with one (cost.h: the least
// work that repays a thread); and it never exceeds what the system lets the
// process start. `why` receives the refusal when the system could not
// start all of it (nothing otherwise).
int plan_team(int requested, double seconds, team_refusal* why) {
    *why = team_refusal{};
    if (requested < 1 || forked_child || !have_openmp()) return 1;
    int team = std::min(requested, processor_count());
    const double busy = seconds / cost::thread_wake;
    if (busy < team) team = std::max(1, static_cast<int>(busy));
    return startable_team(team, why);
}
}  // namespace

int team_size(int requested, double seconds) {
    const int team = plan_team(requested, seconds, &last_refusal);
    if (team > 1) pool_threads = team - 1;
    return team;
}

int planned_team(int requested, double seconds) {
    team_refusal ignored;
    return plan_team(requested, seconds, &ignored);
}

team_refusal last_team_refusal() { return last_refusal; }

int thread_number() {
#ifdef _OPENMP
    return omp_get_thread_num();
#else
    return 0;
#endif
}

}  // namespace velmora
