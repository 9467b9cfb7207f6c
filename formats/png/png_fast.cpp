#include "formats/png/png_fast.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "formats/buffer.h"
#include "formats/bytes.h"
#include "formats/png/png_reader.h"
#include "formats/png/zlib_check.h"

namespace {

constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::size_t kSignatureBytes = 8;
constexpr std::size_t kChunkOverhead = 12;  // length, type, CRC
constexpr std::size_t kIhdrBytes = 13;

// libpng refuses any chunk above its cap on chunk data (8 MiB, as DecodePng
// sets it; IDAT may go further there): whatever is larger is left to it.
constexpr std::uint32_t kMaxChunkLength = std::uint32_t{8} << 20;

constexpr std::uint8_t kFilterNone = 0;
constexpr std::uint8_t kFilterSub = 1;
constexpr std::uint8_t kFilterUp = 2;
constexpr std::uint8_t kFilterAverage = 3;
constexpr std::uint8_t kFilterPaeth = 4;

// The ancillary chunks libpng parses itself (every other one it skips) whose
// handling is not known here to end in nothing worse than a warning: a file
// holding one is left to libpng.
constexpr std::array<const char*, 12> kParsedAncillary = {
    "bKGD", "cHRM", "eXIf", "hIST", "iCCP", "iTXt", "oFFs", "pCAL", "sBIT", "sCAL", "sPLT", "zTXt"};

bool IsType(const std::uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

bool IsLetters(const std::uint8_t* type) {
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t c = type[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

bool IsCritical(const std::uint8_t* type) { return (type[0] & 0x20) == 0; }

bool IsParsedAncillary(const std::uint8_t* type) {
  for (const char* name : kParsedAncillary) {
    if (IsType(type, name)) return true;
  }
  return false;
}

struct Layout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t depth = 0;
  std::uint8_t color_type = 0;
  bool interlaced = false;
  std::size_t samples = 0;       // stored samples of a pixel
  std::size_t pixel_bits = 0;    // bits of one stored pixel
  std::size_t filter_bytes = 0;  // the filters' pixel step: a byte at least
  std::size_t out_channels = 0;  // 1 (indices) or 3 (red, green, blue)
  // The kinds whose converted pixel is no larger than the stored one are
  // converted inside the rows; the others into a picture of their own.
  bool in_place = false;
};

// Bytes of a stored row of w pixels, without its filter byte.
std::size_t RowBytes(const Layout& layout, std::uint64_t w) {
  return static_cast<std::size_t>((w * layout.pixel_bits + 7) / 8);
}

// IHDR's data: every colour type and depth the format defines, at most 65535 a side.
bool ParseHeader(const std::uint8_t* d, Layout* layout) {
  layout->width = LoadBe32(d);
  layout->height = LoadBe32(d + 4);
  layout->depth = d[8];
  layout->color_type = d[9];
  if (layout->width < 1 || layout->width > kMaxSide) return false;
  if (layout->height < 1 || layout->height > kMaxSide) return false;
  if (d[10] != 0 || d[11] != 0 || d[12] > 1) return false;
  layout->interlaced = d[12] == 1;
  const unsigned depth = layout->depth;
  const bool low = depth == 1 || depth == 2 || depth == 4;
  switch (layout->color_type) {
    case kPngColorPalette:
      if (!low && depth != 8) return false;
      layout->samples = 1;
      layout->out_channels = 1;
      break;
    case kPngColorGray:
      if (!low && depth != 8 && depth != 16) return false;
      layout->samples = 1;
      layout->out_channels = 3;
      break;
    case kPngColorGrayAlpha:
      if (depth != 8 && depth != 16) return false;
      layout->samples = 2;
      layout->out_channels = 3;
      break;
    case kPngColorRgb:
    case kPngColorRgbAlpha:
      if (depth != 8 && depth != 16) return false;
      layout->samples = layout->color_type == kPngColorRgb ? 3 : 4;
      layout->out_channels = 3;
      break;
    default:
      return false;
  }
  layout->pixel_bits = layout->samples * depth;
  layout->filter_bytes = std::max<std::size_t>(1, layout->pixel_bits / 8);
  layout->in_place = layout->color_type == kPngColorRgb ||
                     layout->color_type == kPngColorRgbAlpha ||
                     (layout->color_type == kPngColorPalette && depth == 8);
  return true;
}

// Where the compressed data stands: one span when a single IDAT holds it.
struct ImageData {
  std::size_t first = 0;  // offset of the first IDAT chunk
  std::size_t chunks = 0;
  std::size_t bytes = 0;
};

// Walks every chunk up to IEND, checking what libpng would refuse; false for
// anything this decoder leaves to libpng.
bool WalkChunks(const std::uint8_t* data, std::size_t size, Layout* layout, ImageData* image) {
  std::size_t at = kSignatureBytes;
  bool have_header = false;
  bool have_palette = false;
  int idat = 0;  // 0 before the first IDAT, 1 within the run, 2 after it
  for (;;) {
    if (size - at < kChunkOverhead) return false;
    const std::uint32_t length = LoadBe32(data + at);
    const std::uint8_t* type = data + at + 4;
    if (length > kMaxChunkLength || size - at - kChunkOverhead < length) return false;
    if (!IsLetters(type)) return false;
    const std::uint32_t crc = static_cast<std::uint32_t>(libdeflate_crc32(0, type, length + 4));
    if (crc != LoadBe32(type + 4 + length)) return false;
    const std::uint8_t* content = type + 4;

    if (!have_header) {
      if (!IsType(type, "IHDR") || length != kIhdrBytes) return false;
      if (!ParseHeader(content, layout)) return false;
      have_header = true;
    } else if (IsType(type, "IDAT")) {
      if (idat == 2) return false;
      if (layout->color_type == kPngColorPalette && !have_palette) return false;
      if (idat == 0) image->first = at;
      idat = 1;
      ++image->chunks;
      image->bytes += length;
    } else {
      if (idat == 1) idat = 2;
      if (IsType(type, "IEND")) {
        return length == 0 && idat == 2;
      }
      if (IsType(type, "PLTE")) {
        if (layout->color_type != kPngColorPalette || have_palette || idat != 0) return false;
        if (length == 0 || length % 3 != 0 || length > kPaletteBytes) return false;
        have_palette = true;
      } else if (IsCritical(type) || IsParsedAncillary(type)) {
        return false;
      }
    }
    at += kChunkOverhead + length;
  }
}

// A buffer whose every byte is written before it is read, so not zeroed.
using ScratchBuffer = std::unique_ptr<std::uint8_t[]>;

ScratchBuffer ObtainScratch(std::uint64_t bytes) {
  if (bytes == 0 || bytes > std::numeric_limits<std::size_t>::max() / 2) return nullptr;
  try {
    return std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(bytes));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The compressed data as one span: in place for a single IDAT, else copied.
const std::uint8_t* GatherImageData(const std::uint8_t* data, const ImageData& image,
                                    ScratchBuffer* copy) {
  if (image.chunks == 1) return data + image.first + 8;
  *copy = ObtainScratch(image.bytes);
  if (*copy == nullptr) return nullptr;
  std::size_t at = image.first;
  std::size_t filled = 0;
  while (filled < image.bytes) {
    const std::uint32_t length = LoadBe32(data + at);
    if (length != 0) std::memcpy(copy->get() + filled, data + at + 8, length);
    filled += length;
    at += kChunkOverhead + length;
  }
  return copy->get();
}

// One interlace pass: its origin and step on each axis.
struct Pass {
  std::uint32_t x0, y0, dx, dy;
};
constexpr std::array<Pass, 7> kAdam7 = {{{0, 0, 8, 8},
                                         {4, 0, 8, 8},
                                         {0, 4, 4, 8},
                                         {2, 0, 4, 4},
                                         {0, 2, 2, 4},
                                         {1, 0, 2, 2},
                                         {0, 1, 1, 2}}};
constexpr Pass kWhole = {0, 0, 1, 1};

std::uint32_t PassSpan(std::uint32_t side, std::uint32_t origin, std::uint32_t step) {
  return side > origin ? (side - origin + step - 1) / step : 0;
}

// Bytes of the filtered rows of one pass: a filter byte before each row.
std::uint64_t PassBytes(const Layout& layout, const Pass& pass) {
  const std::uint64_t w = PassSpan(layout.width, pass.x0, pass.dx);
  const std::uint64_t h = PassSpan(layout.height, pass.y0, pass.dy);
  if (w == 0 || h == 0) return 0;
  return h * (1 + RowBytes(layout, w));
}

// The predictor closest to a + b - c, a before b before c on ties; written
// without branches, as the rows' bytes give the predictor no pattern.
inline std::uint8_t Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  const int smallest = std::min(pa, std::min(pb, pc));
  const int pick = smallest == pb ? b : c;
  return static_cast<std::uint8_t>(smallest == pa ? a : pick);
}

// Sixteen bytes added lane by lane, modulo 256.
using Lanes = std::uint8_t __attribute__((vector_size(16)));

// row += prior, byte by byte; the two do not overlap.
void AddRow(std::uint8_t* row, const std::uint8_t* prior, std::size_t count) {
  std::size_t i = 0;
  for (; i + sizeof(Lanes) <= count; i += sizeof(Lanes)) {
    Lanes a;
    Lanes b;
    std::memcpy(&a, row + i, sizeof a);
    std::memcpy(&b, prior + i, sizeof b);
    a += b;
    std::memcpy(row + i, &a, sizeof a);
  }
  for (; i < count; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
}

// Sub for four bytes a pixel: each pixel's bytes added to the one before at
// once, lanes kept apart so that no carry crosses a byte.
void SubFour(std::uint8_t* row, std::size_t count) {
  constexpr std::uint32_t kLow = 0x7F7F7F7Fu;
  constexpr std::uint32_t kHigh = 0x80808080u;
  std::uint32_t left = 0;
  std::memcpy(&left, row, 4);
  for (std::size_t i = 4; i + 4 <= count; i += 4) {
    std::uint32_t v = 0;
    std::memcpy(&v, row + i, 4);
    left = ((v & kLow) + (left & kLow)) ^ ((v ^ left) & kHigh);
    std::memcpy(row + i, &left, 4);
  }
}

// Undoes one row's filter in place with plain loops; prior is the row above,
// unfiltered, or null for a pass's first row. False for a filter type above 4.
bool UnfilterRowPlain(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior,
                      std::size_t count, std::size_t bpp) {
  switch (filter) {
    case kFilterNone:
      return true;
    case kFilterSub:
      if (bpp == 4) {
        SubFour(row, count);
        return true;
      }
      for (std::size_t i = bpp; i < count; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
      return true;
    case kFilterUp:
      if (prior != nullptr) AddRow(row, prior, count);
      return true;
    case kFilterAverage:
      if (prior == nullptr) {
        for (std::size_t i = bpp; i < count; ++i) {
          row[i] = static_cast<std::uint8_t>(row[i] + (row[i - bpp] >> 1));
        }
        return true;
      }
      for (std::size_t i = 0; i < bpp && i < count; ++i) {
        row[i] = static_cast<std::uint8_t>(row[i] + (prior[i] >> 1));
      }
      for (std::size_t i = bpp; i < count; ++i) {
        row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - bpp] + prior[i]) >> 1));
      }
      return true;
    case kFilterPaeth:
      if (prior == nullptr) {
        for (std::size_t i = bpp; i < count; ++i)
          row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
        return true;
      }
      for (std::size_t i = 0; i < bpp && i < count; ++i) {
        row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
      }
      for (std::size_t i = bpp; i < count; ++i) {
        row[i] = static_cast<std::uint8_t>(row[i] + Paeth(row[i - bpp], prior[i], prior[i - bpp]));
      }
      return true;
    default:
      return false;
  }
}

#if defined(__SSE2__)
// SSE2, part of every x86-64: Sub, Average and Paeth for three and four bytes
// a pixel (Up is already done sixteen bytes at a time). A pixel of three bytes
// is loaded and stored as three, so no byte outside the row is touched.

inline __m128i LoadPixel(const std::uint8_t* p, std::size_t bpp) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, bpp);
  return _mm_cvtsi32_si128(static_cast<int>(v));
}

