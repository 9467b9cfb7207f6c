#include "formats/source_reader.h"

#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "formats/buffer.h"

#ifndef QUORVANE_WHOLE_SOURCE_LIMIT
#define QUORVANE_WHOLE_SOURCE_LIMIT (std::uint64_t{64} << 20)
#endif

namespace {

constexpr std::size_t kLargestWindow = std::size_t{64} << 10;
constexpr std::size_t kSmallestWindow = 256;

// The size the file system gives for the stream's file; -1 when it is no
// regular file. A stream without a descriptor (one made in memory) is asked
// for its end.
std::int64_t FileSize(std::FILE* stream) {
#if defined(_WIN32)
  const int fd = _fileno(stream);
  if (fd < 0) return StreamLength(stream);
  struct _stat64 info {};
  if (_fstat64(fd, &info) != 0) return -1;
  if ((info.st_mode & _S_IFREG) == 0) return -1;
#else
  const int fd = fileno(stream);
  if (fd < 0) return StreamLength(stream);
  struct stat info {};
  if (fstat(fd, &info) != 0) return -1;
  if (!S_ISREG(info.st_mode)) return -1;
#endif
  return static_cast<std::int64_t>(info.st_size);
}

// Reads up to count bytes of the stream's file from offset on, past the
// stream's position and buffer; the bytes read, or -1 on an error (errno set).
// Fewer than count only at the end of the file, or, once expected bytes are
// in, when a read gives fewer than it was asked for: the file ends where its
// size said, so no further read is made to find nothing.
std::int64_t ReadAt(std::FILE* stream, std::uint64_t offset, std::uint8_t* data, std::size_t count,
                    std::size_t expected = SIZE_MAX) {
  std::size_t done = 0;
#if defined(_WIN32)
  const int fd = _fileno(stream);
  if (fd >= 0) {
    if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
    while (done < count) {
      const auto ask = static_cast<unsigned>(std::min<std::size_t>(count - done, INT_MAX));
      const int got = _read(fd, data + done, ask);
      if (got < 0) return -1;
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
      if (static_cast<unsigned>(got) < ask && done >= expected) break;
    }
    return static_cast<std::int64_t>(done);
  }
#else
  const int fd = fileno(stream);
  if (fd >= 0) {
    while (done < count) {
      const ssize_t got = pread(fd, data + done, count - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return -1;
      if (got == 0) break;
      const bool short_read = static_cast<std::size_t>(got) < count - done;
      done += static_cast<std::size_t>(got);
      if (short_read && done >= expected) break;
    }
    return static_cast<std::int64_t>(done);
  }
#endif
  if (StreamSeek(stream, static_cast<std::int64_t>(offset), SEEK_SET) != 0) return -1;
  done = std::fread(data, 1, count, stream);
  if (std::ferror(stream) != 0) return -1;
  return static_cast<std::int64_t>(done);
}

int ReadFailed(SourceReader* reader) {
  reader->error = errno != 0 ? errno : EIO;
  return kReaderReadFailed;
}

// The whole file in one read of one byte more than its size, which shows
// whether it holds more. A file found shorter is taken as it is.
int ReadWhole(SourceReader* reader) {
  PixelBuffer data = ObtainUnsetBuffer(reader->length + 1);
  if (data.empty()) {
    errno = ENOMEM;
    return ReadFailed(reader);
  }
  errno = 0;
  const std::int64_t got =
      ReadAt(reader->stream, 0, data.data(), data.size(), static_cast<std::size_t>(reader->length));
  if (got < 0) return ReadFailed(reader);
  if (static_cast<std::uint64_t>(got) > reader->length) {
    reader->grown = true;
    return kReaderGrown;
  }
  data.resize(static_cast<std::size_t>(got));
  reader->length = data.size();
  reader->bytes = std::move(data);
  reader->data = reader->bytes.data();
  reader->window_at = 0;
  reader->held = reader->bytes.size();
  reader->whole = true;
  reader->deferred = false;
  return kReaderOpened;
}

// Fills the window so that it holds the position; false when nothing is there.
bool Refill(SourceReader& reader) {
  if (reader.at >= reader.length || reader.stream == nullptr || reader.error != 0) return false;
  const std::uint64_t capacity = reader.bytes.size();
  std::uint64_t start = reader.at;
  // Reading backwards, as the rows of a bottom-up BMP are: the new window
  // ends where the last one began, so each is read once.
  if (reader.held != 0 && reader.at < reader.window_at && reader.window_at - reader.at < capacity) {
    start = reader.window_at >= capacity ? reader.window_at - capacity : 0;
  }
  reader.window_at = start;
  reader.held = 0;
  errno = 0;
  const std::int64_t got = ReadAt(reader.stream, start, reader.bytes.data(), reader.bytes.size());
  if (got < 0) {
    ReadFailed(&reader);
    return false;
  }
  const std::uint64_t left = reader.length - start;
  if (static_cast<std::uint64_t>(got) > left) reader.grown = true;
  reader.held = static_cast<std::size_t>(std::min<std::uint64_t>(left, got));
  return reader.at - start < reader.held;
}

}  // namespace

std::uint64_t WholeSourceLimit() { return QUORVANE_WHOLE_SOURCE_LIMIT; }

std::size_t SourceWindowBytes() {
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(WholeSourceLimit(), kSmallestWindow, kLargestWindow));
}

