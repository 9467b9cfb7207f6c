#include "formats/pcx/pcx.h"

#include <algorithm>
#include <cstring>

#include "formats/buffer.h"
#include "formats/bytes.h"
#include "formats/source_buffer.h"
#include "formats/stream.h"

namespace {

constexpr std::uint8_t kPcxCountFlag = 0xC0;
constexpr std::uint8_t kPcxCountMask = 0x3F;
constexpr std::size_t kPcxMaxRun = 63;
constexpr std::uint8_t kPcxVersionWritten = 5;
constexpr std::uint8_t kPcxBitsWritten = 8;
constexpr std::uint8_t kPcxPaletteInfoColour = 1;

// Encoded data is read ahead in blocks; once decoding succeeds the stream is
// moved back by what was read but not used, so it stands after the last scan
// line. A stream that cannot tell its position (a pipe) cannot be moved back
// and is read one byte per block.
constexpr std::size_t kCodeBlockBytes = std::size_t{64} << 10;

// Codes come from a stream through block, or from a file in memory, whose
// remaining bytes are then the one block there is.
struct CodeReader {
  std::FILE* stream = nullptr;
  std::vector<std::uint8_t> block;
  const std::uint8_t* codes = nullptr;  // block's bytes, or the file's
  std::size_t next = 0;                 // first unused byte of codes
  std::size_t end = 0;                  // bytes held in codes
  bool ended = false;                   // the stream has nothing more
};

bool Refill(CodeReader& reader) {
  if (reader.ended || reader.stream == nullptr) return false;
  reader.next = 0;
  reader.end = ReadBytes(reader.stream, reader.block.data(), reader.block.size());
  if (reader.end == 0) reader.ended = true;
  return reader.end != 0;
}

// The next code byte, or -1 at the end of the stream.
inline int NextCode(CodeReader& reader) {
  if (reader.next == reader.end && !Refill(reader)) return -1;
  return reader.codes[reader.next++];
}

// Decodes one scan line of bytes_per_line bytes; the first `keep` of them go
// to line (keep is at most bytes_per_line). Returns false when the stream ended
// inside the line; *stored is how many leading bytes of line were written.
bool DecodeScanLine(CodeReader& reader, std::uint8_t* line, std::size_t keep,
                    std::size_t bytes_per_line, std::size_t* stored) {
  std::size_t position = 0;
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
  return position >= bytes_per_line;
}

// Puts back what was read ahead, so the stream stands after the last code used.
void ReturnUnusedCodes(CodeReader& reader) {
  if (reader.stream == nullptr) return;
  const std::size_t unused = reader.end - reader.next;
  if (unused != 0) StreamSeek(reader.stream, -static_cast<std::int64_t>(unused), SEEK_CUR);
}

struct DecodeShape {
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t bytes_per_line = 0;
  std::size_t keep = 0;  // bytes of a scan line that are picture data
};

// Sizes the picture and obtains its zeroed buffer, or refuses before anything
// is read: a size below 1, one that does not fit, or more than the rest of the
// stream could encode.
PixelBuffer ObtainPicture(const PcxHeader& header, std::uint64_t remaining, std::int64_t channels,
                          DecodeShape* shape) {
  const std::int32_t width = PcxWidth(header);
  const std::int32_t height = PcxHeight(header);
  std::uint64_t bytes = 0;
  if (!PictureBytes(width, height, channels, &bytes)) return {};
  if (!WithinDecodeBudget(bytes, remaining, kPcxExpansion)) return {};
  PixelBuffer pixels = ObtainBuffer(bytes);
  if (pixels.empty()) return {};
  shape->width = static_cast<std::size_t>(width);
  shape->height = static_cast<std::size_t>(height);
  shape->bytes_per_line = LoadLe16(&header.bytes[kPcxBytesPerLine]);
  shape->keep = std::min(shape->width, shape->bytes_per_line);
  return pixels;
}

// False when the read-ahead block cannot be had; nothing is read then.
bool StartReading(std::FILE* stream, CodeReader* reader) {
  reader->stream = stream;
  reader->block = ObtainBuffer(StreamTell(stream) >= 0 ? kCodeBlockBytes : 1);
  reader->codes = reader->block.data();
  return !reader->block.empty();
}

void StartReading(const SourceBytes& source, CodeReader* reader) {
  reader->codes = source.data + (source.at < source.size ? source.at : source.size);
  reader->end = static_cast<std::size_t>(SourceRemaining(source));
}

// The decoders on either reader; pixels was obtained already. True when every
// scan line was decoded whole.
bool DecodePlanes1(CodeReader& reader, const DecodeShape& shape, PixelBuffer& pixels) {
  std::size_t stored = 0;
  for (std::size_t y = 0; y < shape.height; ++y) {
    // Pixels the stream never reaches stay 0.
    if (!DecodeScanLine(reader, pixels.data() + y * shape.width, shape.keep, shape.bytes_per_line,
                        &stored)) {
      return false;
    }
  }
  return true;
}

bool DecodePlanes3(CodeReader& reader, const DecodeShape& shape, int planes, std::uint8_t* line,
                   PixelBuffer& pixels) {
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

}  // namespace

int ReadPcxHeader(PcxHeader& header, std::FILE* stream) {
  return ReadBytes(stream, header.bytes.data(), kPcxHeaderBytes) == kPcxHeaderBytes ? 1 : 0;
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

PixelBuffer DecodePcx8(const PcxHeader& header, std::FILE* stream) {
  DecodeShape shape;
  PixelBuffer pixels = ObtainPicture(header, StreamRemaining(stream), 1, &shape);
  CodeReader reader;
  if (pixels.empty() || !StartReading(stream, &reader)) return {};
  if (DecodePlanes1(reader, shape, pixels)) ReturnUnusedCodes(reader);
  return pixels;
}

PixelBuffer DecodePcx24(const PcxHeader& header, std::FILE* stream) {
  DecodeShape shape;
  PixelBuffer pixels = ObtainPicture(header, StreamRemaining(stream), 3, &shape);
  PixelBuffer line = ObtainBuffer(std::max<std::size_t>(shape.keep, 1));
  CodeReader reader;
  if (pixels.empty() || line.empty() || !StartReading(stream, &reader)) return {};
  // A fourth plane (alpha, usually) is decoded to keep the codes in step, then dropped.
  const int planes = header.bytes[kPcxPlanes] == 4 ? 4 : 3;
  if (DecodePlanes3(reader, shape, planes, line.data(), pixels)) ReturnUnusedCodes(reader);
  return pixels;
}

PixelBuffer DecodePcx8Bytes(const PcxHeader& header, SourceBytes& source) {
  DecodeShape shape;
  PixelBuffer pixels = ObtainPicture(header, SourceRemaining(source), 1, &shape);
  if (pixels.empty()) return {};
  CodeReader reader;
  StartReading(source, &reader);
  // As the stream is left: after the last code used, or at the end.
  source.at = DecodePlanes1(reader, shape, pixels)
                  ? source.at + reader.next
                  : std::max<std::uint64_t>(source.at, source.size);
  return pixels;
}

PixelBuffer DecodePcx24Bytes(const PcxHeader& header, SourceBytes& source) {
  DecodeShape shape;
  PixelBuffer pixels = ObtainPicture(header, SourceRemaining(source), 3, &shape);
  PixelBuffer line = ObtainBuffer(std::max<std::size_t>(shape.keep, 1));
  if (pixels.empty() || line.empty()) return {};
  CodeReader reader;
  StartReading(source, &reader);
  const int planes = header.bytes[kPcxPlanes] == 4 ? 4 : 3;
  source.at = DecodePlanes3(reader, shape, planes, line.data(), pixels)
                  ? source.at + reader.next
                  : std::max<std::uint64_t>(source.at, source.size);
  return pixels;
}

int ReadPcxPaletteBytes(Palette& palette, SourceBytes& source) {
  if (source.at >= source.size || source.data[source.at] != kPcxPaletteMarker) {
    if (source.at < source.size) ++source.at;
    return kFail;
  }
  ++source.at;
  SourceRead(source, palette.data(), palette.size());
  return kPass;
}

int ReadPcxPalette(Palette& palette, std::FILE* stream) {
  if (std::fgetc(stream) != kPcxPaletteMarker) return kFail;
  ReadBytes(stream, palette.data(), palette.size());
  return kPass;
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
  // Codes collect in a fixed block written whenever it fills; a run adds 2 at most.
  std::array<std::uint8_t, 8192> out;
  std::size_t used = 0;
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels + y * width;
    std::size_t x = 0;
    while (x < width) {
      const std::uint8_t value = row[x];
      const std::size_t limit = std::min<std::size_t>(width - x, kPcxMaxRun);
      std::size_t run = 1;
      while (run < limit && row[x + run] == value) ++run;
      if (used + 2 > out.size()) {
        std::fwrite(out.data(), 1, used, stream);
        used = 0;
      }
      if (run == 1 && value < kPcxCountFlag) {
        out[used++] = value;
      } else {
        out[used++] = static_cast<std::uint8_t>(kPcxCountFlag + run);
        out[used++] = value;
      }
      x += run;
    }
  }
  if (used + 1 > out.size()) {
    std::fwrite(out.data(), 1, used, stream);
    used = 0;
  }
  out[used++] = kPcxPaletteMarker;
  std::fwrite(out.data(), 1, used, stream);
  std::fwrite(palette.data(), 1, palette.size(), stream);
}