inline void StorePixel(std::uint8_t* p, __m128i v, std::size_t bpp) {
  const auto word = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
  std::memcpy(p, &word, bpp);
}

// Sub: four pixels at a time as a running sum, the last pixel carried on.
// The carry is the last pixel of the four's own sum, in every pixel's place,
// added to the carry before: only that one addition waits on the four before.
template <std::size_t kBpp>
void SubVector(std::uint8_t* row, std::size_t count) {
  __m128i left = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 16 <= count; i += 4 * kBpp) {
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    d = _mm_add_epi8(d, _mm_slli_si128(d, kBpp));
    d = _mm_add_epi8(d, _mm_slli_si128(d, 2 * kBpp));
    __m128i carry;
    if constexpr (kBpp == 4) {
      carry = _mm_shuffle_epi32(d, 0xFF);
    } else {
      const __m128i last = _mm_and_si128(_mm_srli_si128(d, 9), _mm_cvtsi32_si128(0xFFFFFF));
      carry = _mm_or_si128(_mm_or_si128(last, _mm_slli_si128(last, 3)),
                           _mm_or_si128(_mm_slli_si128(last, 6), _mm_slli_si128(last, 9)));
    }
    d = _mm_add_epi8(d, left);
    left = _mm_add_epi8(left, carry);
    if constexpr (kBpp == 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), d);
    } else {
      // Twelve bytes are the four pixels; the four after them are not ours.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row + i), d);
      StorePixel(row + i + 8, _mm_srli_si128(d, 8), 4);
    }
  }
  for (; i + kBpp <= count; i += kBpp) {
    left = _mm_add_epi8(LoadPixel(row + i, kBpp), left);
    StorePixel(row + i, left, kBpp);
  }
}

