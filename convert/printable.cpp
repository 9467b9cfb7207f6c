/*
 * Copies a name byte by byte, putting escapes in place of control characters; a backslash already
 * in the text passes unchanged, so the result cannot always be turned back.
 */
#include "convert/printable.h"

#include <cstdio>

std::string Printable(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where char is signed, bytes from 0x80 up would be negative and pass for
    // controls below 0x20.
    const auto c = static_cast<unsigned char>(text[i]);
    char escaped[8] = {};
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
#if !defined(_WIN32)
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // The C1 controls, which some terminals obey as commands.
      std::snprintf(escaped, sizeof escaped, "\\u%04x",
                    static_cast<unsigned>(static_cast<unsigned char>(text[i + 1])));
      shown += escaped;
      ++i;
#endif
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}
