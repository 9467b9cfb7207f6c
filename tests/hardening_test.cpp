// Hostile input through the whole conversion: crafted size fields and chunk
// lengths, run-length data that ends early, files cut at every header
// boundary, and an ACT file of 4 GiB. Each must end in a clean refusal or a
// well-defined picture, and no single allocation may exceed what the file
// could encode.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "convert/job.h"
#include "convert/palette.h"
#include "formats/buffer.h"
#include "formats/bytes.h"
#include "formats/diagnostics.h"
#include "formats/pcx/pcx.h"
#include "testing/crafted_files.h"
#include "testing/fixtures.h"
#include "testing/test_util.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVANE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUORVANE_ASAN 1
#endif

void PrintTo(const CraftedFile& file, std::ostream* os) { *os << file.name; }

namespace {
std::atomic<std::size_t> largest_allocation{0};
}  // namespace

#if defined(QUORVANE_ASAN)
// ASan keeps its own allocator: refuse what is absurd instead of touching it.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=2048";
}
#else
#if defined(__GNUC__) && !defined(__clang__)
// The replacements below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Every allocation through new is measured, so a decoder that asks for a
// picture its file cannot hold is caught even when the allocation succeeds.
namespace {
void* Allocate(std::size_t size) {
  std::size_t seen = largest_allocation.load();
  while (size > seen && !largest_allocation.compare_exchange_weak(seen, size)) {
  }
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new(std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif

namespace {

namespace fs = std::filesystem;

// The most one allocation may take for a file of `size` bytes: twice the
// decode budget of the most expansive encoding (zlib), which covers the
// decoded picture and a four-channel copy of it.
std::uint64_t AllocationBound(std::size_t size) {
  return 2 * (kDecodeSlackBytes + kPngExpansion * static_cast<std::uint64_t>(size));
}

struct Converted {
  int result = -1;
  ConvertOutcome outcome;
  Bytes output;                        // the written file, when converted
  Bytes pixels;                        // its decoded indices
  std::size_t largest = 0;             // the largest allocation made on the way
  std::vector<std::string> leftovers;  // anything else in the output folder
};

// Converts `bytes` as the file `name` into a fresh folder, against GreyRamp().
Converted ConvertBytes(const std::string& name, const Bytes& bytes, int crop = 0) {
  ScopedTempDir dir;
  const fs::path source = dir.path() / name;
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);
  WriteFileBytes(source.string(), bytes);
  Converted c;
  largest_allocation = 0;
  c.result =
      ConvertSource(source.string().c_str(), out.string().c_str(), crop, GreyRamp(), &c.outcome);
  c.largest = largest_allocation.load();
  for (const auto& entry : fs::directory_iterator(out)) {
    if (c.result == kConverted && entry.path() == fs::path(c.outcome.output_path)) continue;
    c.leftovers.push_back(entry.path().filename().string());
  }
  if (c.result == kConverted) {
    c.output = ReadFileBytes(c.outcome.output_path);
    SourceReader f = ReaderFromBytes(c.output);
    PcxHeader header;
    if (ReadPcxHeader(header, f) == 1) c.pixels = DecodePcx8(header, f);
  }
  EXPECT_EQ(ReadFileBytes(source.string()), bytes) << name << ": the source changed";
  return c;
}

class HardeningEnvironment : public testing::Environment {
 public:
  void SetUp() override { SetDiagnosticStream(nullptr); }
};
const testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new HardeningEnvironment);

class CraftedTest : public testing::TestWithParam<CraftedFile> {};

std::string CaseName(const testing::TestParamInfo<CraftedFile>& info) {
  std::string name = info.param.name.substr(info.param.name.find('-') + 1);
  name = name.substr(0, name.rfind('.'));
  std::replace_if(
      name.begin(), name.end(),
      [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
  return name;
}

TEST_P(CraftedTest, RefusesCleanlyOrGivesTheDefinedPicture) {
  const CraftedFile& file = GetParam();
  const Converted c = ConvertBytes(file.name, file.bytes);
  EXPECT_TRUE(c.leftovers.empty()) << "left in the output folder: " << c.leftovers.front();
  EXPECT_LE(c.largest, AllocationBound(file.bytes.size()))
      << "one allocation of " << c.largest << " bytes for a file of " << file.bytes.size();
  switch (file.expect) {
    case CraftedExpect::kRefuse:
      EXPECT_NE(c.result, kConverted)
          << "converted as " << c.outcome.width << "x" << c.outcome.height;
      break;
    case CraftedExpect::kConvert:
      ASSERT_EQ(c.result, kConverted) << DescribeConvertResult(c.result);
      break;
    case CraftedExpect::kEither:
      break;
  }
  if (c.result != kConverted) {
    EXPECT_NE(c.result, kWriteFailed);
    EXPECT_NE(c.result, kCannotOpen);
    return;
  }
  EXPECT_EQ(c.outcome.width, file.width);
  EXPECT_EQ(c.outcome.height, file.height);
  ASSERT_EQ(c.pixels.size(),
            static_cast<std::size_t>(file.width) * static_cast<std::size_t>(file.height));
  if (!file.pixels.empty()) {
    EXPECT_EQ(c.pixels, file.pixels);
  }
}

INSTANTIATE_TEST_SUITE_P(Pcx, CraftedTest, testing::ValuesIn(CraftedPcxFiles()), CaseName);
INSTANTIATE_TEST_SUITE_P(Bmp, CraftedTest, testing::ValuesIn(CraftedBmpFiles()), CaseName);
INSTANTIATE_TEST_SUITE_P(Png, CraftedTest, testing::ValuesIn(CraftedPngFiles()), CaseName);

// Truncation: a valid file cut at each boundary of its headers and data.
struct TruncationCase {
  std::string name;
  std::string extension;
  Bytes file;
  std::size_t header_end;    // shorter files may be refused
  bool refuse_short_header;  // and must be (PCX)
  bool png;                  // every cut PNG is refused (it lacks IEND)
  std::size_t trailer_at;    // PCX: where the palette trailer starts; 0 without one
  std::vector<std::size_t> cuts;
};

void PrintTo(const TruncationCase& c, std::ostream* os) { *os << c.name; }

// Grey pixels avoiding the value 12, so no cut makes a data byte look like the
// palette marker 769 bytes before the end.
Bytes GreyIndices(int width, int height) {
  Bytes out;
  for (int i = 0; i < width * height; ++i) {
    std::uint8_t v = static_cast<std::uint8_t>(i % 7 == 0 ? 200 + i % 50 : 20 + (i * 13) % 170);
    if (v == 12) v = 13;
    out.push_back(v);
  }
  return out;
}

Bytes GreyRgb(const Bytes& indices) {
  Bytes out;
  for (std::uint8_t v : indices) out.insert(out.end(), {v, v, v});
  return out;
}

std::vector<std::size_t> Around(std::initializer_list<std::size_t> points, std::size_t size) {
  std::vector<std::size_t> cuts;
  for (std::size_t p : points) {
    for (std::size_t c : {p - 1, p, p + 1}) {
      if (p > 0 && c < size) cuts.push_back(c);
    }
  }
  cuts.push_back(0);
  cuts.push_back(size / 2);
  cuts.push_back(size - 1);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

TruncationCase PcxCase(const char* name, Bytes file, bool trailer) {
  const std::size_t trailer_at = trailer ? file.size() - kPcxTrailerBytes : 0;
  const std::size_t data_end = trailer ? trailer_at : file.size();
  std::vector<std::size_t> cuts =
      Around({1, 4, 8, 12, 64, 66, 68, 128, 130, (128 + data_end) / 2, data_end}, file.size());
  if (trailer) {
    for (std::size_t c : {trailer_at + 1, trailer_at + 2, trailer_at + 400}) cuts.push_back(c);
  }
  return {name, ".pcx", std::move(file), kPcxHeaderBytes, true, false, trailer_at, cuts};
}

TruncationCase BmpCase(const char* name, const BmpLayout& layout) {
  Bytes file = MakeBmp(layout);
  const std::size_t header_end = 14 + (layout.core ? 12 : 40);
  const std::size_t pixels_at = LoadLe32(&file[10]);
  const std::size_t stride = (static_cast<std::size_t>(layout.width) * layout.bits / 8 + 3) / 4 * 4;
  std::vector<std::size_t> cuts =
      Around({2, 6, 10, 14, 18, 22, header_end - 4, header_end, (header_end + pixels_at) / 2,
              pixels_at, pixels_at + stride, pixels_at + stride + stride / 2},
             file.size());
  return {name, ".bmp", std::move(file), header_end, false, false, 0, cuts};
}

TruncationCase PngCase(const char* name, const PngLayout& layout) {
  Bytes file = MakePng(layout);
  std::vector<std::size_t> points{4, 8, 12, 16, 20, 24, 29, 33};
  for (std::size_t at = 8; at + 8 <= file.size();) {
    const std::size_t length = LoadBe32(&file[at]);
    for (std::size_t p : {at + 4, at + 8, at + 8 + length / 2, at + 8 + length})
      points.push_back(p);
    at += 12 + length;
    points.push_back(at);
  }
  std::vector<std::size_t> cuts;
  for (std::size_t p : points) {
    if (p < file.size()) cuts.push_back(p);
  }
  cuts.push_back(file.size() - 1);
  return {name, ".png", std::move(file), 0, false, true, 0, cuts};
}

std::vector<TruncationCase> TruncationCases() {
  std::vector<TruncationCase> cases;
  // 37 x 29: no header field holds 12.
  const Bytes indices = GreyIndices(37, 29);
  cases.push_back(PcxCase("Pcx8", MakePcx8(37, 29, indices, GreyRamp()), true));
  cases.push_back(PcxCase("Pcx24", MakePcx24(37, 29, GreyRgb(indices)), false));

  BmpLayout layout;
  layout.width = 7;
  layout.height = 5;
  layout.palette = GreyRamp();
  const Bytes small = GreyIndices(7, 5);
  for (int bits : {8, 24, 32}) {
    for (bool core : {false, true}) {
      if (core && bits == 32) continue;
      layout.bits = bits;
      layout.core = core;
      layout.pixels = bits == 8 ? small : GreyRgb(small);
      layout.top_down = false;
      const std::string name = std::string(core ? "BmpCore" : "BmpInfo") + std::to_string(bits);
      cases.push_back(BmpCase(name.c_str(), layout));
    }
  }
  layout.bits = 24;
  layout.core = false;
  layout.top_down = true;
  layout.pixels = GreyRgb(small);
  cases.push_back(BmpCase("BmpInfo24TopDown", layout));
  layout.bits = 8;
  layout.top_down = false;
  layout.clr_used = 16;
  layout.pixels = Bytes(small.size(), 9);
  cases.push_back(BmpCase("BmpInfo8Sixteen", layout));

  PngLayout png;
  png.width = 7;
  png.height = 5;
  png.color_type = 2;
  png.samples = GreyRgb(small);
  cases.push_back(PngCase("PngRgb", png));
  png.color_type = 3;
  png.palette = GreyRamp();
  png.palette_entries = 256;
  png.samples = small;
  png.text = true;
  cases.push_back(PngCase("PngPaletteWithText", png));
  return cases;
}

class TruncationTest : public testing::TestWithParam<TruncationCase> {};

// A cut file reads as if the missing bytes were zeros: the same output as the
// whole file with its tail zeroed, or (inside the headers) a refusal.
TEST_P(TruncationTest, CutFileConvertsWhatIsThereOrIsRefused) {
  const TruncationCase& t = GetParam();
  const std::string& extension = t.extension;
  ASSERT_EQ(ConvertBytes("whole" + extension, t.file).result, kConverted);
  for (std::size_t cut : t.cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(t.file.size()));
    const Bytes part(t.file.begin(), t.file.begin() + static_cast<std::ptrdiff_t>(cut));
    const Converted c = ConvertBytes("cut" + extension, part);
    EXPECT_TRUE(c.leftovers.empty());
    EXPECT_LE(c.largest, AllocationBound(cut));
    if (t.png) {
      // Cut in its image data, a PNG gives the rows it holds whole, the rest 0
      // (black, index 0 here); cut before, it is refused.
      if (c.result != kConverted) continue;
      const Converted whole = ConvertBytes("whole" + extension, t.file);
      ASSERT_EQ(c.pixels.size(), whole.pixels.size());
      const auto width = static_cast<std::size_t>(whole.outcome.width);
      std::size_t row = 0;
      while (row * width < whole.pixels.size() &&
             std::equal(c.pixels.begin() + static_cast<std::ptrdiff_t>(row * width),
                        c.pixels.begin() + static_cast<std::ptrdiff_t>((row + 1) * width),
                        whole.pixels.begin() + static_cast<std::ptrdiff_t>(row * width))) {
        ++row;
      }
      EXPECT_TRUE(std::all_of(c.pixels.begin() + static_cast<std::ptrdiff_t>(row * width),
                              c.pixels.end(), [](std::uint8_t v) { return v == 0; }))
          << "rows from " << row << " are neither the whole file's nor 0";
      continue;
    }
    if (cut < t.header_end) {
      if (t.refuse_short_header) {
        EXPECT_NE(c.result, kConverted);
      }
      if (c.result != kConverted) continue;
    }
    Bytes zeroed = t.file;
    std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(cut), zeroed.end(), 0);
    const Converted reference = ConvertBytes("zeroed" + extension, zeroed);
    ASSERT_EQ(c.result, kConverted) << DescribeConvertResult(c.result);
    ASSERT_EQ(reference.result, kConverted);
    EXPECT_EQ(c.outcome.width, reference.outcome.width);
    EXPECT_EQ(c.outcome.height, reference.outcome.height);
    // A cut inside the palette trailer keeps only part of it: any palette is
    // fine there, but the pixels must not change.
    if (t.trailer_at != 0 && cut > t.trailer_at) {
      EXPECT_EQ(c.pixels.size(), reference.pixels.size());
    } else {
      EXPECT_EQ(c.output, reference.output);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, TruncationTest, testing::ValuesIn(TruncationCases()),
                         [](const testing::TestParamInfo<TruncationCase>& info) {
                           return info.param.name;
                         });

// A trailer cut short still leaves every pixel of the picture as it was.
TEST(TruncationTest, PcxCutInsideTrailerKeepsThePixels) {
  const Bytes indices = GreyIndices(37, 29);
  const Bytes file = MakePcx8(37, 29, indices, GreyRamp());
  const Converted whole = ConvertBytes("whole.pcx", file);
  ASSERT_EQ(whole.result, kConverted);
  EXPECT_EQ(whole.pixels, indices);
  for (std::size_t keep :
       {std::size_t{1}, std::size_t{2}, std::size_t{400}, kPcxTrailerBytes - 1}) {
    const std::size_t cut = file.size() - kPcxTrailerBytes + keep;
    const Converted c = ConvertBytes(
        "cut.pcx", Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
    ASSERT_EQ(c.result, kConverted) << "cut at " << cut;
    EXPECT_EQ(c.pixels.size(), indices.size());
  }
}

// An ACT palette is 768 bytes, measured in 64 bits: 4 GiB + 768 is not one.
TEST(ActFileTest, SparseFourGibPlus768IsRefused) {
  ScopedTempDir dir;
  const std::string path = dir.File("huge.act");
  {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const bool sized = ::ftruncate(fd, (off_t{1} << 32) + 768) == 0;
    ::close(fd);
    if (!sized) GTEST_SKIP() << "this filesystem cannot hold a sparse 4 GiB file";
  }
  UniqueFile f(std::fopen(path.c_str(), "rb"));
  ASSERT_TRUE(f);
  EXPECT_EQ(IsActFile(f.get()), kFail);
  EXPECT_EQ(StreamTell(f.get()), 0);

  const std::string source = dir.File("one.pcx");
  WriteFileBytes(source, MakePcx8(1, 1, {5}, GreyRamp()));
  const CommandResult r =
      RunCommand(std::string(QUORVANE_CONVERT_PATH) + " -p " + ShellQuote(path) + " -o " +
                 ShellQuote(dir.File("out")) + " " + ShellQuote(source));
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("huge.act"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("4294968064"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.File("out") + "/one.pcx"));
}

}  // namespace