// Average, one pixel at a time: (left + above) / 2 rounded down is the
// rounded-up mean less the low bit of their sum.
template <std::size_t kBpp>
void AverageVector(std::uint8_t* row, const std::uint8_t* prior, std::size_t count) {
  const __m128i one = _mm_set1_epi8(1);
  __m128i left = _mm_setzero_si128();
  for (std::size_t i = 0; i + kBpp <= count; i += kBpp) {
    const __m128i above = LoadPixel(prior + i, kBpp);
    const __m128i mean =
        _mm_sub_epi8(_mm_avg_epu8(left, above), _mm_and_si128(_mm_xor_si128(left, above), one));
    left = _mm_add_epi8(LoadPixel(row + i, kBpp), mean);
    StorePixel(row + i, left, kBpp);
  }
}

// Paeth, one pixel at a time in 16-bit lanes, ties as Paeth() breaks them.
template <std::size_t kBpp>
void PaethVector(std::uint8_t* row, const std::uint8_t* prior, std::size_t count) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero;  // left, unfiltered
  __m128i c = zero;  // above left
  for (std::size_t i = 0; i + kBpp <= count; i += kBpp) {
    const __m128i b = _mm_unpacklo_epi8(LoadPixel(prior + i, kBpp), zero);
    const __m128i bc = _mm_sub_epi16(b, c);
    const __m128i ac = _mm_sub_epi16(a, c);
    const __m128i sum = _mm_add_epi16(bc, ac);
    const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
    const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
    const __m128i pc = _mm_max_epi16(sum, _mm_sub_epi16(zero, sum));
    const __m128i smallest = _mm_min_epi16(pa, _mm_min_epi16(pb, pc));
    const __m128i take_a = _mm_cmpeq_epi16(smallest, pa);
    const __m128i take_b = _mm_cmpeq_epi16(smallest, pb);
    const __m128i b_or_c = _mm_or_si128(_mm_and_si128(take_b, b), _mm_andnot_si128(take_b, c));
    const __m128i predictor =
        _mm_or_si128(_mm_and_si128(take_a, a), _mm_andnot_si128(take_a, b_or_c));
    const __m128i x = _mm_add_epi8(LoadPixel(row + i, kBpp), _mm_packus_epi16(predictor, zero));
    StorePixel(row + i, x, kBpp);
    a = _mm_unpacklo_epi8(x, zero);
    c = b;
  }
}

