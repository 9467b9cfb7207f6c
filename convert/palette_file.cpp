/*
 * Loads a 256-entry palette either from a palette file (GIMP text, JASC text, 768- or 772-byte
 * ACT) or from the palette inside an indexed picture, together with facts about its origin.
 * ReadPaletteFile tells the palette files apart by their first line and then by their length;
 * ReadImagePalette lets ProbeSource name the picture kind and passes control to a reader for that
 * format. Both collect their facts in a local PaletteFileInfo and write the caller's palette and
 * info only once the source has been accepted, so a failed call leaves both as they were and
 * reports the reason through error. Text and picture palettes shorter than 256 colours are padded
 * by FillFrom.
 */
#include "convert/palette_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "convert/job.h"
#include "convert/palette.h"
#include "formats/bmp/bmp.h"
#include "formats/bmp/bmp_kinds.h"
#include "formats/bytes.h"
#include "formats/gif/gif.h"
#include "formats/pcx/pcx.h"
#include "formats/pcx/pcx_planes.h"
#include "formats/png/png_reader.h"
#include "formats/stream.h"
#include "formats/tga/tga.h"

namespace {

constexpr char kGimpSignature[] = "GIMP Palette";
constexpr char kJascSignature[] = "JASC-PAL";
constexpr char kJascVersion[] = "0100";
constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

// Entries past count take entry 0's colour.
void FillFrom(Palette& palette, int count) {
  // With count 16, indices 16 to 255 become copies of entry 0. Matching takes the lowest index, so
  // these copies can never win over index 0; padding with zeros instead would let black match an
  // index the source never defined.
  for (int i = count; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) palette[3 * i + c] = palette[c];
  }
}

