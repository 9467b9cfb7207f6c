#include "formats/pcx/pcx.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "formats/buffer.h"
#include "formats/bytes.h"
#include "formats/source_reader.h"

namespace {

constexpr std::uint8_t kPcxCountFlag = 0xC0;
constexpr std::uint8_t kPcxCountMask = 0x3F;
constexpr std::size_t kPcxMaxRun = 63;
constexpr std::uint8_t kPcxVersionWritten = 5;
constexpr std::uint8_t kPcxBitsWritten = 8;
constexpr std::uint8_t kPcxPaletteInfoColour = 1;

// Codes are taken from the reader's spans: the rest of a whole file at once,
// or one window at a time. The reader stands at the start of codes until the
// decoder is done, then after the last code used.
struct CodeReader {
  SourceReader* source = nullptr;
  const std::uint8_t* codes = nullptr;
  std::size_t next = 0;  // first unused byte of codes
  std::size_t end = 0;   // bytes held in codes
};

bool Refill(CodeReader& reader) {
  SourceSkip(*reader.source, reader.end);
  reader.next = 0;
  reader.end = SourceSpan(*reader.source, &reader.codes);
  return reader.end != 0;
}

// The next code byte, or -1 at the end of the file.
inline int NextCode(CodeReader& reader) {
  if (reader.next == reader.end && !Refill(reader)) return -1;
  return reader.codes[reader.next++];
}

constexpr std::uint64_t kEveryByte = 0x0101010101010101u;
constexpr std::uint64_t kTopBits = 0x8080808080808080u;

// The code of a run of one byte in its low byte, and how many bytes the run
// takes above it: a byte below 0xC0 stands for itself, any other takes a
// count of one before it.
constexpr std::array<std::uint16_t, 256> kSingleCodes = [] {
  std::array<std::uint16_t, 256> codes{};
  for (unsigned v = 0; v < 256; ++v) {
    codes[v] = static_cast<std::uint16_t>(v < kPcxCountFlag ? (1u << 8) | v : (2u << 8) | 0xC1u);
  }
  return codes;
}();

// Decodes the codes of one scan line while the line has room and eight codes
// are at hand, so no code needs an end test. Runs are stored 16 or 64 bytes at
// a time and may spill up to 63 bytes past their end, but never past keep; the
// codes that follow overwrite the spill. Returns the line position reached.
std::size_t DecodeScanLineFast(CodeReader& reader, std::uint8_t* line, std::size_t keep) {
  if (reader.next == reader.end) Refill(reader);
  const std::uint8_t* const codes = reader.codes;
  std::size_t next = reader.next;
  const std::size_t end = reader.end;
  std::size_t position = 0;
  while (position < keep && end - next >= 8) {
    const std::uint8_t code = codes[next];
    if (code < kPcxCountFlag) {
      std::uint64_t word;
      std::memcpy(&word, codes + next, sizeof word);
      // The literals before the first byte with both top bits (a count) set,
      // up to eight, stored at once; the rest of the eight bytes is spill.
      const std::uint64_t counts = word & (word << 1) & kTopBits;
      if (keep - position >= 8) {
        std::size_t literals = 8;
        if (counts != 0) {
          literals = std::endian::native == std::endian::little
                         ? static_cast<std::size_t>(std::countr_zero(counts)) / 8
                         : static_cast<std::size_t>(std::countl_zero(counts)) / 8;
        }
        std::memcpy(line + position, &word, sizeof word);
        position += literals;
        next += literals;
      } else {
        line[position++] = code;
        ++next;
      }
      continue;
    }
    const std::size_t count = code & kPcxCountMask;
    if (count == 0) {  // 0xC0 stands alone
      ++next;
      continue;
    }
    const std::uint8_t value = codes[next + 1];
    next += 2;
    const std::size_t room = keep - position;
    std::uint8_t* const at = line + position;
    if (count == 1) {
      *at = value;
    } else if (count <= 16 && room >= 16) {
      const std::uint64_t pattern = value * kEveryByte;
      std::memcpy(at, &pattern, 8);
      std::memcpy(at + 8, &pattern, 8);
    } else if (room >= 64) {
      const std::uint64_t pattern = value * kEveryByte;
      for (std::size_t i = 0; i < 64; i += 8) std::memcpy(at + i, &pattern, 8);
    } else {
      std::memset(at, value, std::min(count, room));
    }
    position += count;
  }
  reader.next = next;
  return position;
}

// Decodes one scan line of bytes_per_line bytes; the first `keep` of them go
// to line (keep is at most bytes_per_line). Returns false when the file ended
// inside the line; *stored is how many leading bytes of line were written.
// A failed line leaves 0 past *stored wherever it wrote there (a reused line
// is read only up to *stored).
bool DecodeScanLine(CodeReader& reader, std::uint8_t* line, std::size_t keep,
                    std::size_t bytes_per_line, std::size_t* stored) {
  std::size_t position = DecodeScanLineFast(reader, line, keep);
  // What the fast loop may have spilled past the line position it reached.
  const std::size_t spill_end = std::min(position + 64, keep);
  while (position < bytes_per_line) {
    const int code = NextCode(reader);
    if (code < 0) break;
    if (code < kPcxCountFlag) {
      if (position < keep) line[position] = static_cast<std::uint8_t>(code);
      ++position;
      continue;
    }
    const std::size_t count = static_cast<std::size_t>(code) & kPcxCountMask;
    if (count == 0) continue;  // 0xC0 stands alone
    const int value = NextCode(reader);
    if (value < 0) break;
    if (position < keep) {
      const std::size_t stop = std::min(position + count, keep);
      if (stop - position == 1) {
        line[position] = static_cast<std::uint8_t>(value);
      } else {
        std::memset(line + position, value, stop - position);
      }
    }
    position += count;
  }
  *stored = std::min(position, keep);
  if (position >= bytes_per_line) return true;
  // Undo the spill the codes never reached.
  if (spill_end > *stored) std::memset(line + *stored, 0, spill_end - *stored);
  return false;
}

struct DecodeShape {
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t bytes_per_line = 0;
  std::size_t keep = 0;  // bytes of a scan line that are picture data
};

// Sizes the picture and obtains its buffer, unset (the decoders below write
// every byte), or refuses before anything
// is read: a size below 1, one that does not fit, or more than the rest of the
// file could encode.
PixelBuffer ObtainPicture(const PcxHeader& header, std::uint64_t remaining, std::int64_t channels,
                          DecodeShape* shape) {
  const std::int32_t width = PcxWidth(header);
  const std::int32_t height = PcxHeight(header);
  std::uint64_t bytes = 0;
  if (!PictureBytes(width, height, channels, &bytes)) return {};
  if (!WithinDecodeBudget(bytes, remaining, kPcxExpansion)) return {};
  PixelBuffer pixels = ObtainUnsetBuffer(bytes);
  if (pixels.empty()) return {};
  shape->width = static_cast<std::size_t>(width);
  shape->height = static_cast<std::size_t>(height);
  shape->bytes_per_line = LoadLe16(&header.bytes[kPcxBytesPerLine]);
  shape->keep = std::min(shape->width, shape->bytes_per_line);
  return pixels;
}

void StartReading(SourceReader& source, CodeReader* reader) {
  reader->source = &source;
  reader->end = SourceSpan(source, &reader->codes);
}

// Leaves the reader after the last code used.
void StopReading(CodeReader& reader) { SourceSkip(*reader.source, reader.next); }

// The codes of the scan line before, while the reader still holds them: a
// line decodes from its own codes alone, so codes that repeat them byte for
// byte repeat its bytes. Encoders code equal rows alike, and sprites repeat
// rows.
struct LineCodes {
  const std::uint8_t* at = nullptr;
  std::size_t size = 0;
};

// Takes the next line's codes when they repeat the last line's; true then.
bool TakeRepeatedLine(CodeReader& reader, LineCodes& last) {
  if (last.at == nullptr || reader.end - reader.next < last.size ||
      std::memcmp(reader.codes + reader.next, last.at, last.size) != 0) {
    return false;
  }
  last.at = reader.codes + reader.next;
  reader.next += last.size;
  return true;
}

// DecodeScanLine, noting the line's codes in last while the reader holds them.
bool DecodeNotedLine(CodeReader& reader, const DecodeShape& shape, std::uint8_t* line,
                     std::size_t* stored, LineCodes& last) {
  const std::uint64_t span_at = SourceTell(*reader.source);
  const std::size_t start = reader.next;
  if (!DecodeScanLine(reader, line, shape.keep, shape.bytes_per_line, stored)) return false;
  // A refill moves the span on: the codes before it are gone.
  const bool held = SourceTell(*reader.source) == span_at && reader.next >= start;
  last.at = held ? reader.codes + start : nullptr;
  last.size = reader.next - start;
  return true;
}

// The decoders; pixels was obtained already. True when every
// scan line was decoded whole.
bool DecodePlanes1(CodeReader& reader, const DecodeShape& shape, PixelBuffer& pixels) {
  std::size_t stored = 0;
  LineCodes last;
  for (std::size_t y = 0; y < shape.height; ++y) {
    std::uint8_t* row = pixels.data() + y * shape.width;
    if (TakeRepeatedLine(reader, last)) {
      std::memcpy(row, row - shape.width, shape.width);
      continue;
    }
    if (!DecodeNotedLine(reader, shape, row, &stored, last)) {
      // Pixels the stream never reaches are 0.
      std::fill(row + stored, pixels.data() + pixels.size(), std::uint8_t{0});
      return false;
    }
    // So are those past a scan line shorter than the picture.
    if (shape.keep < shape.width) std::memset(row + shape.keep, 0, shape.width - shape.keep);
  }
  return true;
}

bool DecodePlanes3(CodeReader& reader, const DecodeShape& shape, int planes, std::uint8_t* line,
                   PixelBuffer& pixels) {
  // The planes fill a row byte by byte: whatever they do not reach is 0.
  std::fill(pixels.begin(), pixels.end(), std::uint8_t{0});
  for (std::size_t y = 0; y < shape.height; ++y) {
    std::uint8_t* row = pixels.data() + y * shape.width * 3;
    for (int plane = 0; plane < planes; ++plane) {
      const std::size_t keep = plane < 3 ? shape.keep : 0;
      std::size_t stored = 0;
      const bool whole = DecodeScanLine(reader, line, keep, shape.bytes_per_line, &stored);
      for (std::size_t x = 0; x < stored; ++x) {
        row[3 * x + static_cast<std::size_t>(plane)] = line[x];
      }
      if (!whole) return false;
    }
  }
  return true;
}

// Eight bytes as a number whose lowest byte is the first; past end they are 0.
inline std::uint64_t LoadWord(const std::uint8_t* at, const std::uint8_t* end) {
  std::uint64_t word = 0;
  if (end - at >= 8) {
    std::memcpy(&word, at, 8);
  } else {
    std::memcpy(&word, at, static_cast<std::size_t>(end - at));
  }
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// Bit k is set when row[at + k] differs from the byte before it (at + k > 0),
// for the eight bytes from at on; bits past the picture's end are unspecified.
inline std::uint64_t RunStarts(const std::uint8_t* row, std::size_t at, const std::uint8_t* end) {
  const std::uint64_t word = LoadWord(row + at, end);
  const std::uint64_t before = (word << 8) | row[at == 0 ? 0 : at - 1];
  const std::uint64_t diff = word ^ before;
  // Top bit of each byte set where the byte is not 0, then the eight gathered.
  const std::uint64_t nonzero =
      (((diff & 0x7F7F7F7F7F7F7F7Fu) + 0x7F7F7F7F7F7F7F7Fu) | diff) & 0x8080808080808080u;
  return ((nonzero >> 7) * 0x0102040810204080u) >> 56;
}

// RunStarts for the row's first `width` bytes, one bit per byte in starts[]
// (bit 0 of starts[0] clear: the row's first byte has no byte before it here).
// Reads no byte at or past end, the picture's end.
void FindRunStarts(const std::uint8_t* row, std::size_t width, const std::uint8_t* end,
                   std::uint64_t* starts) {
  const auto room = static_cast<std::size_t>(end - row);
  for (std::size_t at = 0; at < width; at += 16) {
    std::uint64_t bits = 0;
#if defined(__SSE2__)
    if (at + 16 <= room) {
      // Sixteen bytes against the same shifted by one, the byte before put in.
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at));
      const __m128i before =
          _mm_or_si128(_mm_slli_si128(here, 1), _mm_cvtsi32_si128(row[at == 0 ? 0 : at - 1]));
      bits = ~static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, before))) & 0xFFFF;
    } else
