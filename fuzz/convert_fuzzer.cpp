// The whole one-source path: the input becomes a source file, ConvertSource
// probes, decodes, matches, optionally crops and writes it, and the output
// must be a complete PCX file of the reported size with the working palette.
// Nothing but that output may appear in the folder, and the source must stay.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/job.h"
#include "formats/bmp/bmp.h"
#include "formats/buffer.h"
#include "formats/bytes.h"
#include "formats/diagnostics.h"
#include "formats/pcx/pcx.h"
#include "formats/png/png_reader.h"
#include "formats/stream.h"
#include "fuzz/fuzz_util.h"

namespace {

// Set once in LLVMFuzzerInitialize and reused by each run, which overwrites the same source file
// and expects the same output path.
std::string source_path;
std::string folder;
std::string expected_output;
Palette working{};

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  int c;
  while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<std::uint8_t>(c));
  std::fclose(f);
  return bytes;
}

// The output holds the picture the probe announced, cropped or whole.
void CheckOutput(const ConvertOutcome& outcome, int crop, const SourceProbe& probe) {
  FUZZ_CHECK(expected_output == outcome.output_path);
  FUZZ_CHECK(outcome.width >= 1 && outcome.width <= kMaxSide);
  FUZZ_CHECK(outcome.height >= 1 && outcome.height <= kMaxSide);
  if (crop) {
    FUZZ_CHECK(outcome.width <= probe.width && outcome.height <= probe.height);
  } else {
    FUZZ_CHECK(outcome.width == probe.width && outcome.height == probe.height);
  }

  SourceReader out;
  int system_error = 0;
  FUZZ_CHECK(OpenSource(expected_output.c_str(), &out, &system_error) == kConverted);
  const std::uint64_t length = SourceLength(out);
  PcxHeader header;
  FUZZ_CHECK(ReadPcxHeader(header, out) == 1);
  FUZZ_CHECK(IsPcxRle(header) == kPass);
  FUZZ_CHECK(header.bytes[kPcxPlanes] == 1 && header.bytes[kPcxBitsPerPixel] == 8);
  FUZZ_CHECK(PcxWidth(header) == outcome.width && PcxHeight(header) == outcome.height);
  FUZZ_CHECK(LoadLe16(&header.bytes[kPcxBytesPerLine]) == outcome.width);
  PixelBuffer pixels = DecodePcx8(header, out);
  FUZZ_CHECK(pixels.size() ==
             static_cast<std::size_t>(outcome.width) * static_cast<std::size_t>(outcome.height));
  // A written file holds its rows whole, then exactly the trailer.
  FUZZ_CHECK(SourceTell(out) + kPcxTrailerBytes == length);
  Palette trailer{};
  FUZZ_CHECK(ReadPcxPalette(trailer, out) == kPass);
  FUZZ_CHECK(trailer == working);
  if (crop && (outcome.width > 1 || outcome.height > 1)) {
    // A cropped picture touches each of its four edges with content.
    bool top = false, bottom = false, left = false, right = false;
    const std::size_t w = static_cast<std::size_t>(outcome.width);
    const std::size_t h = static_cast<std::size_t>(outcome.height);
    for (std::size_t x = 0; x < w; ++x) {
      top = top || pixels[x] != 0;
      bottom = bottom || pixels[(h - 1) * w + x] != 0;
    }
    for (std::size_t y = 0; y < h; ++y) {
      left = left || pixels[y * w] != 0;
      right = right || pixels[y * w + w - 1] != 0;
    }
    FUZZ_CHECK(top && bottom && left && right);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetDiagnosticStream(nullptr);
  const std::filesystem::path dir = ProcessTempDir();
  // The source has a folder of its own, so the scan after a run finds only what the conversion
  // left in out.
  std::filesystem::create_directories(dir / "src");
  std::filesystem::create_directories(dir / "out");
  // The name stays in.bmp whatever format the input holds. ProbeSource is handed an open stream,
  // so it has to go by the content.
  source_path = (dir / "src" / "in.bmp").string();
  folder = (dir / "out").string();
  expected_output = (dir / "out" / "in.pcx").string();
  // Grey ramp on even indices, reds on odd ones; black is index 0.
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    // The first component equals the index, so no two entries are the same and a reordered trailer
    // fails the comparison. Index 2 is (2, 2, 2) and index 3 is (3, 0, 252).
    working[3 * i] = v;
    working[3 * i + 1] = (i & 1) ? 0 : v;
    working[3 * i + 2] = (i & 1) ? static_cast<std::uint8_t>(255 - i) : v;
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  const std::vector<std::uint8_t> fixed = WithPngCrcs(input, size);
  const std::uint8_t* data = fixed.data();
  {
    std::FILE* f = std::fopen(source_path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
    FUZZ_CHECK(std::fclose(f) == 0);
  }
  int kind = kSourceNone;
  SourceProbe probe;
  {
    SourceReader reader;
    int system_error = 0;
    FUZZ_CHECK(OpenSource(source_path.c_str(), &reader, &system_error) == kConverted);
    kind = ProbeSource(reader, &probe);
  }
  FUZZ_CHECK(kind == kSourceNone || kind == kSourcePcx || kind == kSourceBmp ||
             kind == kSourcePng || kind == kSourceGif || kind == kSourceTga);

  // Pictures past a million pixels that some budget admits convert like small
  // ones, only slower; the refusals above every budget are still tried.
  if (kind != kSourceNone && probe.width > 0 && probe.height > 0) {
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(probe.width) * static_cast<std::uint64_t>(probe.height);
    if (pixels > (std::uint64_t{1} << 20) && WithinDecodeBudget(pixels, size, kPngExpansion)) {
      return 0;
    }
  }

  const int crop = static_cast<int>(size & 1);
  ConvertOutcome outcome;
  const int result = ConvertSource(source_path.c_str(), folder.c_str(), crop, working, &outcome);
  FUZZ_CHECK(result >= kConverted && result <= kSourceChanged);
  FUZZ_CHECK(DescribeConvertResult(result) != nullptr);
  if (kind == kSourceNone) FUZZ_CHECK(result == kNotSupported || result == kShorterThanHeader);
  if (result == kConverted) {
    FUZZ_CHECK(kind != kSourceNone);
    CheckOutput(outcome, crop, probe);
  } else {
    FUZZ_CHECK(result != kCannotOpen && result != kPathTooLong && result != kWriteFailed &&
               result != kNotRegularFile && result != kReadFailed && result != kSourceChanged);
  }

  // Nothing but the finished output may be left in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    FUZZ_CHECK(result == kConverted && entry.path().string() == expected_output);
  }
  // Read through a window of the file, the source converts alike.
  {
    SourceReader reader;
    int system_error = 0;
    FUZZ_CHECK(OpenSource(source_path.c_str(), &reader, &system_error, 0) == kConverted);
    ConvertedPicture picture;
    FUZZ_CHECK(ReadSource(reader, crop, working, &picture, &system_error) == result);
    if (result == kConverted) {
      const std::string window_output = std::string(ProcessTempDir()) + "/window.pcx";
      FUZZ_CHECK(WriteConverted(window_output.c_str(), picture, working, &system_error) ==
                 kConverted);
      FUZZ_CHECK(ReadAll(window_output) == ReadAll(expected_output));
      std::filesystem::remove(window_output);
    }
  }
  std::filesystem::remove(expected_output);

  const std::vector<std::uint8_t> source = ReadAll(source_path);
  FUZZ_CHECK(source.size() == size && (size == 0 || std::memcmp(source.data(), data, size) == 0));
  return 0;
}
