#include "formats/png/zlib_check.h"

#include <algorithm>
#include <array>

#include "formats/image.h"

namespace {

constexpr int kMaxBits = 15;
constexpr int kFastBits = 12;
constexpr int kPrecodeBits = 7;
constexpr int kMaxLitLen = 286;
constexpr int kMaxDistances = 30;

// Length and distance bases and extra bits, symbols 257.. and 0...
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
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

inline void Refill(Bits& b) {
  while (b.count <= 56 && b.next < b.size) {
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

// A canonical code: counts per length, symbols in code order, and a table
// of the codes up to fast_bits long (symbol | length << 12; 0 for longer or
// unused ones). Build fills what Decode reads: the symbols in use and the
// table's first 1 << fast_bits entries, so the arrays start unset.
struct Code {
  std::array<std::uint16_t, kMaxBits + 1> count;
  std::array<std::uint16_t, 288> symbol;
  std::array<std::uint16_t, 1 << kFastBits> fast;
  int fast_bits = kFastBits;
};

// Builds the code; returns what is left of the code space: 0 complete, above
// 0 incomplete, -1 over-subscribed.
int Build(Code& code, const std::uint8_t* lengths, int n, int fast_bits = kFastBits) {
  code.count.fill(0);
  code.fast_bits = fast_bits;
  std::fill_n(code.fast.begin(), std::size_t{1} << fast_bits, 0);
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
  std::array<std::uint16_t, kMaxBits + 2> next_code{};
  int c = 0;
  for (int len = 1; len <= kMaxBits; ++len) {
    c = (c + code.count[len - 1]) << 1;
    next_code[len] = static_cast<std::uint16_t>(c);
  }
  for (int s = 0; s < n; ++s) {
    const int len = lengths[s];
    if (len == 0) continue;
    code.symbol[offset[len]++] = static_cast<std::uint16_t>(s);
    const int canonical = next_code[len]++;
    if (len > fast_bits) continue;
    int reversed = 0;
    for (int i = 0; i < len; ++i) reversed |= ((canonical >> i) & 1) << (len - 1 - i);
    for (int fill = reversed; fill < (1 << fast_bits); fill += 1 << len) {
      code.fast[fill] = static_cast<std::uint16_t>(s | (len << 12));
    }
  }
  return left;
}

// The next symbol, or -1 for an unused code or the end of the input.
inline int Decode(Bits& b, const Code& code) {
  if (b.count < code.fast_bits) Refill(b);
  if (b.count >= code.fast_bits) {
    const std::uint16_t e = code.fast[b.buffer & ((1u << code.fast_bits) - 1)];
    if (e != 0) {
      const int len = e >> 12;
      b.buffer >>= len;
      b.count -= len;
      return e & 0x0FFF;
    }
  }
  // Bit by bit, first code of each length in turn.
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

bool WalkSymbols(Bits& b, const Code& litlen, const Code& distance, std::uint64_t* out,
                 std::uint64_t out_limit) {
  for (;;) {
    int symbol = Decode(b, litlen);
    if (symbol < 0) return false;
    if (symbol < 256) {
      if (++*out > out_limit) return false;
      continue;
    }
    if (symbol == 256) return true;
    symbol -= 257;
    if (symbol >= 29) return false;
    const int extra = Take(b, kLengthExtra[symbol]);
    if (extra < 0) return false;
    const std::uint64_t length = kLengthBase[symbol] + static_cast<unsigned>(extra);
    const int d = Decode(b, distance);
    if (d < 0 || d >= kMaxDistances) return false;
    const int dextra = Take(b, kDistanceExtra[d]);
    if (dextra < 0) return false;
    const std::uint64_t dist = kDistanceBase[d] + static_cast<unsigned>(dextra);
    if (dist > *out) return false;
    *out += length;
    if (*out > out_limit) return false;
  }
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
  // Code-length codes are at most 7 bits long: a table of 7 bits holds them all.
  Code precode;
  if (Build(precode, pre.data(), 19, kPrecodeBits) != 0) return false;
  std::uint8_t* lengths = header->lengths.data();
  int index = 0;
  while (index < nlen + ndist) {
    const int symbol = Decode(b, precode);
    if (symbol < 0) return false;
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

void FixedCodes(Code& litlen, Code& distance) {
  std::array<std::uint8_t, 288> lengths{};
  for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  Build(litlen, lengths.data(), 288);
  std::array<std::uint8_t, 32> d{};
  d.fill(5);
  Build(distance, d.data(), 32);
}

}  // namespace

int CheckDeflateBlocks(const std::uint8_t* data, std::size_t size, std::uint64_t out_limit) {
  Bits b{data, size, 0, 0, 0};
  std::uint64_t out = 0;
  Code litlen;
  Code distance;
  bool fixed_loaded = false;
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
      out += len;
      if (out > out_limit) return kFail;
    } else if (type == 1) {
      if (!fixed_loaded) {
        FixedCodes(litlen, distance);
        fixed_loaded = true;
      }
      if (!WalkSymbols(b, litlen, distance, &out, out_limit)) return kFail;
    } else if (type == 2) {
      fixed_loaded = false;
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
      Build(litlen, lengths, header.nlen);
      Build(distance, lengths + header.nlen, header.ndist);
      if (!WalkSymbols(b, litlen, distance, &out, out_limit)) return kFail;
    } else {
      return kFail;
    }
    if (final_block == 1) return kPass;
  }
}
