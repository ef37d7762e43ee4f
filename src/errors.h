// Errors and warnings raised from the C++ core, and the console flush: the
// bottom of the core, callable from every file.
#ifndef TULM_ERRORS_H
#define TULM_ERRORS_H

#include <string>

// Raise the module's error (an R error once it crosses the module boundary).
[[noreturn]] void throw_error(const char* message);
[[noreturn]] void throw_error(const std::string& message);
// R warning that is safe to raise from C++ (options(warn = 2) unwinds cleanly).
void tulm_warning(const char* message);
// Call R's flush.console().
void tulm_flush_console();

#endif