// The vector loops where they apply, the plain ones elsewhere.
bool UnfilterRow(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior,
                 std::size_t count, std::size_t bpp) {
  if ((bpp != 3 && bpp != 4) || count % bpp != 0) {
    return UnfilterRowPlain(filter, row, prior, count, bpp);
  }
  const bool four = bpp == 4;
  switch (filter) {
    case kFilterSub:
      four ? SubVector<4>(row, count) : SubVector<3>(row, count);
      return true;
    case kFilterAverage:
      if (prior == nullptr) break;
      four ? AverageVector<4>(row, prior, count) : AverageVector<3>(row, prior, count);
      return true;
    case kFilterPaeth:
      if (prior == nullptr) break;
      four ? PaethVector<4>(row, prior, count) : PaethVector<3>(row, prior, count);
      return true;
    default:
      break;
  }
  return UnfilterRowPlain(filter, row, prior, count, bpp);
}
#else
bool UnfilterRow(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior,
                 std::size_t count, std::size_t bpp) {
  return UnfilterRowPlain(filter, row, prior, count, bpp);
}
#endif

// Converts `count` stored pixels at src into out as DecodePng gives them:
// indices and 8-bit RGB as they are, 16-bit samples by their high byte, grey
// repeated in red, green and blue (depths below 8 scaled by repeating their
// bits), alpha dropped. For the in-place kinds out may be src itself or lie
// before it; for the others the two do not overlap.
void ConvertPixels(const Layout& layout, const std::uint8_t* src, std::uint8_t* out,
                   std::size_t count) {
  const std::size_t bits = layout.pixel_bits;
  if (bits < 8) {
    const unsigned mask = (1u << bits) - 1;
    // 1 bit: x 255, 2 bits: x 85, 4 bits: x 17.
    const unsigned scale = layout.color_type == kPngColorPalette ? 1 : 255 / mask;
    for (std::size_t x = 0; x < count; ++x) {
      const std::size_t bit = x * bits;
      const unsigned shift = static_cast<unsigned>(8 - bits - bit % 8);
      const auto v = static_cast<std::uint8_t>(((src[bit / 8] >> shift) & mask) * scale);
      if (layout.out_channels == 1) {
        out[x] = v;
      } else {
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
      }
    }
    return;
  }
  const std::size_t step = bits / 8;
  if (layout.out_channels == 1 || bits == 24) {
    if (out != src) std::memmove(out, src, count * step);
    return;
  }
  if (bits == 32 && layout.color_type == kPngColorRgbAlpha) {
    // Four bytes moved for each pixel, the fourth overwritten by the next
    // pixel (out never passes src, so nothing unread is overwritten); the
    // last pixel's three bytes alone, so nothing beyond the row is written.
    for (std::size_t x = 1; x < count; ++x, src += 4, out += 3) std::memmove(out, src, 4);
    std::memmove(out, src, 3);
    return;
  }
  const std::size_t sample = layout.depth / 8;
  if (layout.samples <= 2) {
    for (std::size_t x = 0; x < count; ++x, src += step, out += 3) {
      out[0] = out[1] = out[2] = src[0];
    }
    return;
  }
  for (std::size_t x = 0; x < count; ++x, src += step, out += 3) {
    const std::uint8_t r = src[0];
    const std::uint8_t g = src[sample];
    const std::uint8_t b = src[2 * sample];
    out[0] = r;
    out[1] = g;
    out[2] = b;
  }
}