namespace {

// OpenSourceReader for the file's size, as the file system gave it (below 0
// for no regular file).
int OpenWithSize(std::FILE* stream, std::int64_t size, SourceReader* reader,
                 std::uint64_t whole_limit, std::size_t window_bytes, std::uint64_t deferred_from,
                 std::size_t deferred_window) {
  reader->stream = stream;
  reader->bytes.clear();
  reader->data = nullptr;
  reader->at = 0;
  reader->window_at = 0;
  reader->held = 0;
  reader->grown = false;
  reader->error = 0;
  if (size < 0) return kReaderNoLength;
  reader->length = static_cast<std::uint64_t>(size);
  reader->whole = false;
  reader->deferred = false;
  if (reader->length <= whole_limit) {
    if (reader->length < deferred_from) return ReadWhole(reader);
    reader->deferred = true;
    window_bytes = deferred_window;
  }
  // A window is read only as far as it was filled.
  reader->bytes = ObtainUnsetBuffer(std::max<std::size_t>(window_bytes, 1));
  if (reader->bytes.empty()) {
    errno = ENOMEM;
    return ReadFailed(reader);
  }
  reader->data = reader->bytes.data();
  return kReaderOpened;
}

}  // namespace

int OpenSourceReader(std::FILE* stream, SourceReader* reader, std::uint64_t whole_limit,
                     std::size_t window_bytes, std::uint64_t deferred_from,
                     std::size_t deferred_window) {
  return OpenWithSize(stream, FileSize(stream), reader, whole_limit, window_bytes, deferred_from,
                      deferred_window);
}

int OpenSizedSourceReader(std::FILE* stream, std::int64_t size, SourceReader* reader,
                          std::uint64_t whole_limit) {
  if (size < 0) return OpenSourceReader(stream, reader, whole_limit);
  return OpenWithSize(stream, size, reader, whole_limit, SourceWindowBytes(), kDeferredWholeBytes,
                      kDeferredWindowBytes);
}

void ReaderOverBytes(const std::uint8_t* data, std::size_t size, SourceReader* reader) {
  *reader = SourceReader{};
  reader->data = data;
  reader->length = size;
  reader->held = size;
  reader->whole = true;
}

void ReaderOverBuffer(PixelBuffer bytes, SourceReader* reader) {
  *reader = SourceReader{};
  reader->bytes = std::move(bytes);
  reader->data = reader->bytes.data();
  reader->length = reader->bytes.size();
  reader->held = reader->bytes.size();
  reader->whole = true;
}

int RewindSource(SourceReader& reader) {
  reader.at = 0;
  if (reader.error != 0) return kReaderReadFailed;
  if (reader.grown) return kReaderGrown;
  if (reader.whole && reader.data == nullptr && reader.stream != nullptr) {
    return ReadWhole(&reader);
  }
  return kReaderOpened;
}

std::size_t SourceRead(SourceReader& reader, void* destination, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(destination);
  std::size_t done = 0;
  while (done < count) {
    const std::uint8_t* bytes = nullptr;
    const std::size_t there = SourceSpan(reader, &bytes);
    if (there == 0) break;
    const std::size_t n = std::min(there, count - done);
    std::memcpy(out + done, bytes, n);
    reader.at += n;
    done += n;
  }
  return done;
}

int SourceByte(SourceReader& reader) {
  const std::uint8_t* bytes = nullptr;
  if (SourceSpan(reader, &bytes) == 0) return -1;
  ++reader.at;
  return bytes[0];
}

std::size_t SourceSpan(SourceReader& reader, const std::uint8_t** bytes) {
  if (reader.at < reader.window_at || reader.at - reader.window_at >= reader.held) {
    if (reader.whole || !Refill(reader)) return 0;
  }
  const auto offset = static_cast<std::size_t>(reader.at - reader.window_at);
  *bytes = reader.data + offset;
  return reader.held - offset;
}

const std::uint8_t* SourceWholeBytes(SourceReader& reader) {
  if (reader.deferred && reader.error == 0 && !reader.grown && reader.stream != nullptr) {
    ReadWhole(&reader);
  }
  return reader.whole ? reader.data : nullptr;
}

std::size_t SourceSpanOf(SourceReader& reader, std::size_t count, const std::uint8_t** bytes) {
  const std::size_t there = SourceSpan(reader, bytes);
  if (reader.whole || there >= count || reader.at + there >= reader.length) return there;
  // Too little of it left in the window: a new one starts at the position.
  reader.held = 0;
  return SourceSpan(reader, bytes);
}

void SourceNoteGrowth(SourceReader& reader) {
  if (reader.whole || reader.grown || reader.length == 0) return;
  if (reader.held != 0 && reader.window_at + reader.bytes.size() > reader.length) return;
  reader.at = reader.length - 1;
  reader.held = 0;
  const std::uint8_t* bytes = nullptr;
  SourceSpan(reader, &bytes);
}

PixelBuffer TakeSourceBytes(SourceReader& reader) {
  if (!reader.whole || reader.bytes.empty()) return {};
  reader.data = nullptr;
  reader.held = 0;
  PixelBuffer taken = std::move(reader.bytes);
  reader.bytes = PixelBuffer{};
  return taken;
}
