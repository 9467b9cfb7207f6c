// Paths of sources and outputs: 260-byte buffers, the separator, the output
// name derived from a source's file name.
#pragma once

#include <cstddef>

#include "convert/output_format.h"

// Paths live in 260-byte buffers: at most 259 bytes and the terminating zero.
constexpr std::size_t kPathBufferSize = 260;
constexpr std::size_t kMaxPathBytes = kPathBufferSize - 1;

#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// The last byte of text equal to character, byte by byte; the start of text
// when there is none.
const char* FindLastChar(const char* text, char character);

// The last path separator of text, or its start when there is none. On
// Windows the search steps over double-byte characters of the ANSI code page,
// so a trail byte 0x5C is no separator.
const char* FindLastSeparator(const char* text);

// Cuts the file name (what follows the last separator) at its last dot, if it
// has one, and appends extension (".pcx"). kFail, path unchanged, when the
// result would not fit 259 bytes. path is a 260-byte buffer.
int ReplaceExtension(char* path, const char* extension);

// Output path: the folder text, then the source path from its last separator
// on, with the extension replaced by that of the output kind. kFail when it
// would not fit 259 bytes.
int BuildOutputPath(const char* folder, const char* source, char* output, int kind = kOutputPcx);
