// A walk over a zlib stream's deflate blocks that decodes every code but
// writes nothing, checking what zlib's inflate checks and libdeflate does not
// all check: at most 286 literal/length and 30 distance codes in a block
// header, code-length repeats that stay within the lengths and follow one,
// complete codes (zlib's exceptions kept: a single one-bit code, no distance
// codes), no literal/length symbol 286 or 287, no distance symbol 30 or 31,
// no distance reaching before the start.
#pragma once

#include <cstddef>
#include <cstdint>

// kPass when the deflate data at data (after the two-byte zlib header) passes
// every check up to its final block and produces at most out_limit bytes;
// kFail otherwise, and for anything the walk does not follow.
int CheckDeflateBlocks(const std::uint8_t* data, std::size_t size, std::uint64_t out_limit);