#endif
    {
      bits = RunStarts(row, at, end);
      if (at + 8 < width) bits |= RunStarts(row, at + 8, end) << 8;
    }
    if (at % 64 == 0) {
      starts[at / 64] = bits;
    } else {
      starts[at / 64] |= bits << (at % 64);
    }
  }
  if (width % 64 != 0) starts[(width - 1) / 64] &= (std::uint64_t{1} << (width % 64)) - 1;
  starts[0] &= ~std::uint64_t{1};
}

}  // namespace

int ReadPcxHeader(PcxHeader& header, SourceReader& source) {
  return SourceRead(source, header.bytes.data(), kPcxHeaderBytes) == kPcxHeaderBytes ? 1 : 0;
}

int IsPcxRle(const PcxHeader& header) {
  const bool rle = header.bytes[kPcxManufacturer] == kPcxManufacturerZsoft &&
                   header.bytes[kPcxEncoding] == kPcxEncodingRle;
  return rle ? kPass : kFail;
}

std::int32_t PcxWidth(const PcxHeader& header) {
  return static_cast<std::int32_t>(LoadLe16(&header.bytes[kPcxXMax])) -
         static_cast<std::int32_t>(LoadLe16(&header.bytes[kPcxXMin])) + 1;
}

std::int32_t PcxHeight(const PcxHeader& header) {
  return static_cast<std::int32_t>(LoadLe16(&header.bytes[kPcxYMax])) -
         static_cast<std::int32_t>(LoadLe16(&header.bytes[kPcxYMin])) + 1;
}

