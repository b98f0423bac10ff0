// The thread policy's owner: every parallel region of the package asks
// team_size(), and no other code decides how many threads run. The facts the
// policy rests on (OpenMP, the processors, a fork before load) are read once,
// at load (init_thread_policy()), and reported to R by threading_cpp()
// (diagnostics.cpp), which R's compiled_threading() reads.
#ifndef VELMORA_TEAM_H
#define VELMORA_TEAM_H

namespace velmora {

// The threads a region whose work takes `seconds` on one thread gets, for a
// request of `requested`: requested < 1 (the integer NA included) means one
// thread; never more than the processors; one thread inside a forked child;
// never more threads than the work can keep busy; and never more than the
// operating system lets the process start (see the comment in team.cpp).
int team_size(int requested, double seconds);

// The team team_size() would give now, without starting it or recording
// anything: for the working memory a call would ask for.
int planned_team(int requested, double seconds);

// Reads the policy's facts at load (the registration function calls it):
// the processors OpenMP sees, and whether R records this process as a child
// forked before the library was loaded (its own fork handler marks the
// children forked afterwards).
void init_thread_policy();
bool in_forked_child();

// OpenMP's number of the calling thread (0 outside a region or without
// OpenMP).
int thread_number();

// Whether the build has OpenMP, and the processors it sees.
bool have_openmp();
int processor_count();

// Whether the last team that team_size() gave was cut because the system
// could not start its threads: the team it wanted and the one it gave, and
// why (wanted 0: the last team was not cut). Every team_size() call sets
// it; reading it changes nothing, so two reads give the same answer.
struct team_refusal {
    int wanted = 0;
    int granted = 0;
    const char* reason = "";
};
team_refusal last_team_refusal();

}  // namespace velmora

#endif