// Where converted rows go as they are made, strip_rows at a time; or, with
// stored set, the rows as unfiltered, never converted.
struct RowStrips {
  PngRowSink sink = nullptr;
  void* context = nullptr;
  std::size_t strip_rows = 0;
  PngStoredRowSink stored = nullptr;
};

// Non-interlaced: rows unfiltered in place. The in-place kinds convert each
// row once the row below no longer needs it, so the picture ends at the start
// of the buffer (a converted row never overwrites one not yet handed to the
// sink); the others convert each row into *picture as it is unfiltered.
bool UnfilterWhole(const Layout& layout, PixelBuffer& rows, const RowStrips& strips,
                   PixelBuffer* picture) {
  const std::size_t row_bytes = RowBytes(layout, layout.width);
  const std::size_t line = row_bytes + 1;
  const std::size_t out_row = std::size_t{layout.width} * layout.out_channels;
  std::uint8_t* base = rows.data();
  std::size_t handed = 0;  // rows given to the sink
  if (strips.stored != nullptr) {
    const std::size_t step = layout.pixel_bits / 8;
    for (std::size_t y = 0; y < layout.height; ++y) {
      std::uint8_t* row = base + y * line + 1;
      const std::uint8_t* prior = y == 0 ? nullptr : row - line;
      if (!UnfilterRow(row[-1], row, prior, row_bytes, layout.filter_bytes)) return false;
      if (y + 1 - handed == strips.strip_rows || y + 1 == layout.height) {
        strips.stored(strips.context, handed, y + 1 - handed, base + handed * line + 1, line, step);
        handed = y + 1;
      }
    }
    return true;
  }
  for (std::size_t y = 0; y < layout.height; ++y) {
    std::uint8_t* row = base + y * line + 1;
    const std::uint8_t* prior = y == 0 ? nullptr : row - line;
    if (!UnfilterRow(row[-1], row, prior, row_bytes, layout.filter_bytes)) return false;
    if (!layout.in_place) {
      ConvertPixels(layout, row, picture->data() + y * out_row, layout.width);
      if (strips.sink != nullptr && y + 1 - handed == strips.strip_rows) {
        strips.sink(strips.context, handed, y + 1 - handed, picture->data() + handed * out_row);
        handed = y + 1;
      }
      continue;
    }
    if (y == 0) continue;
    ConvertPixels(layout, row - line, base + (y - 1) * out_row, layout.width);
    if (strips.sink != nullptr && y - handed == strips.strip_rows) {
      strips.sink(strips.context, handed, y - handed, base + handed * out_row);
      handed = y;
    }
  }
  if (!layout.in_place) {
    if (strips.sink != nullptr && handed < layout.height) {
      strips.sink(strips.context, handed, layout.height - handed,
                  picture->data() + handed * out_row);
    }
    return true;
  }
  const std::size_t last = layout.height - 1;
  ConvertPixels(layout, base + last * line + 1, base + last * out_row, layout.width);
  if (strips.sink != nullptr) {
    strips.sink(strips.context, handed, layout.height - handed, base + handed * out_row);
  }
  rows.resize(out_row * layout.height);
  *picture = std::move(rows);
  return true;
}