PixelBuffer DecodePcx8(const PcxHeader& header, SourceReader& source) {
  DecodeShape shape;
  PixelBuffer pixels = ObtainPicture(header, SourceRemaining(source), 1, &shape);
  if (pixels.empty()) return {};
  CodeReader reader;
  StartReading(source, &reader);
  DecodePlanes1(reader, shape, pixels);
  StopReading(reader);
  return pixels;
}

int DecodePcx8Rows(const PcxHeader& header, SourceReader& source, PcxRowSink sink, void* context) {
  const std::int32_t width = PcxWidth(header);
  const std::int32_t height = PcxHeight(header);
  std::uint64_t bytes = 0;
  if (!PictureBytes(width, height, 1, &bytes) ||
      !WithinDecodeBudget(bytes, SourceRemaining(source), kPcxExpansion)) {
    return kFail;
  }
  DecodeShape shape;
  shape.width = static_cast<std::size_t>(width);
  shape.height = static_cast<std::size_t>(height);
  shape.bytes_per_line = LoadLe16(&header.bytes[kPcxBytesPerLine]);
  shape.keep = std::min(shape.width, shape.bytes_per_line);
  // Zeroed: the bytes past a scan line shorter than the picture stay 0.
  PixelBuffer lines = ObtainBuffer(2 * std::uint64_t{shape.width});
  if (lines.empty()) return kFail;
  CodeReader reader;
  StartReading(source, &reader);
  int result = kPass;
  const std::uint8_t* prior = nullptr;
  LineCodes last;
  for (std::size_t y = 0; y < shape.height; ++y) {
    if (TakeRepeatedLine(reader, last)) {
      sink(context, y, prior, prior);
      continue;
    }
    std::uint8_t* line = lines.data() + (prior == lines.data() ? shape.width : 0);
    std::size_t stored = 0;
    if (!DecodeNotedLine(reader, shape, line, &stored, last)) {
      result = kFail;
      break;
    }
    sink(context, y, line, prior);
    prior = line;
  }
  StopReading(reader);
  return result;
}

