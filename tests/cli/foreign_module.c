/* A stand-in for a module built for another machine (compiled for AArch64
   by tests/cli/CMakeLists.txt): an ELF shared object with a function and a
   counter in its dynamic symbol table, nothing more. */
long __fuel_remaining = 10000;
long entry_point(long challenge) { return challenge + __fuel_remaining; }
