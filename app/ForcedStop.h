#pragma once

#include <chrono>
#include <string>

// The app's two ways out once it is asked to stop: main()'s orderly one, and the forced stop that
// ends a stop that has not ended in time (or a second signal). Only one of them writes the user
// defaults on the way out.
//
// The forced stop is what ends the app when the main thread is stuck: in a module call that never
// returns, in a save, or in a write to a full pipe that nobody reads. So it waits on nothing such
// a thread may keep: no lock but the defaults' own, tried until a deadline and never waited on; no
// console line (the console's lock is held by a thread stuck writing one); no write that can wait
// longer than a few milliseconds.

// How long the forced stop waits at least for the user defaults, once the stop's time is up:
// enough for a thread using them to let go, not for a save that is stuck.
constexpr double kForcedSaveGraceSeconds = 0.1;

// main(), on its orderly way out, before it writes the user defaults. When the forced stop has
// begun already, it writes them and ends the process: then this never returns.
void beginOrderlySave();
// main(), once it has written the user defaults (`written`: whether that worked). From then on the
// forced stop ends the process at once.
void endOrderlySave(bool written);

// Ends the process at once with exit status 1, without unwinding the threads that may be stuck and
// without the exit handlers. First the user defaults are written: defaults not made yet (the main
// thread may be stuck making them) hold no change to write; made ones are written when their locks
// come free by `deadline`, or within kForcedSaveGraceSeconds once it has passed, else (another
// thread may be stuck in a save) the process ends without them. When main() is writing them on
// its orderly way out, its save is given that time instead; when it has written them, the process
// ends at once. Then one line, "Halvane stopped at once: <why>" (and why the defaults were not
// written, when they were not), goes to standard error if it can be written without waiting,
// whoever owns it: a regular file takes it where the file's writers are at; a pipe or FIFO takes
// it whole (at most PIPE_BUF bytes, cut short with "...") when it has room for it, through a write
// that does not wait (RWF_NOWAIT); a terminal, and a pipe where the kernel refuses that, takes it
// through a non-blocking open file description of the process's own, or, where that cannot be
// opened (standard error belongs to another user), through a write that a timer signal aimed at
// this thread (SIGALRM, its handler then installed) cuts off after a few milliseconds. A pipe,
// FIFO, terminal or socket that has no room for it, or is not there at all, does not get it.
// Standard error's own open file description is never made non-blocking: other processes share
// it. Standard output is not touched.
[[noreturn]] void stopAtOnce(const std::string& why,
                             std::chrono::steady_clock::time_point deadline);