// Adam7: each pass unfiltered in place, each of its rows converted into
// converted (a row of the picture's width) and its pixels put into the picture.
bool UnfilterInterlaced(const Layout& layout, PixelBuffer& rows, PixelBuffer* picture) {
  const std::size_t channels = layout.out_channels;
  PixelBuffer converted = ObtainBuffer(std::uint64_t{layout.width} * channels);
  if (converted.empty()) return false;
  std::size_t at = 0;
  for (const Pass& pass : kAdam7) {
    const std::uint32_t w = PassSpan(layout.width, pass.x0, pass.dx);
    const std::uint32_t h = PassSpan(layout.height, pass.y0, pass.dy);
    if (w == 0 || h == 0) continue;
    const std::size_t row_bytes = RowBytes(layout, w);
    for (std::uint32_t py = 0; py < h; ++py) {
      std::uint8_t* row = rows.data() + at + 1;
      const std::uint8_t* prior = py == 0 ? nullptr : row - (row_bytes + 1);
      if (!UnfilterRow(row[-1], row, prior, row_bytes, layout.filter_bytes)) return false;
      ConvertPixels(layout, row, converted.data(), w);
      const std::size_t y = pass.y0 + std::size_t{py} * pass.dy;
      for (std::uint32_t px = 0; px < w; ++px) {
        const std::size_t x = pass.x0 + std::size_t{px} * pass.dx;
        std::memcpy(picture->data() + (y * layout.width + x) * channels,
                    converted.data() + std::size_t{px} * channels, channels);
      }
      at += row_bytes + 1;
    }
  }
  return true;
}

