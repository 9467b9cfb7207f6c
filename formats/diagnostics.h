// The readers' diagnostic lines go through here, so the window can print them
// on standard output and the command line can keep or silence them.
#pragma once

#include <cstdio>

// Where this thread's diagnostics go; standard output until set. Null silences them.
std::FILE* DiagnosticStream();
void SetDiagnosticStream(std::FILE* stream);

// Prints one formatted block in a single write, so blocks from parallel workers never interleave.
void PrintDiagnostic(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
