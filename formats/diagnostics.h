// The readers' diagnostic lines go through here, so the window can print them
// on standard output and the command line can keep or silence them.
#pragma once

#include <cstdio>
#include <string>

// Where this thread's diagnostics go; standard output until set. Null silences them.
std::FILE* DiagnosticStream();
void SetDiagnosticStream(std::FILE* stream);

// Prints one formatted block in a single write, so blocks from parallel workers never interleave.
void PrintDiagnostic(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// libpng's own error and warning lines ("libpng error: ..."): on standard
// error, or, once a sink is set for this thread, appended to it so a caller
// can print them beside the source they belong to. Null restores standard error.
void SetLibraryMessageSink(std::string* sink);
void PrintLibraryMessage(const char* kind, const char* message);
