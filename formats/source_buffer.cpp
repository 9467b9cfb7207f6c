#include "formats/source_buffer.h"

#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

#include "formats/buffer.h"

namespace {

// The length the file system gives for the stream's file; -1 when it has none.
std::int64_t FileLength(std::FILE* stream) {
#if defined(_WIN32)
  struct _stat64 info {};
  if (_fstat64(_fileno(stream), &info) != 0) return -1;
  if ((info.st_mode & _S_IFREG) == 0) return -1;
#else
  struct stat info {};
  if (fstat(fileno(stream), &info) != 0) return -1;
  if (!S_ISREG(info.st_mode)) return -1;
#endif
  return static_cast<std::int64_t>(info.st_size);
}

// Reads up to count bytes from the start of the stream's file, through its
// descriptor; the bytes read, or -1 on an error. A short read of a regular
// file is its end.
std::int64_t ReadFromStart(std::FILE* stream, std::uint8_t* data, std::size_t count) {
#if defined(_WIN32)
  const int fd = _fileno(stream);
  if (_lseeki64(fd, 0, SEEK_SET) != 0) return -1;
  const int got = _read(fd, data, static_cast<unsigned>(count));
  return got < 0 ? -1 : got;
#else
  for (;;) {
    const ssize_t got = pread(fileno(stream), data, count, 0);
    if (got < 0 && errno == EINTR) continue;
    return got < 0 ? -1 : static_cast<std::int64_t>(got);
  }
#endif
}

}  // namespace

int ReadWholeSource(std::FILE* stream, std::uint64_t limit, SourceFile* file) {
  file->bytes.clear();
  const std::int64_t length = FileLength(stream);
  if (length < 0 || static_cast<std::uint64_t>(length) > limit) return kFail;
  // One read of the file from its start, past the stream's buffer: one byte
  // more than the length shows whether the file grew meanwhile.
  PixelBuffer data = ObtainUnsetBuffer(static_cast<std::uint64_t>(length) + 1);
  if (data.empty()) return kFail;
  const std::int64_t got = ReadFromStart(stream, data.data(), data.size());
  if (got < 0 || static_cast<std::uint64_t>(got) == data.size()) {
    std::rewind(stream);
    return kFail;
  }
  data.resize(static_cast<std::size_t>(got));
  file->bytes = std::move(data);
  return kPass;
}

std::size_t SourceRead(SourceBytes& source, void* destination, std::size_t count) {
  const std::uint64_t left = SourceRemaining(source);
  const std::size_t n = count < left ? count : static_cast<std::size_t>(left);
  if (n != 0) std::memcpy(destination, source.data + source.at, n);
  source.at += n;
  return n;
}
