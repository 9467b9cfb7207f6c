// 64-bit positions on <cstdio> streams (long is 32 bits on Windows), for the
// palette files and the outputs; sources are read through formats/source_reader.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

// Current position, or -1.
std::int64_t StreamTell(std::FILE* stream);

// fseek with a 64-bit offset; 0 on success.
int StreamSeek(std::FILE* stream, std::int64_t offset, int origin);

// Total length of the stream, leaving its position where it was; -1 when unknown.
std::int64_t StreamLength(std::FILE* stream);

// Reads up to `count` bytes; whatever lies beyond the end of the stream is left
// as the destination held it. Returns the bytes read.
std::size_t ReadBytes(std::FILE* stream, void* destination, std::size_t count);

// Closes its stream when it goes, so early returns cannot leak a file.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;
