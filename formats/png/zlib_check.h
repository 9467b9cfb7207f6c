// A check of a zlib stream's deflate blocks for what zlib's inflate refuses
// and libdeflate does not all refuse: at most 286 literal/length and 30
// distance codes in a block header, code-length repeats that stay within the
// lengths and follow one, complete codes (zlib's exceptions kept: a single
// one-bit code, no distance codes), no literal/length symbol 286 or 287, no
// distance symbol 30 or 31, no unused codeword of an incomplete code.
//
// It reads every block header; it walks a block's symbols where they may hold
// one of those, and where it must find the block's end to reach the next
// header. What both refuse alike (distances before the start, output past the
// end, a bad check value) is left to libdeflate's own result.
#pragma once

#include <cstddef>
#include <cstdint>

// kPass when the deflate data at data (after the two-byte zlib header), which
// libdeflate has inflated without error into at most out_limit bytes, holds
// nothing zlib refuses; kFail otherwise, and for anything the check does not
// follow. It counts no output: libdeflate's success has settled the size.
int CheckDeflateBlocks(const std::uint8_t* data, std::size_t size, std::uint64_t out_limit);
