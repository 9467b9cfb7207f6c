// quorvane-floor FILE...: what any exact converter must do at least, timed by
// bench/compare beside the converters. Every file is read whole (one open,
// one pread of its size, one close); for a PNG, its IDAT data is gathered
// and inflated by libdeflate in one call into exactly the filtered size the
// header gives. No colour work, no output. Prints the files and bytes seen,
// so that nothing is left out by the compiler; exits 1 when a PNG does not
// inflate to its size.
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

bool ReadWhole(const char* path, std::vector<std::uint8_t>* bytes) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (ok) {
    bytes->resize(static_cast<std::size_t>(st.st_size));
    ok = pread(fd, bytes->data(), bytes->size(), 0) == static_cast<ssize_t>(bytes->size());
  }
  close(fd);
  return ok;
}

// Bytes of the filtered rows: a filter byte before each row, every Adam7 pass
// on its own for an interlaced picture.
std::uint64_t FilteredBytes(std::uint32_t width, std::uint32_t height, int depth, int colour,
                            bool interlaced) {
  const int channels = colour == 2 ? 3 : colour == 6 ? 4 : colour == 4 ? 2 : 1;
  const std::uint64_t bits = std::uint64_t(channels) * depth;
  auto rows = [&](std::uint64_t w, std::uint64_t h) {
    return w == 0 || h == 0 ? 0 : h * (1 + (w * bits + 7) / 8);
  };
  if (!interlaced) return rows(width, height);
  static const int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::uint64_t total = 0;
  for (const auto& p : kPass) {
    const std::uint64_t w = width > std::uint32_t(p[0]) ? (width - p[0] + p[2] - 1) / p[2] : 0;
    const std::uint64_t h = height > std::uint32_t(p[1]) ? (height - p[1] + p[3] - 1) / p[3] : 0;
    total += rows(w, h);
  }
  return total;
}

// False when the PNG's image data does not inflate to its filtered size.
bool InflatePng(const std::vector<std::uint8_t>& file, libdeflate_decompressor* inflater,
                std::vector<std::uint8_t>* idat, std::vector<std::uint8_t>* rows) {
  std::size_t at = 8;
  std::uint64_t filtered = 0;
  idat->clear();
  const std::uint8_t* single = nullptr;
  std::size_t single_bytes = 0;
  int chunks = 0;
  while (at + 12 <= file.size()) {
    const std::uint32_t length = Be32(&file[at]);
    const std::uint8_t* type = &file[at + 4];
    if (length > file.size() - at - 12) return false;
    if (std::memcmp(type, "IHDR", 4) == 0 && length >= 13) {
      const std::uint8_t* h = type + 4;
      filtered = FilteredBytes(Be32(h), Be32(h + 4), h[8], h[9], h[12] == 1);
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      // One chunk is inflated where it lies; more are gathered first.
      if (chunks++ == 0) {
        single = type + 4;
        single_bytes = length;
      } else {
        if (chunks == 2) idat->assign(single, single + single_bytes);
        idat->insert(idat->end(), type + 4, type + 4 + length);
      }
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      break;
    }
    at += 12 + std::size_t{length};
  }
  if (chunks == 0 || filtered == 0) return false;
  const std::uint8_t* in = chunks == 1 ? single : idat->data();
  const std::size_t in_bytes = chunks == 1 ? single_bytes : idat->size();
  rows->resize(filtered);
  return libdeflate_zlib_decompress(inflater, in, in_bytes, rows->data(), rows->size(), nullptr) ==
         LIBDEFLATE_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  std::vector<std::uint8_t> file;
  std::vector<std::uint8_t> idat;
  std::vector<std::uint8_t> rows;
  std::uint64_t bytes = 0;
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    if (!ReadWhole(argv[i], &file)) {
      std::fprintf(stderr, "quorvane-floor: cannot read %s\n", argv[i]);
      failed = 1;
      continue;
    }
    bytes += file.size();
    static const std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (file.size() >= 8 && std::memcmp(file.data(), kSignature, 8) == 0) {
      if (!InflatePng(file, inflater.get(), &idat, &rows)) {
        std::fprintf(stderr, "quorvane-floor: %s does not inflate to its size\n", argv[i]);
        failed = 1;
        continue;
      }
      bytes += rows.size() + rows[rows.size() / 2];
    }
  }
  std::printf("%d files, %llu bytes\n", argc - 1, static_cast<unsigned long long>(bytes));
  return failed;
}
