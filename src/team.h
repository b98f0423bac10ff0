// The team size: every parallel region asks team_size(), and no other code
// decides how many threads run.
#ifndef VELMORA_TEAM_H
#define VELMORA_TEAM_H

namespace velmora {

// requested < 1 (the integer NA included) means one thread; never more
// than the processors; one thread inside a forked child; and never more
// threads than `pairs` (kernel evaluations) can keep busy.
int team_size(int requested, double pairs);

// Records that this process is a forked child. The library's own fork
// handler calls it for forks after the library was loaded; the
// registration function calls it when R reports, at load, that the
// process was forked before.
void note_forked_child();

// OpenMP's number of the calling thread (0 outside a region or without
// OpenMP).
int thread_number();

}  // namespace velmora

#endif
