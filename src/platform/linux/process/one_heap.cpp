/*
 * Limits glibc's malloc to one arena; arenas that already exist remain.
 */
#include "process/one_heap.h"

#include <malloc.h>

namespace velmora::process {

void UseOneHeap() { mallopt(M_ARENA_MAX, 1); }

}  // namespace velmora::process