PixelBuffer DecodePcx24(const PcxHeader& header, SourceReader& source) {
  DecodeShape shape;
  PixelBuffer pixels = ObtainPicture(header, SourceRemaining(source), 3, &shape);
  PixelBuffer line = ObtainBuffer(std::max<std::size_t>(shape.keep, 1));
  if (pixels.empty() || line.empty()) return {};
  CodeReader reader;
  StartReading(source, &reader);
  // A fourth plane (alpha, usually) is decoded to keep the codes in step, then dropped.
  const int planes = header.bytes[kPcxPlanes] == 4 ? 4 : 3;
  DecodePlanes3(reader, shape, planes, line.data(), pixels);
  StopReading(reader);
  return pixels;
}

int ReadPcxPalette(Palette& palette, SourceReader& source) {
  if (SourceByte(source) != kPcxPaletteMarker) return kFail;
  SourceRead(source, palette.data(), palette.size());
  return kPass;
}

int ReadPcxTrailer(Palette& palette, SourceReader& source) {
  if (ReadPcxPalette(palette, source) == kPass) return kPass;
  const std::uint64_t length = SourceLength(source);
  if (length < kPcxTrailerBytes + kPcxHeaderBytes) return kFail;
  SourceSeek(source, length - kPcxTrailerBytes);
  return ReadPcxPalette(palette, source);
}

