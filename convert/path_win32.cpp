// Path separators on Windows: the backslash. Paths are in the ANSI code page,
// where a double-byte character's trail byte may be 0x5C (in code page 932
// "表" is 0x95 0x5C), so the search walks whole characters.
#include <windows.h>

#include "convert/path.h"

const char* FindLastSeparator(const char* text) {
  const char* found = text;
  const char* p = text;
  while (*p != '\0') {
    if (*p == kPathSeparator) found = p;
    // A lead byte right before the terminator has no trail to skip.
    if (IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(*p)) && p[1] != '\0') {
      p += 2;
    } else {
      ++p;
    }
  }
  return found;
}
