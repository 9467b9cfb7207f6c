// Path separators on POSIX systems: '/' never occurs inside a multi-byte
// character of UTF-8 or any other ASCII-compatible encoding, so a byte search
// is exact.
#include "convert/path.h"

const char* FindLastSeparator(const char* text) { return FindLastChar(text, kPathSeparator); }
