// The team size: every parallel region of the package asks team_size(), and
// no other code decides how many threads run.
#ifndef VELMORA_TEAM_H
#define VELMORA_TEAM_H

namespace velmora {

// The threads a region whose work takes `seconds` on one thread gets, for a
// request of `requested`: requested < 1 (the integer NA included) means one
// thread; never more than the processors; one thread inside a forked child;
// never more threads than the work can keep busy; and never more than the
// operating system lets the process start (see the comment in team.cpp).
int team_size(int requested, double seconds);

// The most threads any region of a call with this request can get (for
// sizing per-thread buffers before the regions' own team_size()).
int largest_team(int requested);

// Records that this process is a forked child. The library's own fork
// handler calls it for forks after the library was loaded; the
// registration function calls it when R reports, at load, that the
// process was forked before.
void note_forked_child();
bool in_forked_child();

// OpenMP's number of the calling thread (0 outside a region or without
// OpenMP).
int thread_number();

// Whether the build has OpenMP, and the processors it sees.
bool have_openmp();
int processor_count();

// The last time team_size() gave fewer threads than the work and the
// processors allowed because the system could not start them: the team it
// wanted and the one it gave, and why. Reading it clears it.
struct team_refusal {
    int wanted = 0;
    int granted = 0;
    const char* reason = "";
};
team_refusal take_team_refusal();

}  // namespace velmora

#endif
