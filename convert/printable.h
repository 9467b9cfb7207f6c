// Names as they are printed: one line each, never a terminal command.
#pragma once

#include <string>

// text with its control characters escaped: \n, \r, \t, \\x1b and the like
// (and, on POSIX systems, the UTF-8 forms of U+0080 to U+009F as \u0080...).
std::string Printable(const std::string& text);
