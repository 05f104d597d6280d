// How long the process had run when main began: the kernel's exec, the
// dynamic loader's mapping and relocation, and the initialisers, for the
// start phase of a report.
#pragma once

namespace cli {

// Called first thing in main.
void note_main_entered();

// The process's CPU time when main began, in seconds.  Before main nothing
// waits (no input is read, no lock is contended), so on an otherwise idle
// core this is the wall time from exec to main; it also holds the few
// instructions the parent ran in the forked process before its exec.
double seconds_before_main();

// Wall time since note_main_entered().
double seconds_since_main_entered();

}  // namespace cli
