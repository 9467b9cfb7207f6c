#include "formats/png/zlib_check.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "formats/image.h"

namespace {

constexpr int kMaxBits = 15;
constexpr int kPrecodeBits = 7;
constexpr int kMaxLitLen = 286;
constexpr int kMaxDistances = 30;

// Extra bits of the length symbols 257.. and of the distance symbols.
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                         4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                         9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

struct Bits {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t next = 0;  // next byte to load
  std::uint64_t buffer = 0;
  int count = 0;  // bits held in buffer
};

// At least 56 bits held afterwards, unless the input ends first.
inline void Refill(Bits& b) {
  if (b.size - b.next >= 8) {
    // Eight bytes loaded at once; only the whole bytes that fit are counted.
    std::uint64_t word = 0;
    std::memcpy(&word, b.data + b.next, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    b.buffer |= word << b.count;
    b.next += static_cast<std::size_t>((63 - b.count) >> 3);
    b.count |= 56;
    return;
  }
  while (b.count <= 48 && b.next < b.size) {
    b.buffer |= static_cast<std::uint64_t>(b.data[b.next++]) << b.count;
    b.count += 8;
  }
}

// n bits (n <= 16), or -1 when the input ends first.
inline int Take(Bits& b, int n) {
  if (b.count < n) {
    Refill(b);
    if (b.count < n) return -1;
  }
  const int v = static_cast<int>(b.buffer & ((std::uint64_t{1} << n) - 1));
  b.buffer >>= n;
  b.count -= n;
  return v;
}

// A canonical code: counts per length and symbols in code order, for the
// decoding of one code bit by bit.
struct Code {
  std::array<std::uint16_t, kMaxBits + 1> count;
  std::array<std::uint16_t, 288> symbol;
};

// Fills the code's counts and symbols from lengths; returns what is left of
// the code space: 0 complete, above 0 incomplete, -1 over-subscribed.
int Build(Code& code, const std::uint8_t* lengths, int n) {
  code.count.fill(0);
  for (int s = 0; s < n; ++s) ++code.count[lengths[s]];
  code.count[0] = 0;
  int left = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    left <<= 1;
    left -= code.count[len];
    if (left < 0) return -1;
  }
  std::array<std::uint16_t, kMaxBits + 2> offset{};
  for (int len = 1; len <= kMaxBits; ++len) offset[len + 1] = offset[len] + code.count[len];
  for (int s = 0; s < n; ++s) {
    if (lengths[s] != 0) code.symbol[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
  }
  return left;
}

// The next symbol read bit by bit, or -1 for an unused code or the end of
// the input.
int DecodeSlow(Bits& b, const Code& code) {
  int c = 0;
  int first = 0;
  int index = 0;
  for (int len = 1; len <= kMaxBits; ++len) {
    const int bit = Take(b, 1);
    if (bit < 0) return -1;
    c |= bit;
    const int count = code.count[len];
    if (c - count < first) return code.symbol[index + (c - first)];
    index += count;
    first += count;
    first <<= 1;
    c <<= 1;
  }
  return -1;
}

// The walk needs no symbol's value, only how many bits it takes and what
// follows it, so a table entry holds the bits of the codeword and of its
// extra bits together (at most 15 + 13) and its kind. An entry of 0 stands
// for a codeword longer than the table, or one the code does not use: it is
// decoded bit by bit.
constexpr int kLitLenTableBits = 11;
constexpr int kDistanceTableBits = 8;
constexpr std::uint16_t kBitsMask = 0x1F;
constexpr std::uint16_t kLiteral = 1 << 5;
constexpr std::uint16_t kLength = 2 << 5;  // a distance follows
constexpr std::uint16_t kEndOfBlock = 3 << 5;
constexpr std::uint16_t kRefused = 4 << 5;  // a symbol zlib refuses
constexpr std::uint16_t kKindMask = 7 << 5;

struct Tables {
  Code litlen;
  Code distance;
  std::array<std::uint16_t, 1 << kLitLenTableBits> litlen_fast;
  std::array<std::uint16_t, 1 << kDistanceTableBits> distance_fast;
};

std::uint16_t LitLenEntry(int symbol) {
  if (symbol < 256) return kLiteral;
  if (symbol == 256) return kEndOfBlock;
  if (symbol - 257 >= 29) return kRefused;
  return kLength | kLengthExtra[symbol - 257];
}

std::uint16_t DistanceEntry(int symbol) {
  return symbol >= kMaxDistances ? kRefused : kDistanceExtra[symbol];
}

// The table of a code's codewords up to table_bits long, from its lengths.
template <std::size_t kEntries>
void FillTable(std::array<std::uint16_t, kEntries>& table, const std::uint8_t* lengths, int n,
               const Code& code, std::uint16_t (*entry)(int)) {
  constexpr int kTableBits = std::countr_zero(kEntries);
  table.fill(0);
  std::array<int, kMaxBits + 1> next_code{};
  int c = 0;
  for (int len = 1; len <= kMaxBits; ++len) {
    c = (c + code.count[len - 1]) << 1;
    next_code[len] = c;
  }
  for (int s = 0; s < n; ++s) {
    const int len = lengths[s];
    if (len == 0) continue;
    const int canonical = next_code[len]++;
    if (len > kTableBits) continue;
    // Codewords are read from their first bit on, the buffer's lowest.
    int reversed = 0;
    for (int i = 0; i < len; ++i) reversed |= ((canonical >> i) & 1) << (len - 1 - i);
    const auto value = static_cast<std::uint16_t>(entry(s) + len);
    for (int fill = reversed; fill < static_cast<int>(kEntries); fill += 1 << len)
      table[fill] = value;
  }
}
// Two literals whose codewords fit the table together take one entry: the
// walk needs their bits, not their values. Filled from the last entry down,
// so the single literal read at a lower index is not yet paired.
void PairLiterals(std::array<std::uint16_t, 1 << kLitLenTableBits>& table) {
  for (std::size_t i = table.size(); i-- > 0;) {
    const std::uint16_t first = table[i];
    if ((first & kKindMask) != kLiteral) continue;
    const int bits = first & kBitsMask;
    const std::uint16_t second = table[i >> bits];
    if ((second & kKindMask) == kLiteral && (second & kBitsMask) <= kLitLenTableBits - bits) {
      table[i] = static_cast<std::uint16_t>(kLiteral | (bits + (second & kBitsMask)));
    }
  }
}

// Builds both codes and their tables from the block's lengths.
void BuildTables(Tables& t, const std::uint8_t* litlen_lengths, int nlen,
                 const std::uint8_t* distance_lengths, int ndist) {
  Build(t.litlen, litlen_lengths, nlen);
  Build(t.distance, distance_lengths, ndist);
  FillTable(t.litlen_fast, litlen_lengths, nlen, t.litlen, LitLenEntry);
  PairLiterals(t.litlen_fast);
  FillTable(t.distance_fast, distance_lengths, ndist, t.distance, DistanceEntry);
}

// A symbol decoded bit by bit, given its table entry's form: kind and bits
// of extra bits still to take (0 for a distance of 1 to 4); -1 for an unused
// codeword, a symbol zlib refuses or the input's end.
int SlowEntry(Bits& b, const Code& code, std::uint16_t (*entry)(int)) {
  const int symbol = DecodeSlow(b, code);
  if (symbol < 0) return -1;
  const std::uint16_t e = entry(symbol);
  return (e & kKindMask) == kRefused ? -1 : e;
}

// Takes bits that follow a decoded codeword; false when the input ends first.
inline bool Consume(Bits& b, int bits) {
  if (b.count < bits) {
    Refill(b);
    if (b.count < bits) return false;
  }
  b.buffer >>= bits;
  b.count -= bits;
  return true;
}

// Walks one block's symbols to its end of block: false for a codeword the
// code does not use, a symbol zlib refuses (286, 287, distance 30, 31), or
// the input's end. What libdeflate refuses itself (a distance before the
// start, output past the end) it has already refused.
bool WalkSymbols(Bits& bits, const Tables& t) {
  constexpr std::uint64_t kLitLenMask = (1u << kLitLenTableBits) - 1;
  constexpr std::uint64_t kDistanceMask = (1u << kDistanceTableBits) - 1;
  // The reader is held in locals, so that it stays in registers; the rare
  // codewords decoded bit by bit go through the struct.
  Bits b = bits;
  auto slow = [&](const Code& code, std::uint16_t (*entry)(int)) {
    bits = b;
    const int e = SlowEntry(bits, code, entry);
    b = bits;
    return e;
  };
  bool taken = false;
  // Each lookup reads bits already held, so the refill after it runs beside
  // it, not before it: 28 bits or more are held after every step (a refill
  // holds 56, and a step takes at most 28 after one), unless the input has
  // ended, when an entry longer than what is left fails.
  Refill(b);
  for (;;) {
    std::uint16_t e = t.litlen_fast[b.buffer & kLitLenMask];
    Refill(b);
    if (e == 0) {
      const int decoded = slow(t.litlen, LitLenEntry);
      if (decoded < 0) break;
      e = static_cast<std::uint16_t>(decoded);
    }
    const std::uint16_t kind = e & kKindMask;
    if (kind == kRefused || !Consume(b, e & kBitsMask)) break;
    if (kind == kLiteral) {
      // Literals are most symbols: a second entry of them is taken without a
      // refill when its bits are held.
      e = t.litlen_fast[b.buffer & kLitLenMask];
      if ((e & kKindMask) == kLiteral && (e & kBitsMask) <= b.count) {
        b.buffer >>= e & kBitsMask;
        b.count -= e & kBitsMask;
      }
      continue;
    }
    if (kind == kEndOfBlock) {
      taken = true;
      break;
    }
    std::uint16_t d = t.distance_fast[b.buffer & kDistanceMask];
    Refill(b);
    if (d == 0) {
      const int decoded = slow(t.distance, DistanceEntry);
      if (decoded < 0) break;
      d = static_cast<std::uint16_t>(decoded);
    }
    if ((d & kKindMask) != 0 || !Consume(b, d & kBitsMask)) break;
  }
  bits = b;
  return taken;
}

// A dynamic block's header: the code lengths, as zlib reads them.
struct DynamicHeader {
  std::array<std::uint8_t, kMaxLitLen + kMaxDistances> lengths{};
  int nlen = 0;
  int ndist = 0;
};

// Reads the header, refusing what zlib refuses there: more than 286 or 30
// codes, an incomplete code-length code, repeats before the first length or
// past the last, no end-of-block code.
std::uint16_t PrecodeEntry(int symbol) { return static_cast<std::uint16_t>(symbol << 8); }

bool ReadDynamicHeader(Bits& b, DynamicHeader* header) {
  const int hlit = Take(b, 5);
  const int hdist = Take(b, 5);
  const int hclen = Take(b, 4);
  if (hlit < 0 || hdist < 0 || hclen < 0) return false;
  const int nlen = hlit + 257;
  const int ndist = hdist + 1;
  if (nlen > kMaxLitLen || ndist > kMaxDistances) return false;
  std::array<std::uint8_t, 19> pre{};
  for (int i = 0; i < hclen + 4; ++i) {
    const int v = Take(b, 3);
    if (v < 0) return false;
    pre[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(v);
  }
  // Code-length codes are at most 7 bits long and complete: a table of 7
  // bits holds every codeword, as symbol << 8 | length.
  Code precode;
  if (Build(precode, pre.data(), 19) != 0) return false;
  std::array<std::uint16_t, 1 << kPrecodeBits> table;
  FillTable(table, pre.data(), 19, precode, PrecodeEntry);
  std::uint8_t* lengths = header->lengths.data();
  int index = 0;
  while (index < nlen + ndist) {
    if (b.count < kPrecodeBits) Refill(b);
    const std::uint16_t e = table[b.buffer & ((1u << kPrecodeBits) - 1)];
    if (!Consume(b, e & kBitsMask)) return false;
    const int symbol = e >> 8;
    if (symbol < 16) {
      lengths[index++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t value = 0;
    int repeat = 0;
    if (symbol == 16) {
      if (index == 0) return false;
      value = lengths[index - 1];
      repeat = Take(b, 2);
      if (repeat >= 0) repeat += 3;
    } else if (symbol == 17) {
      repeat = Take(b, 3);
      if (repeat >= 0) repeat += 3;
    } else {
      repeat = Take(b, 7);
      if (repeat >= 0) repeat += 11;
    }
    if (repeat < 0 || index + repeat > nlen + ndist) return false;
    while (repeat-- > 0) lengths[index++] = value;
  }
  if (lengths[256] == 0) return false;
  header->nlen = nlen;
  header->ndist = ndist;
  return true;
}

// What is left of a code's space (0 complete, above 0 incomplete, -1
// over-subscribed) and its longest length, without building its table.
struct CodeShape {
  int left = 1;
  int max_length = 0;
};

CodeShape Measure(const std::uint8_t* lengths, int n) {
  std::array<int, kMaxBits + 1> count{};
  CodeShape shape;
  for (int s = 0; s < n; ++s) {
    ++count[lengths[s]];
    if (lengths[s] > shape.max_length) shape.max_length = lengths[s];
  }
  for (int len = 1; len <= kMaxBits; ++len) {
    shape.left = (shape.left << 1) - count[len];
    if (shape.left < 0) return shape;
  }
  return shape;
}

// zlib's rule for literal/length and distance codes: complete, or with
// nothing longer than one bit (an empty distance code included).
bool IsShapeTaken(const CodeShape& shape) {
  return shape.left == 0 || (shape.left > 0 && shape.max_length <= 1);
}

// Whether a block under these codes can hold anything zlib refuses that
// libdeflate follows. Under complete codes every codeword is a symbol both
// decode alike (no symbol 286, 287 or distance 30, 31 has a length here),
// and a distance before the start, or output beyond the filtered size,
// libdeflate refuses itself. An incomplete code is what is left: zlib
// refuses its unused codeword (libdeflate reads it as the used one) and any
// distance under an empty distance code; the distance code matters only
// when some length symbol has a code.
bool MayHoldRefusedCodes(const DynamicHeader& header, const CodeShape& litlen,
                         const CodeShape& distance) {
  if (litlen.left != 0) return true;
  if (distance.left == 0) return false;
  for (int s = 257; s < header.nlen; ++s) {
    if (header.lengths[s] != 0) return true;
  }
  return false;
}

// The fixed codes, symbols 286, 287 and distances 30, 31 included (zlib
// refuses them).
Tables FixedTables() {
  std::array<std::uint8_t, 288> lengths{};
  for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  std::array<std::uint8_t, 32> d{};
  d.fill(5);
  Tables t;
  BuildTables(t, lengths.data(), 288, d.data(), 32);
  return t;
}

}  // namespace

int CheckDeflateBlocks(const std::uint8_t* data, std::size_t size, std::uint64_t /*out_limit*/) {
  static const Tables kFixed = FixedTables();
  Bits b{data, size, 0, 0, 0};
  Tables dynamic;
  for (;;) {
    const int final_block = Take(b, 1);
    const int type = Take(b, 2);
    if (final_block < 0 || type < 0) return kFail;
    if (type == 0) {
      // Stored: to the next byte, then LEN and its complement.
      b.buffer >>= b.count % 8;
      b.count -= b.count % 8;
      b.next -= static_cast<std::size_t>(b.count / 8);
      b.buffer = 0;
      b.count = 0;
      if (b.size - b.next < 4) return kFail;
      const unsigned len = b.data[b.next] | (b.data[b.next + 1] << 8);
      const unsigned nlen = b.data[b.next + 2] | (b.data[b.next + 3] << 8);
      b.next += 4;
      if (len != (~nlen & 0xFFFFu) || b.size - b.next < len) return kFail;
      b.next += len;
    } else if (type == 1) {
      if (!WalkSymbols(b, kFixed)) return kFail;
    } else if (type == 2) {
      DynamicHeader header;
      if (!ReadDynamicHeader(b, &header)) return kFail;
      const std::uint8_t* lengths = header.lengths.data();
      const CodeShape litlen_shape = Measure(lengths, header.nlen);
      const CodeShape distance_shape = Measure(lengths + header.nlen, header.ndist);
      if (!IsShapeTaken(litlen_shape) || !IsShapeTaken(distance_shape)) return kFail;
      // The final block's symbols are walked only to find what complete codes
      // cannot hold; where its end lies, libdeflate's count of used bytes says.
      if (final_block == 1 && !MayHoldRefusedCodes(header, litlen_shape, distance_shape)) {
        return kPass;
      }
      BuildTables(dynamic, lengths, header.nlen, lengths + header.nlen, header.ndist);
      if (!WalkSymbols(b, dynamic)) return kFail;
    } else {
      return kFail;
    }
    if (final_block == 1) return kPass;
  }
}