void WritePcxHeader(std::uint16_t width, std::uint16_t height, std::FILE* stream) {
  PcxHeader header;
  header.bytes[kPcxManufacturer] = kPcxManufacturerZsoft;
  header.bytes[kPcxVersion] = kPcxVersionWritten;
  header.bytes[kPcxEncoding] = kPcxEncodingRle;
  header.bytes[kPcxBitsPerPixel] = kPcxBitsWritten;
  StoreLe16(&header.bytes[kPcxXMax], static_cast<std::uint16_t>(width - 1));
  StoreLe16(&header.bytes[kPcxYMax], static_cast<std::uint16_t>(height - 1));
  header.bytes[kPcxPlanes] = 1;
  StoreLe16(&header.bytes[kPcxBytesPerLine], width);
  StoreLe16(&header.bytes[kPcxPaletteInfo], kPcxPaletteInfoColour);
  std::fwrite(header.bytes.data(), 1, header.bytes.size(), stream);
}

void WritePcxBody(std::uint16_t width, std::uint16_t height, const std::uint8_t* pixels,
                  const Palette& palette, std::FILE* stream) {
  // Codes collect in a fixed block written whenever it fills.
  std::array<std::uint8_t, 32768> out;
  std::size_t used = 0;
  std::size_t flushes = 0;
  auto make_room = [&](std::size_t bytes) {
    if (used + bytes > out.size()) {
      std::fwrite(out.data(), 1, used, stream);
      used = 0;
      ++flushes;
    }
  };
  // Room for the last codes of the runs ending in 64 bytes and of the row's
  // last run: two bytes each.
  constexpr std::size_t kSpanRoom = 2 * 65;
  // Stores a code (in the low byte; above it, the bytes it takes) and the
  // value after it. Both bytes are stored; a literal keeps only the first.
  const auto put_code = [&](unsigned code, std::uint8_t value) {
    if constexpr (std::endian::native == std::endian::little) {
      const auto pair = static_cast<std::uint16_t>((code & 0xFF) | (unsigned{value} << 8));
      std::memcpy(out.data() + used, &pair, 2);
    } else {
      out[used] = static_cast<std::uint8_t>(code);
      out[used + 1] = value;
    }
    used += code >> 8;
  };
  // The codes of a run of 1 to 63 bytes. A select, not a branch: whether a
  // run is a literal is seldom predictable.
  const auto put_short_run = [&](std::uint8_t value, std::size_t length) {
    const unsigned single = kSingleCodes[value];
    const auto counted = static_cast<unsigned>((2u << 8) | (kPcxCountFlag + length));
    const unsigned one = 0u - static_cast<unsigned>(length == 1);
    put_code((single & one) | (counted & ~one), value);
  };
  // The codes of `length` bytes of value: runs of 63 from the start, then the
  // rest, a single byte below 0xC0 as itself. The block has kSpanRoom bytes.
  auto put_run = [&](std::uint8_t value, std::size_t length) {
    for (; length > kPcxMaxRun; length -= kPcxMaxRun) {
      make_room(2 + kSpanRoom);
      out[used++] = kPcxCountFlag + kPcxMaxRun;
      out[used++] = value;
    }
    put_short_run(value, length);
  };
  // The code of one byte alone.
  auto put_single = [&](std::uint8_t value) { put_code(kSingleCodes[value], value); };
  const std::uint8_t* const end = pixels + std::size_t{width} * height;
  std::array<std::uint64_t, 1024> row_starts;  // a bit for each byte of a row
  // The codes of the row before, while they are all in the block: a row equal
  // to it (sprites repeat rows, empty ones above all) takes a copy of them.
  bool before_held = false;
  std::size_t before_at = 0;
  std::size_t before_size = 0;
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels + y * width;
    if (before_held && std::memcmp(row, row - width, width) == 0) {
      if (used + before_size > out.size()) {
        // The block is written; the codes copied, still in it, start it anew.
        std::fwrite(out.data(), 1, used, stream);
        ++flushes;
        std::memmove(out.data(), out.data() + before_at, before_size);
        used = 0;
      } else {
        std::memcpy(out.data() + used, out.data() + before_at, before_size);
      }
      before_at = used;
      used += before_size;
      continue;
    }
    const std::size_t row_at = used;
    const std::size_t flushes_before = flushes;
    // Where each run starts is found first, sixteen bytes at a time, as one
    // bit per byte; each run ends where the next starts, or at the row's end.
    const std::size_t words = (width + 63) / 64;
    FindRunStarts(row, width, end, row_starts.data());
    std::size_t start = 0;
    for (std::size_t word = 0; word < words; ++word) {
      make_room(kSpanRoom);
      const std::size_t at = word * 64;
      std::uint64_t starts = row_starts[word];
      // The row's first byte starts a run too, though it has no bit.
      if ((starts | std::uint64_t{word == 0}) == ~std::uint64_t{0}) {
        // Noise: 64 runs, the last 63 of one byte each, coded in one pass.
        if (at != 0) put_run(row[start], at - start);
        for (std::size_t x = at; x < at + 63; ++x) put_single(row[x]);
        start = at + 63;
        continue;
      }
      if (starts == 0) continue;
      // Only the run that ends first may have begun before this word: the
      // others are 63 bytes at most.
      std::size_t next = at + static_cast<std::size_t>(std::countr_zero(starts));
      starts &= starts - 1;
      put_run(row[start], next - start);
      start = next;
      while (starts != 0) {
        next = at + static_cast<std::size_t>(std::countr_zero(starts));
        starts &= starts - 1;
        put_short_run(row[start], next - start);
        start = next;
      }
    }
    put_run(row[start], width - start);
    before_held = flushes == flushes_before;
    before_at = row_at;
    before_size = used - row_at;
  }
  // The trailer joins the last codes in one write when it fits.
  make_room(kPcxTrailerBytes);
  out[used++] = kPcxPaletteMarker;
  std::memcpy(out.data() + used, palette.data(), palette.size());
  used += palette.size();
  std::fwrite(out.data(), 1, used, stream);
}
