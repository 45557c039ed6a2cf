#pragma once

namespace velmora::process {

// Ctrl+C (SIGINT) as something to wait for. Once taken over, SIGINT does
// nothing but make InterruptFd() readable, and whoever waits for a long task
// at a terminal (a waiting PLAY, an OPEN) can poll it beside the task. A
// process started with SIGINT ignored keeps ignoring it, and one that never
// takes it over ends on Ctrl+C as any program does.
void TakeOverInterrupt();
// The end of a pipe that turns readable on Ctrl+C; -1 when not taken over.
int InterruptFd();
// Forgets the Ctrl+Cs so far: one from before a wait is no part of it.
void ForgetInterrupts();

}  // namespace velmora::process