bool StartsWith(const std::string& text, const char* prefix) {
  // compare clamps to the text's length, so a text shorter than the prefix is simply unequal.
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The signature, then the end of the line (blanks may come before it).
bool IsSignatureLine(const std::string& head, const char* signature) {
  if (!StartsWith(head, signature)) return false;
  std::size_t at = std::strlen(signature);
  while (at < head.size() && IsBlank(head[at])) ++at;
  // The end of head counts as a line end too, since the caller passes just the first 16 bytes.
  // '\0' is accepted because that buffer is zero-filled when the file is shorter than that.
  return at == head.size() || head[at] == '\n' || head[at] == '\r' || head[at] == '\0';
}

// The file's lines, without line ends; a leading UTF-8 mark is dropped.
std::vector<std::string> SplitLines(std::string text) {
  if (StartsWith(text, kUtf8Mark)) text.erase(0, 3);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Empty lines are kept, so an element's index plus one is its line number in the file. A final
  // '\n' adds no extra line: "a\nb\n" gives two.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// Drops blanks and tabs at both ends; a line of nothing but blanks meets in the middle and gives
// an empty string.
std::string Trimmed(const std::string& line) {
  std::size_t a = 0;
  std::size_t b = line.size();
  while (a < b && IsBlank(line[a])) ++a;
  while (b > a && IsBlank(line[b - 1])) --b;
  return line.substr(a, b - a);
}

std::string LineError(std::size_t index, const std::string& what) {
  return "line " + std::to_string(index + 1) + ": " + what;
}

// Reads a whole number at *pos after blanks; false when there is none.
bool ReadNumber(const std::string& line, std::size_t* pos, long* value, std::string* text) {
  while (*pos < line.size() && IsBlank(line[*pos])) ++*pos;
  const std::size_t start = *pos;
  long n = 0;
  while (*pos < line.size() && line[*pos] >= '0' && line[*pos] <= '9') {
    // Digits stop adding up once n has six of them, so a long run cannot overflow: "1234567" ends
    // as 123456. That is still far above every limit the callers test, so it is rejected all the
    // same, and the remaining digits are still consumed.
    if (n < 100000) n = n * 10 + (line[*pos] - '0');
    ++*pos;
  }
  // text runs on to the next blank, past the digits if need be, so messages can quote the whole
  // word. For "12a", *pos stops after the 12 and text is "12a"; the result is true, and the caller
  // has to check what stands at *pos.
  std::size_t end = *pos;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  *text = line.substr(start, end - start);
  *value = n;
  return *pos > start;
}

// Parses "R G B" at the start of line into entry. With rest_allowed, a name
// may follow after a blank; otherwise only blanks.
bool ParseColourLine(const std::string& line, bool rest_allowed, std::uint8_t* entry,
                     std::string* what) {
  static const char* const kNames[] = {"red", "green", "blue"};
  std::size_t pos = 0;
  for (int c = 0; c < 3; ++c) {
    long value = 0;
    std::string text;
    const bool number = ReadNumber(line, &pos, &value, &text);
    // A number must be followed by a blank or the end of the line, which turns away "12a" and
    // "1.5". A sign is no digit, so "-1" counts as no number.
    if (!number || (pos < line.size() && !IsBlank(line[pos]))) {
      *what = text.empty()
                  ? std::string("expected a ") + kNames[c] + " value, found the end of the line"
                  : "'" + text + "' is not a " + kNames[c] + " value (0 to 255)";
      return false;
    }
    if (value > 255) {
      *what = std::string(kNames[c]) + " value " + text + " is above 255";
      return false;
    }
    // Bytes are stored as they are parsed, so a line that fails at blue has already changed red
    // and green. Callers therefore parse into a local palette.
    entry[c] = static_cast<std::uint8_t>(value);
  }
  if (!rest_allowed && !Trimmed(line.substr(pos)).empty()) {
    *what = "unexpected '" + Trimmed(line.substr(pos)) + "' after the three values";
    return false;
  }
  return true;
}

// Reads the colour lines in file order into a local palette, taking the number of colours from the
// lines themselves, as the format announces none. Blank lines, '#' comments and the Name and
// Columns lines may stand anywhere after the signature. out and info are set only after the last
// line has passed.
int ParseGimp(const std::vector<std::string>& lines, Palette& out, PaletteFileInfo* info,
              std::string* error) {
  Palette palette{};
  int count = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string line = Trimmed(lines[i]);
    if (line.empty() || line[0] == '#' || StartsWith(line, "Name:") ||
        StartsWith(line, "Columns:")) {
      continue;
    }
    // Tested before parsing, because entry 256 would lie beyond the 768 bytes of the palette.
    // Skipped lines never get here, so comments after the 256th colour do no harm.
    if (count == 256) {
      *error = LineError(i, "more than 256 colours");
      return kFail;
    }
    std::string what;
    if (!ParseColourLine(line, true, &palette[3 * count], &what)) {
      *error = LineError(i, what);
      return kFail;
    }
    ++count;
  }
  if (count == 0) {
    *error = "no colours: a GIMP palette needs at least one 'R G B' line";
    return kFail;
  }
  FillFrom(palette, count);
  out = palette;
  info->kind = kPaletteFileGimp;
  info->colours = count;
  return kPass;
}

// Here the layout is fixed: signature, version, number of colours, then exactly that many colour
// lines. Unlike the GIMP form, nothing may stand between the colours or after the three values,
// and only blank lines may follow the last colour.
int ParseJasc(const std::vector<std::string>& lines, Palette& out, PaletteFileInfo* info,
              std::string* error) {
  if (lines.size() < 2 || Trimmed(lines[1]) != kJascVersion) {
    *error = LineError(1, "expected the version 0100");
    return kFail;
  }
  long count = 0;
  std::string text;
  std::size_t pos = 0;
  // A missing third line becomes an empty string, which ReadNumber refuses, so it ends in the same
  // message as a malformed count.
  const std::string count_line = lines.size() > 2 ? Trimmed(lines[2]) : "";
  // pos must reach the end of the trimmed line, so "16" passes and "16 colours" does not. The
  // range test also keeps the writes at 3 * k inside the palette.
  if (!ReadNumber(count_line, &pos, &count, &text) || pos != count_line.size() || count < 1 ||
      count > 256) {
    *error = LineError(2, "expected the number of colours (1 to 256), found '" + count_line + "'");
    return kFail;
  }
  Palette palette{};
  for (long k = 0; k < count; ++k) {
    const std::size_t i = 3 + static_cast<std::size_t>(k);
    if (i >= lines.size()) {
      *error = LineError(i, "the file ends after " + std::to_string(k) + " of the " +
                                std::to_string(count) + " colours announced on line 3");
      return kFail;
    }
    std::string what;
    if (!ParseColourLine(lines[i], false, &palette[3 * k], &what)) {
      *error = LineError(i, what);
      return kFail;
    }
  }
  // Text after the announced colours means that the count and the list disagree, so the file is
  // refused instead of being cut short.
  for (std::size_t i = 3 + static_cast<std::size_t>(count); i < lines.size(); ++i) {
    if (!Trimmed(lines[i]).empty()) {
      *error =
          LineError(i, "more colours than the " + std::to_string(count) + " announced on line 3");
      return kFail;
    }
  }
  FillFrom(palette, static_cast<int>(count));
  out = palette;
  info->kind = kPaletteFileJasc;
  info->colours = static_cast<int>(count);
  return kPass;
}

// 768 bytes from the stream's position into palette in act_order.
void ReadActInOrder(Palette& palette, std::FILE* stream, int act_order) {
  // The reversed order puts file entry 255 - i at index i; the forward order below keeps file
  // entry i at index i.
  if (act_order != kActForward) {
    ReadActPalette(palette, stream);
    return;
  }
  std::array<std::uint8_t, kPaletteBytes> scratch{};
  ReadBytes(stream, scratch.data(), scratch.size());
  std::copy(scratch.begin(), scratch.end(), palette.begin());
}

// Reads the four bytes after the 768 colour bytes first and loads the colours only when both
// numbers are acceptable, so palette is untouched on failure. All 256 entries are loaded whatever
// the count says; the count is merely reported in info.
int ReadActCounted(std::FILE* stream, Palette& palette, PaletteFileInfo* info, std::string* error,
                   int act_order) {
  std::array<std::uint8_t, 4> tail{};
  if (StreamSeek(stream, static_cast<std::int64_t>(kActCountOffset), SEEK_SET) != 0 ||
      ReadBytes(stream, tail.data(), tail.size()) != tail.size()) {
    *error = "cannot read bytes 768 to 771";
    return kFail;
  }
  // Both numbers are stored high byte first: bytes 01 00 give a count of 256, and FF FF in the
  // second pair gives 65535, meaning no transparent index.
  const unsigned count = (unsigned{tail[0]} << 8) | tail[1];
  const unsigned transparent = (unsigned{tail[2]} << 8) | tail[3];
  if (count > 256) {
    *error = "byte 768: colour count " + std::to_string(count) + " is above 256";
    return kFail;
  }
  if (transparent > 255 && transparent != kActNoTransparent) {
    *error = "byte 770: transparent index " + std::to_string(transparent) +
             " is no colour index (0 to 255, or 65535 for none)";
    return kFail;
  }
  // The tail read left the stream at byte 772, while the colours start at byte 0.
  std::rewind(stream);
  ReadActInOrder(palette, stream, act_order);
  info->kind = kPaletteFileActCounted;
  info->colours = static_cast<int>(count);
  // The index is passed on as the file holds it, in either act_order; -1 stands for none.
  info->transparent = transparent == kActNoTransparent ? -1 : static_cast<int>(transparent);
  return kPass;
}

// The palette trailer of a one-plane PCX, found where the conversion finds it:
// right after the rows, or else 769 bytes before the end of the file.
bool ReadPcxImageTrailer(SourceReader& source, const PcxHeader& header, Palette& palette) {
  SourceSeek(source, kPcxHeaderBytes);
  // When the rows decode, the reader has been left behind them and the trailer must follow there.
  // The position at the end of the file is tried only when decoding yields nothing.
  if (!DecodePcx8(header, source).empty()) return ReadPcxTrailer(palette, source) == kPass;
  const std::uint64_t length = SourceLength(source);
  // Besides requiring room for header and trailer, this keeps the unsigned subtraction below from
  // wrapping round on a short file.
  if (length < kPcxTrailerBytes + kPcxHeaderBytes) return false;
  SourceSeek(source, length - kPcxTrailerBytes);
  return ReadPcxPalette(palette, source) == kPass;
}

int ReadPcxImagePalette(SourceReader& source, Palette& palette, int* colours, std::string* error) {
  PcxHeader header;
  ReadPcxHeader(header, source);
  if (header.bytes[kPcxPlanes] != 1) {
    *error = "a PCX of " + std::to_string(header.bytes[kPcxPlanes]) +
             " planes holds red, green and blue, not a palette";
    return kFail;
  }
  Palette read{};
  if (!ReadPcxImageTrailer(source, header, read)) {
    *error = "no 256-colour palette (marker 12 and 768 bytes) after the rows or at the end";
    return kFail;
  }
  palette = read;
  *colours = 256;
  return kPass;
}

// Uncompressed 8, 24 or 32 bits under a 12- or 40-byte header, read as it always was.
bool IsBmpKindReadBefore(SourceReader& source, const SourceProbe& probe) {
  BmpFacts facts;
  std::string reason;
  // reason is dropped on purpose: a false result sends the caller to ReadBmpLayoutPalette, which
  // calls ReadBmpFacts again and reports the failure through error.
  return ReadBmpFacts(probe.first.data(), probe.held, SourceLength(source), &facts, &reason) ==
             kPass &&
         facts.today;
}

// The other layouts: palettes below 8 bits, 8 bits under the longer headers, RLE.
int ReadBmpLayoutPalette(SourceReader& source, const SourceProbe& probe, Palette& palette,
                         int* colours, std::string* error) {
  BmpFacts facts;
  if (ReadBmpFacts(probe.first.data(), probe.held, SourceLength(source), &facts, error) != kPass) {
    return kFail;
  }
  if (facts.bits > 8) {
    *error =
        "a " + std::to_string(facts.bits) + "-bit BMP holds red, green and blue, not a palette";
    return kFail;
  }
  ReadBmpPaletteOf(source, facts, &palette);
  *colours = static_cast<int>(std::min<std::size_t>(facts.palette_entries, 256));
  return kPass;
}

// Decodes the picture to get at its colour table, so a GIF that fails to decode yields no palette
// either.
int ReadGifImagePalette(SourceReader& source, Palette& palette, int* colours, std::string* error) {
  GifPicture picture;
  if (DecodeGif(source, &picture, error) != kPass) return kFail;
  if (picture.colours == 0) {
    *error = "a GIF without a colour table";
    return kFail;
  }
  palette = picture.palette;
  *colours = picture.colours;
  return kPass;
}

int ReadTgaImagePalette(SourceReader& source, const SourceProbe& probe, Palette& palette,
                        int* colours, std::string* error) {
  if (probe.format != kFormatTgaMapped) {
    *error = "a truecolour or grey TGA holds no palette";
    return kFail;
  }
  // The map is taken from a full decode; the header fields below serve only to work out how many
  // indices it reaches.
  TgaPicture picture;
  if (DecodeTga(source, &picture) != kPass) {
    *error = "the TGA cannot be read";
    return kFail;
  }
  palette = picture.palette;
  // The map's entries stand from its first index on.
  const unsigned first = LoadLe16(probe.first.data() + kTgaMapFirst);
  // A map of 32 entries starting at index 16 reaches index 47, so colours becomes 48, which
  // includes the 16 indices before it. The cap keeps the result within the palette.
  const unsigned entries = LoadLe16(probe.first.data() + kTgaMapLength);
  *colours = static_cast<int>(std::min(256u, first + entries));
  return kPass;
}

// Works out where the palette starts, how many entries it has and how wide they are, and checks
// that against the file's length before reading any entry. The short header has 3-byte entries and
// no count field, so its count comes from the gap before the pixel data; the 40-byte header has
// 4-byte entries and a count field.
int ReadBmpImagePalette(SourceReader& source, Palette& palette, int* colours, std::string* error) {
  const auto length = static_cast<std::int64_t>(SourceLength(source));
  BmpFileHeader file_header;
  ReadBmpFileHeader(file_header, source);
  const int header_kind = BmpHeaderKind(source);
  std::uint16_t bits = 0;
  std::int64_t count = 256;
  std::int64_t entry_bytes = 4;
  std::int64_t start = kBmpFileHeaderBytes;
  BmpCoreHeader core;
  BmpInfoHeader info_header;
  if (header_kind == kBmpCoreHeader) {
    ReadBmpCoreHeader(core, source);
    bits = LoadLe16(&core.bytes[kBcBitCount]);
    entry_bytes = 3;
    start += kBmpCoreHeaderBytes;
    // As the reader takes it: no more entries than fit before the pixel data.
    const std::int64_t pixels = LoadLe32(&file_header.bytes[kBfOffBits]);
    // The short header's palette starts at 14 + 12 = 26, so pixel data at byte 74 leaves (74 - 26)
    // / 3 = 16 entries. An offset before the palette or beyond the file says nothing useful, and
    // count stays 256. An offset of exactly 26 gives 0, which is refused below.
    if (pixels >= start && pixels < length)
      count = std::min<std::int64_t>(256, (pixels - start) / 3);
  } else {
    ReadBmpInfoHeader(info_header, source);
    bits = LoadLe16(&info_header.bytes[kBiBitCount]);
    start += kBmpInfoHeaderBytes;
    const std::uint32_t used = LoadLe32(&info_header.bytes[kBiClrUsed]);
    // Zero in this field means the full 256 entries for 8 bits; a larger number is held to 256 as
    // well, the most a palette can take.
    if (used != 0 && used < 256) count = used;
  }
  if (bits != 8) {
    *error = "a " + std::to_string(bits) + "-bit BMP holds red, green and blue, not a palette";
    return kFail;
  }
  if (count == 0) {
    *error = "byte " + std::to_string(start) + ": no room for a palette before the pixel data";
    return kFail;
  }
  // For 256 entries under the 40-byte header this asks for 54 + 256 * 4 = 1078 bytes. The sum is
  // done in 64 bits.
  if (start + count * entry_bytes > length) {
    *error = "byte " + std::to_string(length) + ": the file ends inside its palette of " +
             std::to_string(count) + " colours";
    return kFail;
  }
  Palette read{};
  SourceSeek(source, static_cast<std::uint64_t>(start));
  if (header_kind == kBmpCoreHeader) {
    ReadBmpCorePalette(read, file_header, source);
  } else {
    ReadBmpInfoPalette(read, info_header, source);
  }
  palette = read;
  *colours = static_cast<int>(count);
  return kPass;
}

// Walks the chunks to the first PLTE before the pixel data.
int ReadPngImagePalette(SourceReader& source, Palette& palette, int* colours, std::string* error) {
  std::array<std::uint8_t, kPngHeaderBytes> header{};
  SourceRead(source, header.data(), header.size());
  if (header[kPngColorType] != kPngColorPalette) {
    *error = "a PNG of colour type " + std::to_string(header[kPngColorType]) +
             " holds red, green and blue, not a palette";
    return kFail;
  }
  const auto length = static_cast<std::int64_t>(SourceLength(source));
  // The first chunk follows the 8-byte PNG signature.
  std::int64_t at = 8;
  for (;;) {
    std::array<std::uint8_t, 8> chunk{};
    SourceSeek(source, static_cast<std::uint64_t>(at));
    // A chunk takes at least 12 bytes: 4 of length, 4 of type and 4 of checksum around its data.
    if (at + 12 > length || SourceRead(source, chunk.data(), chunk.size()) != chunk.size()) {
      *error = "byte " + std::to_string(at) + ": the file ends before a PLTE chunk";
      return kFail;
    }
    const std::int64_t size = LoadBe32(chunk.data());
    // size can be anything up to 32 bits, so it is held in 64 bits to keep this sum from
    // overflowing. The check also ensures that the step at the end of the loop stays within the
    // file.
    if (at + 12 + size > length) {
      *error = "byte " + std::to_string(at) + ": a chunk of " + std::to_string(size) +
               " bytes runs past the end of the file";
      return kFail;
    }
    if (std::memcmp(chunk.data() + 4, "IDAT", 4) == 0 ||
        std::memcmp(chunk.data() + 4, "IEND", 4) == 0) {
      *error = "byte " + std::to_string(at) + ": no PLTE chunk before the pixel data";
      return kFail;
    }
    if (std::memcmp(chunk.data() + 4, "PLTE", 4) == 0) {
      if (size == 0 || size % 3 != 0 || size > static_cast<std::int64_t>(kPaletteBytes)) {
        *error = "byte " + std::to_string(at) + ": a PLTE chunk of " + std::to_string(size) +
                 " bytes (3 to 768, a multiple of 3)";
        return kFail;
      }
      Palette read{};
      // No seek is needed: the 8 bytes read above leave the source at the chunk's data. Entries
      // past size stay zero here and are filled by ReadImagePalette.
      SourceRead(source, read.data(), static_cast<std::size_t>(size));
      palette = read;
      *colours = static_cast<int>(size / 3);
      return kPass;
    }
    // A 13-byte IHDR at byte 8 leads to 8 + 12 + 13 = 33. Each pass moves on by 12 bytes or more,
    // so the loop ends even on empty chunks.
    at += 12 + size;
  }
}

}  // namespace

