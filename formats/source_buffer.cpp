#include "formats/source_buffer.h"

#include <sys/stat.h>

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

}  // namespace

int ReadWholeSource(std::FILE* stream, std::uint64_t limit, SourceFile* file) {
  file->bytes.clear();
  const std::int64_t length = FileLength(stream);
  if (length < 0 || static_cast<std::uint64_t>(length) > limit) return kFail;
  // Unbuffered, so the read goes straight into the buffer; one byte more than
  // the length shows whether the file grew meanwhile.
  if (std::setvbuf(stream, nullptr, _IONBF, 0) != 0) return kFail;
  PixelBuffer data = ObtainBuffer(static_cast<std::uint64_t>(length) + 1);
  if (data.empty()) return kFail;
  const std::size_t got = std::fread(data.data(), 1, data.size(), stream);
  if (std::ferror(stream) != 0 || got == data.size()) {
    std::clearerr(stream);
    std::rewind(stream);
    return kFail;
  }
  data.resize(got);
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
