// A source file held in memory, read in few large reads, and a position in it
// that behaves as a file position does: it may stand past the end, where reads
// give nothing. The readers' in-memory entries take such a position, so they
// consume the bytes exactly as their stream entries do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "formats/image.h"

// Sources up to this size are read into memory; larger ones are read from
// their stream.
constexpr std::uint64_t kMaxBufferedSource = std::uint64_t{64} << 20;

struct SourceBytes {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint64_t at = 0;  // the position; may exceed size
};

// A whole file's bytes, in a buffer a reader may take over and convert in place.
struct SourceFile {
  PixelBuffer bytes;
};

// Reads the whole file of the stream into *file: its length asked once, then
// one read from its start of one byte more than that length. The stream is
// left as it was on success; kFail, with the stream back at its start, when
// the file is longer than limit, its length is unknown, it grew, or the read
// fails; the stream then reads on as a stream.
int ReadWholeSource(std::FILE* stream, std::uint64_t limit, SourceFile* file);

// Copies up to count bytes from the position on and moves it past them, as
// fread does: bytes beyond the end are left as destination held them. Returns
// the bytes copied.
std::size_t SourceRead(SourceBytes& source, void* destination, std::size_t count);

// Bytes from the position to the end; 0 past it.
inline std::uint64_t SourceRemaining(const SourceBytes& source) {
  return source.at < source.size ? source.size - source.at : 0;
}
