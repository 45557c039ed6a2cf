#pragma once

namespace velmora::process {

// Every thread allocates from the one heap. The C library would give each
// thread that allocates a heap of its own, against contention that a player
// with a handful of mostly idle threads never meets, and every extra heap
// keeps pages of its own in memory.
void UseOneHeap();

}  // namespace velmora::process
