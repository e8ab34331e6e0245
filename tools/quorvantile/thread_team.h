// A team of threads that all run one function, for the tool's work that is shared out by the
// piece (the lines of --batch, the frames of --frames): each takes the next piece until none
// is left.
#ifndef QUORVANTILE_THREAD_TEAM_H
#define QUORVANTILE_THREAD_TEAM_H

namespace quorvantile {

// Runs run(argument) on count threads, the calling one among them, and returns once every one
// has returned. Where the system starts fewer, those that started (at least the calling one)
// do the work.
void RunOnThreads(void (*run)(void* argument), void* argument, long count);

}  // namespace quorvantile

#endif
