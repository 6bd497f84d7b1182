// Interrupts of a pack (Ctrl-C, SIGTERM, SIGHUP, the console's control
// events): the first one raises a flag that the long loops poll, so that
// pack can remove what it made and report "interrupted"; a second one ends
// the process at once (after removing the file named with
// removeOnInterrupt). A pack never leaves a finished-looking file either way.
#pragma once

#include <cstdint>

namespace tool {

const int kExitInterrupted = 130;   // as a shell reports a process ended by Ctrl-C

void watchInterrupts(bool on);
// 1 once an interrupt came while watched.
int interruptRequested();

} // namespace tool
