/*
 * Gives cstdio streams 64-bit positions by choosing each platform's own tell and seek calls, with
 * fread behind the same interface.
 */
#include "formats/stream.h"

#if defined(_WIN32)
#define QV_FTELL _ftelli64
#define QV_FSEEK _fseeki64
#else
#define QV_FTELL ftello
#define QV_FSEEK fseeko
#endif

std::int64_t StreamTell(std::FILE* stream) { return static_cast<std::int64_t>(QV_FTELL(stream)); }

int StreamSeek(std::FILE* stream, std::int64_t offset, int origin) {
  return QV_FSEEK(stream, offset, origin);
}

std::int64_t StreamLength(std::FILE* stream) {
  const std::int64_t here = StreamTell(stream);
  if (here < 0) return -1;
  if (StreamSeek(stream, 0, SEEK_END) != 0) return -1;
  const std::int64_t end = StreamTell(stream);
  // Failing to get back returns -1 even though end is known, because the position must be kept.
  if (StreamSeek(stream, here, SEEK_SET) != 0) return -1;
  return end;
}

std::size_t ReadBytes(std::FILE* stream, void* destination, std::size_t count) {
  if (count == 0) return 0;
  return std::fread(destination, 1, count, stream);
}
