#pragma once

#include <functional>

namespace velmora::process {

// Runs `task` on one of the threads kept for calls into libraries that start
// threads of their own or may take long (opening a file, reaching a sound
// server). They take no signals, and pass that on to the threads the
// libraries start, so that the caller's thread, which waits, still takes
// them all. They live as long as the process, so what a library keeps for
// each thread that calls it lives as long as the library. A task
// never waits for another: when every kept thread is busy, one more starts.
// `then` runs on the same thread once it counts as free again: a caller that
// learns there that the task is done and hands the next task over at once
// finds a thread free for it, rather than starting another.
void RunOnLibraryThread(std::function<void()> task, std::function<void()> then);

}  // namespace velmora::process