// Tests the text signatures before the lengths, so a text palette that happens to be 768 or 772
// bytes long is still read as text. An ACT has no signature and is known by its length alone. Any
// act_order other than kActForward counts as reversed.
int ReadPaletteFile(std::FILE* stream, Palette& palette, PaletteFileInfo* info, std::string* error,
                    int act_order) {
  PaletteFileInfo found;
  found.act_order = act_order == kActForward ? kActForward : kActReversed;
  const std::int64_t length = StreamLength(stream);
  std::array<char, 16> start{};
  ReadBytes(stream, start.data(), start.size());
  std::rewind(stream);
  std::string head(start.data(), start.size());
  // The mark takes 3 of the 16 bytes, leaving 13: the 12 letters of "GIMP Palette" and one more to
  // show that the line ends.
  if (StartsWith(head, kUtf8Mark)) head.erase(0, 3);
  // A text palette is known by its whole first line, which no real ACT starts with.
  const bool gimp = IsSignatureLine(head, kGimpSignature);
  const bool jasc = IsSignatureLine(head, kJascSignature);
  if (gimp || jasc) {
    // Checked before the buffer is allocated, as its size comes straight from the file's length.
    if (length > kMaxTextPaletteBytes) {
      *error = std::to_string(length) + " bytes: too long for a text palette (at most 1 MiB)";
      return kFail;
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    // Cuts the text to what was actually read, so a short read leaves no trailing zero bytes to be
    // parsed as a line.
    text.resize(ReadBytes(stream, text.data(), text.size()));
    const std::vector<std::string> lines = SplitLines(std::move(text));
    const int result =
        gimp ? ParseGimp(lines, palette, &found, error) : ParseJasc(lines, palette, &found, error);
    if (result == kPass) *info = found;
    return result;
  }
  if (length == kActFileBytes) {
    ReadActInOrder(palette, stream, found.act_order);
    found.kind = kPaletteFileAct;
    found.colours = 256;
    *info = found;
    return kPass;
  }
  if (length == kActCountedFileBytes) {
    const int result = ReadActCounted(stream, palette, &found, error, found.act_order);
    if (result == kPass) *info = found;
    return result;
  }
  *error = std::to_string(length) +
           " bytes: not a palette (an ACT palette is 768 or 772 bytes; text palettes start "
           "with the line 'GIMP Palette' or 'JASC-PAL')";
  return kFail;
}

// Each format's reader fills the local palette and the number of colours; padding and the copy to
// the caller happen once, after the switch, for all kinds.
int ReadImagePalette(std::FILE* stream, Palette& palette, PaletteFileInfo* info,
                     std::string* error) {
  SourceReader source;
  if (OpenSourceReader(stream, &source) != kReaderOpened) {
    *error = source.error != 0 ? std::string("cannot read: ") + std::strerror(source.error)
                               : "cannot read: it changed while read";
    return kFail;
  }
  PaletteFileInfo found;
  found.kind = kPaletteFileImage;
  SourceProbe probe;
  found.image_kind = ProbeSource(source, &probe);
  Palette read{};
  int result = kFail;
  PcxHeader pcx;
  std::copy_n(probe.first.begin(), kPcxHeaderBytes, pcx.bytes.begin());
  switch (found.image_kind) {
    case kSourcePcx:
      // A planar PCX has its colours in the header, so PcxPlanarPalette needs nothing but the
      // bytes already probed. Other PCX files go through the trailer after the rows.
      if (IsPcxPlanarLayout(pcx) == kPass) {
        read = PcxPlanarPalette(pcx);
        const bool nibbles = pcx.bytes[kPcxBitsPerPixel] == 4;
        // Four bits per pixel can name 16 colours. Otherwise each plane adds one bit to the index:
        // 1 plane gives 2 colours, 3 give 8 and 4 give 16.
        found.colours = nibbles ? 16 : 1 << pcx.bytes[kPcxPlanes];
        result = kPass;
      } else {
        result = ReadPcxImagePalette(source, read, &found.colours, error);
      }
      break;
    case kSourceBmp:
      result = IsBmpKindReadBefore(source, probe)
                   ? ReadBmpImagePalette(source, read, &found.colours, error)
                   : ReadBmpLayoutPalette(source, probe, read, &found.colours, error);
      break;
    case kSourcePng:
      result = ReadPngImagePalette(source, read, &found.colours, error);
      break;
    case kSourceGif:
      result = ReadGifImagePalette(source, read, &found.colours, error);
      break;
    case kSourceTga:
      result = ReadTgaImagePalette(source, probe, read, &found.colours, error);
      break;
    default:
      *error = probe.reason.empty() ? "not a picture of a kind this program reads" : probe.reason;
      return kFail;
  }
  if (result != kPass) return kFail;
  // Must run before the copy below, and relies on found.colours having been set by the branch
  // taken. At 256 it changes nothing.
  FillFrom(read, found.colours);
  palette = read;
  *info = found;
  return kPass;
}

// Follows the same rule as the readers: whatever is not kActForward is reversed.
const char* ActOrderName(int act_order) {
  return act_order == kActForward ? "forward" : "reversed";
}

// image_kind is consulted only for palettes taken from a picture. PNG has no case of its own and
// is the inner default, so a newly supported picture kind needs a case here or it will be
// described as a PNG.
std::string DescribePaletteFile(const PaletteFileInfo& info) {
  switch (info.kind) {
    case kPaletteFileAct:
      return "768-byte ACT";
    case kPaletteFileActCounted:
      return "772-byte ACT";
    case kPaletteFileGimp:
      return "GIMP palette";
    case kPaletteFileJasc:
      return "JASC-PAL palette";
    case kPaletteFileImage:
      switch (info.image_kind) {
        case kSourcePcx:
          return "indexed PCX";
        case kSourceBmp:
          return "indexed BMP";
        case kSourceGif:
          return "GIF";
        case kSourceTga:
          return "colour-mapped TGA";
        default:
          return "indexed PNG";
      }
    default:
      return "palette";
  }
}