// The zlib header: deflate, no preset dictionary, and a window libpng's
// inflate would not find too small for the data (libdeflate ignores the size).
bool IsStreamHeaderTaken(const std::uint8_t* in, std::size_t in_bytes, std::uint64_t out_bytes) {
  if (in_bytes < 2) return false;
  const unsigned cmf = in[0];
  const unsigned flg = in[1];
  if ((cmf & 0x0F) != 8 || (flg & 0x20) != 0) return false;
  const unsigned window_bits = (cmf >> 4) + 8;
  if (window_bits > 15) return false;
  return window_bits == 15 || out_bytes <= (std::uint64_t{1} << window_bits);
}

struct DecompressorCloser {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One decompressor for each thread, made at its first use and freed when the
// thread ends: making one clears some 10 KiB, a cost as large as inflating a
// small sprite. Each call starts afresh on it.
libdeflate_decompressor* ThreadDecompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorCloser> inflater;
  if (!inflater) inflater.reset(libdeflate_alloc_decompressor());
  return inflater.get();
}

}  // namespace

int DecodePngFast(const std::uint8_t* data, std::size_t size, PixelBuffer* picture) {
  return DecodePngFastRows(data, size, 0, nullptr, nullptr, picture);
}

namespace {

// DecodePngFastRows with the strips' sinks; the picture is left empty when
// the rows go to the stored sink.
int DecodeRows(const std::uint8_t* data, std::size_t size, std::size_t strip_pixels,
               RowStrips strips, PixelBuffer* picture) {
  picture->clear();
  if (size < kSignatureBytes || std::memcmp(data, kSignature, kSignatureBytes) != 0) {
    return kPngFastDeclined;
  }
  Layout layout;
  ImageData image;
  if (!WalkChunks(data, size, &layout, &image)) return kPngFastDeclined;
  if (strips.stored != nullptr &&
      (layout.interlaced || layout.depth != 8 ||
       (layout.color_type != kPngColorRgb && layout.color_type != kPngColorRgbAlpha))) {
    return kPngFastDeclined;
  }

  std::uint64_t picture_bytes = 0;
  if (!PictureBytes(layout.width, layout.height, static_cast<std::int64_t>(layout.out_channels),
                    &picture_bytes) ||
      !WithinDecodeBudget(picture_bytes, size, kPngExpansion)) {
    return kPngFastDeclined;
  }
  std::uint64_t filtered_bytes = 0;
  if (layout.interlaced) {
    for (const Pass& pass : kAdam7) filtered_bytes += PassBytes(layout, pass);
  } else {
    filtered_bytes = PassBytes(layout, kWhole);
  }
  if (!WithinDecodeBudget(filtered_bytes, size, kPngExpansion)) return kPngFastDeclined;

  PixelBuffer rows;
  {
    ScratchBuffer copy;
    const std::uint8_t* in = GatherImageData(data, image, &copy);
    if (in == nullptr || !IsStreamHeaderTaken(in, image.bytes, filtered_bytes)) {
      return kPngFastDeclined;
    }
    libdeflate_decompressor* inflater = ThreadDecompressor();
    if (inflater == nullptr) return kPngFastDeclined;
    rows = ObtainUnsetBuffer(filtered_bytes);
    if (rows.empty()) return kPngFastDeclined;
    // Exactly the filtered size, and every compressed byte used: a short or
    // overlong stream, or a failing check value, is left to libpng.
    std::size_t used = 0;
    const libdeflate_result result = libdeflate_zlib_decompress_ex(
        inflater, in, image.bytes, rows.data(), rows.size(), &used, nullptr);
    if (result != LIBDEFLATE_SUCCESS || used != image.bytes) return kPngFastDeclined;
    // libdeflate follows a few codes zlib refuses (symbols 286 and 287 as
    // length 258, among others): those streams are libpng's to refuse.
    if (CheckDeflateBlocks(in + 2, image.bytes - 2, filtered_bytes) != kPass) {
      return kPngFastDeclined;
    }
  }

  PixelBuffer out;
  strips.strip_rows = std::max<std::size_t>(1, strip_pixels / layout.width);
  if (strips.stored != nullptr) {
    return UnfilterWhole(layout, rows, strips, &out) ? kPngFastDecoded : kPngFastDeclined;
  }
  if (layout.interlaced || !layout.in_place) {
    // Every pixel is written: each row converted whole, or each Adam7 pixel once.
    out = ObtainUnsetBuffer(picture_bytes);
    if (out.empty()) return kPngFastDeclined;
  }
  if (!layout.interlaced) {
    if (!UnfilterWhole(layout, rows, strips, &out)) return kPngFastDeclined;
    *picture = std::move(out);
    return kPngFastDecoded;
  }
  // Adam7 passes cover every pixel once.
  if (!UnfilterInterlaced(layout, rows, &out)) return kPngFastDeclined;
  if (strips.sink != nullptr) strips.sink(strips.context, 0, layout.height, out.data());
  *picture = std::move(out);
  return kPngFastDecoded;
}

}  // namespace

int DecodePngFastRows(const std::uint8_t* data, std::size_t size, std::size_t strip_pixels,
                      PngRowSink sink, void* context, PixelBuffer* picture) {
  RowStrips strips;
  strips.sink = sink;
  strips.context = context;
  return DecodeRows(data, size, strip_pixels, strips, picture);
}

int DecodePngFastStoredRows(const std::uint8_t* data, std::size_t size, std::size_t strip_pixels,
                            PngStoredRowSink sink, void* context) {
  RowStrips strips;
  strips.stored = sink;
  strips.context = context;
  PixelBuffer none;
  return DecodeRows(data, size, strip_pixels, strips, &none);
}

bool UnfilterPngRow(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior,
                    std::size_t count, std::size_t bpp) {
  return UnfilterRow(filter, row, prior, count, bpp);
}

bool UnfilterPngRowPlain(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior,
                         std::size_t count, std::size_t bpp) {
  return UnfilterRowPlain(filter, row, prior, count, bpp);
}

PixelBuffer DecodePngSource(SourceReader& source, std::string* reason) {
  PixelBuffer picture;
  const std::uint8_t* whole = SourceWholeBytes(source);
  if (whole != nullptr && DecodePngFast(whole, static_cast<std::size_t>(SourceLength(source)),
                                        &picture) == kPngFastDecoded) {
    return picture;
  }
  return DecodePng(source, reason);
}
