#include "formats/png/png_deflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "formats/image.h"

namespace {

constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 258;
constexpr std::size_t kWindow = 32768;
// A block ends after this many symbols or bytes of data: its codes follow
// what changes across a large picture, and the buffers stay small.
constexpr std::size_t kBlockSymbols = std::size_t{1} << 16;
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
constexpr std::size_t kStoredMax = 65535;

constexpr int kLitLenSymbols = 286;  // 0-255 bytes, 256 end of block, 257-285 lengths
constexpr int kDistanceSymbols = 30;
constexpr int kCodeLengthSymbols = 19;
constexpr int kEndOfBlock = 256;
constexpr int kMaxCodeBits = 15;
constexpr int kMaxCodeLengthBits = 7;
constexpr int kBlockStored = 0;
constexpr int kBlockFixed = 1;
constexpr int kBlockDynamic = 2;

// The order a block header gives the code-length code's lengths in.
constexpr std::uint8_t kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

// A block's symbol as kept between finding and writing: a byte below 256, or
// a match with kMatchFlag set, its length - 3 at kLengthShift, its distance
// symbol at kDistanceSymbolShift and that symbol's extra bits' value below.
using Symbol = std::uint32_t;
constexpr Symbol kMatchFlag = Symbol{1} << 31;
constexpr int kLengthShift = 18;
constexpr int kDistanceSymbolShift = 13;

struct LengthCode {
  std::uint16_t symbol = 0;
  std::uint8_t extra_bits = 0;
  std::uint16_t base = 0;
};

// Lengths 3..257 take the symbols 257..284 with 0 to 5 extra bits, four
// symbols to each number of extra bits from 1 on; 258 has 285 of its own.
constexpr std::array<LengthCode, kMaxMatch + 1> MakeLengthCodes() {
  std::array<LengthCode, kMaxMatch + 1> codes{};
  for (unsigned length = kMinMatch; length <= kMaxMatch; ++length) {
    const unsigned v = length - 3;
    LengthCode& c = codes[length];
    if (length == kMaxMatch) {
      c = {285, 0, 258};
    } else if (v < 8) {
      c = {static_cast<std::uint16_t>(257 + v), 0, static_cast<std::uint16_t>(length)};
    } else {
      const int top = std::bit_width(v) - 1;  // 3..7
      const auto extra = static_cast<std::uint8_t>(top - 2);
      c.symbol = static_cast<std::uint16_t>(257 + 4 * (top - 1) + ((v >> extra) & 3));
      c.extra_bits = extra;
      c.base = static_cast<std::uint16_t>(3 + (v & ~((1u << extra) - 1)));
    }
  }
  return codes;
}
constexpr std::array<LengthCode, kMaxMatch + 1> kLengthCodes = MakeLengthCodes();

// Distances 1..4 take the symbols 0..3; above, two symbols to each number of
// extra bits, 1 to 13.
struct DistanceCode {
  unsigned symbol;
  unsigned extra_bits;
  unsigned extra;
};
inline DistanceCode DistanceCodeOf(unsigned distance) {
  const unsigned v = distance - 1;
  if (v < 4) return {v, 0, 0};
  const unsigned top = static_cast<unsigned>(std::bit_width(v)) - 1;  // 2..14
  const unsigned extra_bits = top - 1;
  return {2 * top + ((v >> extra_bits) & 1), extra_bits, v & ((1u << extra_bits) - 1)};
}

// The extra bits of each distance symbol: 0 for 0..3, then (symbol - 2) / 2.
constexpr std::array<std::uint8_t, kDistanceSymbols> kDistanceExtraBits = {
    0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// How many bytes from a and b are equal, up to limit.
inline std::size_t MatchLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t n = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (n + 8 <= limit) {
      std::uint64_t x = 0;
      std::uint64_t y = 0;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (x != y) return n + static_cast<std::size_t>(std::countr_zero(x ^ y) >> 3);
      n += 8;
    }
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

struct Match {
  std::size_t length = 0;
  std::size_t distance = 0;
  int gain = 0;  // bits saved over literals, roughly
};

// Rough costs for choosing among matches: a literal byte, a length and a
// distance symbol, each before its extra bits.
constexpr int kLiteralBits = 6;
constexpr int kLengthBits = 5;
constexpr int kDistanceBits = 6;
// Matches this long are taken without looking one byte on.
constexpr std::size_t kLazyBelow = 32;
// The places inside matches shorter than this are noted for later matches.
constexpr std::size_t kNoteWithin = 32;

constexpr std::size_t kLookFurtherBelow = 8;
constexpr int kHashBits = 12;

// The hash of the three bytes at p, which has a fourth after them.
inline std::uint32_t HashOf(const std::uint8_t* p) {
  std::uint32_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, 4);
  } else {
    v = p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
  }
  return ((v & 0xFFFFFFu) * 0x9E3779B1u) >> (32 - kHashBits);
}

// The candidates of data (size bytes, rows of row_bytes): where the stretch
// found last of each kind ends (every place before run_end repeats the byte
// before it, every place before up_end the byte one row back), so a stretch is
// measured once however many places within it are asked about; and by the
// hash of three bytes, the last place that was noted with them. Places are
// asked about and noted in rising order.
struct MatchFinder {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t row_bytes = 0;
  bool up_reaches = false;  // one row back is within the window
  std::size_t run_end = 0;
  std::size_t up_end = 0;
  // Position + 1, 0 for none: at most 65536 * 65535 bytes, below 2^32.
  std::vector<std::uint32_t> last_seen;
  std::size_t noted = 0;  // places below this are noted or passed over
};

// last_seen is the table to use, of any size; it is cleared here.
MatchFinder StartMatches(const std::uint8_t* data, std::size_t size, std::size_t row_bytes,
                         std::vector<std::uint32_t> last_seen) {
  MatchFinder f;
  f.last_seen = std::move(last_seen);
  f.last_seen.assign(std::size_t{1} << kHashBits, 0);
  f.data = data;
  f.size = size;
  f.row_bytes = row_bytes;
  f.up_reaches = row_bytes >= 2 && row_bytes <= kWindow;
  return f;
}

inline int GainOf(std::size_t length, std::size_t distance) {
  return static_cast<int>(length) * kLiteralBits -
         (kLengthBits + kLengthCodes[length].extra_bits + kDistanceBits +
          static_cast<int>(DistanceCodeOf(static_cast<unsigned>(distance)).extra_bits));
}

// Notes every place from the last one noted up to (not including) end.
inline void NotePlaces(MatchFinder* f, std::size_t end) {
  const std::size_t last = f->size >= 4 ? std::min(end, f->size - 3) : 0;
  const std::uint8_t* data = f->data;
  std::uint32_t* table = f->last_seen.data();
  std::size_t at = f->noted;
  for (; at < last; ++at) table[HashOf(data + at)] = static_cast<std::uint32_t>(at + 1);
  f->noted = std::max(at, end);
}

// The match at pos that saves the most bits: a run of the byte before, the
// bytes one row back, or the bytes at the last place with the same three;
// none (length 0) when none saves any. The places before pos are noted first
// (when the third kind is looked for).
[[gnu::always_inline]] inline Match FindMatch(MatchFinder* f, std::size_t pos) {
  const std::uint8_t* here = f->data + pos;
  const std::size_t rest = f->size - pos;
  if (pos >= f->run_end && pos >= 1) f->run_end = pos + MatchLength(here, here - 1, rest);
  if (pos >= f->up_end && f->up_reaches && pos >= f->row_bytes) {
    f->up_end = pos + MatchLength(here, here - f->row_bytes, rest);
  }
  Match best;
  const std::size_t run = f->run_end > pos ? std::min(kMaxMatch, f->run_end - pos) : 0;
  const std::size_t up = f->up_end > pos ? std::min(kMaxMatch, f->up_end - pos) : 0;
  if (run >= kMinMatch) best = {run, 1, GainOf(run, 1)};
  if (up >= kMinMatch) {
    const int gain = GainOf(up, f->row_bytes);
    if (gain > best.gain) best = {up, f->row_bytes, gain};
  }
  // A run or a repeat of 8 or more is rarely beaten: no need to look further.
  if (rest >= 4 && best.length < kLookFurtherBelow) {
    NotePlaces(f, pos);
    const std::uint32_t seen = f->last_seen[HashOf(here)];
    const std::size_t distance = pos + 1 - seen;
    if (seen != 0 && distance <= kWindow && distance != 1 && distance != f->row_bytes) {
      const std::size_t n = MatchLength(here, here - distance, std::min(kMaxMatch, rest));
      if (n >= kMinMatch) {
        const int gain = GainOf(n, distance);
        if (gain > best.gain) best = {n, distance, gain};
      }
    }
  }
  return best;
}

// The buffers each thread keeps between pictures, so a batch of small ones
// neither allocates nor clears them anew for each; an output buffer grown
// past kKeptBytes (for a large picture's stored blocks) is let go.
struct Workspace {
  std::vector<std::uint8_t> bytes;
  std::vector<Symbol> symbols;
  std::vector<std::uint32_t> last_seen;
};
constexpr std::size_t kKeptBytes = std::size_t{4} << 20;
thread_local Workspace kept;

// Bits, lowest first, into bytes.
struct BitWriter {
  std::vector<std::uint8_t> bytes;  // the first used of them written
  std::size_t used = 0;
  std::uint64_t bits = 0;
  int count = 0;

  void Reserve(std::size_t n) {
    if (bytes.size() < used + n) bytes.resize(std::max(used + n, 2 * bytes.size()));
  }
  void Put(std::uint32_t value, int n) {
    bits |= static_cast<std::uint64_t>(value) << count;
    count += n;
    if (count >= 32) {
      Reserve(4);
      for (int i = 0; i < 4; ++i) bytes[used + i] = static_cast<std::uint8_t>(bits >> (8 * i));
      used += 4;
      bits >>= 32;
      count -= 32;
    }
  }
  // Pads to a whole byte with zero bits and moves every whole byte out.
  void Align() {
    Reserve(8);
    for (; count > 0; count -= 8) {
      bytes[used++] = static_cast<std::uint8_t>(bits);
      bits >>= 8;
    }
    bits = 0;
    count = 0;
  }
  void Append(const std::uint8_t* from, std::size_t n) {
    Reserve(n);
    std::memcpy(bytes.data() + used, from, n);
    used += n;
  }
};

// Lengths of a Huffman code for the frequencies of count symbols, none longer
// than limit. A symbol of frequency 0 gets none; when fewer than two symbols
// occur, the lowest others make up two, so every code is complete.
void BuildCodeLengths(const std::uint32_t* frequencies, int count, int limit,
                      std::uint8_t* lengths) {
  constexpr int kMost = kLitLenSymbols;
  std::array<int, kMost> symbols{};
  int used = 0;
  for (int s = 0; s < count; ++s) {
    lengths[s] = 0;
    if (frequencies[s] != 0) symbols[used++] = s;
  }
  for (int s = 0; s < count && used < 2; ++s) {
    if (frequencies[s] == 0) symbols[used++] = s;
  }
  std::sort(symbols.begin(), symbols.begin() + used, [frequencies](int a, int b) {
    return frequencies[a] != frequencies[b] ? frequencies[a] < frequencies[b] : a < b;
  });
  // The tree by the two-queue method: leaves 0..used-1 in rising frequency,
  // then the inner nodes in the order they are made, which is rising too.
  std::array<std::uint64_t, 2 * kMost> weight{};
  std::array<int, 2 * kMost> parent{};
  for (int i = 0; i < used; ++i) weight[i] = frequencies[symbols[i]];
  int next_leaf = 0;
  int next_inner = used;
  const auto take = [&](int made) {
    if (next_leaf < used && (next_inner >= made || weight[next_leaf] <= weight[next_inner])) {
      return next_leaf++;
    }
    return next_inner++;
  };
  const int nodes = 2 * used - 1;
  for (int made = used; made < nodes; ++made) {
    const int a = take(made);
    const int b = take(made);
    weight[made] = weight[a] + weight[b];
    parent[a] = made;
    parent[b] = made;
  }
  std::array<int, 2 * kMost> depth{};
  std::array<int, kMost + 1> per_length{};
  for (int i = nodes - 2; i >= 0; --i) depth[i] = depth[parent[i]] + 1;
  int longest = 0;
  for (int i = 0; i < used; ++i) {
    ++per_length[depth[i]];
    longest = std::max(longest, depth[i]);
  }
  // Too long codes moved up: each step takes two codes off the longest
  // length and puts them under a shorter code, which keeps the code complete.
  for (int length = longest; length > limit; --length) {
    while (per_length[length] > 0) {
      int shorter = length - 2;
      while (per_length[shorter] == 0) --shorter;
      per_length[length] -= 2;
      per_length[length - 1] += 1;
      per_length[shorter + 1] += 2;
      per_length[shorter] -= 1;
    }
  }
  // The rarest symbols take the longest codes.
  int at = 0;
  for (int length = std::min(longest, limit); length >= 1; --length) {
    for (int k = 0; k < per_length[length]; ++k) {
      lengths[symbols[at++]] = static_cast<std::uint8_t>(length);
    }
  }
}

// The canonical codes of the lengths, bit-reversed for writing lowest first.
void AssignCodes(const std::uint8_t* lengths, int count, std::uint16_t* codes) {
  std::array<int, kMaxCodeBits + 1> per_length{};
  for (int s = 0; s < count; ++s) ++per_length[lengths[s]];
  per_length[0] = 0;
  std::array<unsigned, kMaxCodeBits + 1> next{};
  unsigned code = 0;
  for (int bits = 1; bits <= kMaxCodeBits; ++bits) {
    code = (code + static_cast<unsigned>(per_length[bits - 1])) << 1;
    next[bits] = code;
  }
  for (int s = 0; s < count; ++s) {
    const int n = lengths[s];
    if (n == 0) {
      codes[s] = 0;
      continue;
    }
    const unsigned c = next[n]++;
    unsigned reversed = 0;
    for (int i = 0; i < n; ++i) reversed |= ((c >> i) & 1u) << (n - 1 - i);
    codes[s] = static_cast<std::uint16_t>(reversed);
  }
}

struct Code {
  std::array<std::uint8_t, kLitLenSymbols> lit_len_lengths{};
  std::array<std::uint16_t, kLitLenSymbols> lit_len_codes{};
  std::array<std::uint8_t, kDistanceSymbols> distance_lengths{};
  std::array<std::uint16_t, kDistanceSymbols> distance_codes{};
};

// The fixed codes are canonical codes over all 288 literal/length symbols
// (286 and 287 never occur but still take codes), so they are made over 288.
Code FixedCode() {
  constexpr int kFixedSymbols = 288;
  std::array<std::uint8_t, kFixedSymbols> lengths{};
  std::array<std::uint16_t, kFixedSymbols> codes{};
  for (int s = 0; s < kFixedSymbols; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  AssignCodes(lengths.data(), kFixedSymbols, codes.data());
  Code c;
  std::copy_n(lengths.begin(), kLitLenSymbols, c.lit_len_lengths.begin());
  std::copy_n(codes.begin(), kLitLenSymbols, c.lit_len_codes.begin());
  c.distance_lengths.fill(5);
  AssignCodes(c.distance_lengths.data(), kDistanceSymbols, c.distance_codes.data());
  return c;
}

// One block's symbols and what they add up to (the end of block counted once
// the block is complete).
struct Block {
  std::vector<Symbol> symbols;  // the first count of them
  std::size_t count = 0;
  std::array<std::uint32_t, kLitLenSymbols> lit_len{};
  std::array<std::uint32_t, kDistanceSymbols> distance{};
  std::uint64_t extra_bits = 0;  // of lengths and distances, whatever the codes
  std::size_t first_byte = 0;
  std::size_t bytes = 0;

  void Clear(std::size_t at) {
    count = 0;
    lit_len.fill(0);
    distance.fill(0);
    extra_bits = 0;
    first_byte = at;
    bytes = 0;
  }
  void AddLiteral(std::uint8_t value) {
    symbols[count++] = value;
    ++lit_len[value];
    ++bytes;
  }
  void AddMatch(std::size_t length, std::size_t distance_bytes) {
    const DistanceCode d = DistanceCodeOf(static_cast<unsigned>(distance_bytes));
    symbols[count++] = kMatchFlag | static_cast<Symbol>(length - kMinMatch) << kLengthShift |
                       d.symbol << kDistanceSymbolShift | d.extra;
    const LengthCode& l = kLengthCodes[length];
    ++lit_len[l.symbol];
    ++distance[d.symbol];
    extra_bits += l.extra_bits + d.extra_bits;
    bytes += length;
  }
};

std::uint64_t SymbolBits(const Block& b, const Code& c) {
  std::uint64_t bits = b.extra_bits;
  for (int s = 0; s < kLitLenSymbols; ++s)
    bits += std::uint64_t{b.lit_len[s]} * c.lit_len_lengths[s];
  for (int s = 0; s < kDistanceSymbols; ++s) {
    bits += std::uint64_t{b.distance[s]} * c.distance_lengths[s];
  }
  return bits;
}

// A block's own code and its header: the code lengths run-length coded with
// the code-length code.
struct DynamicHeader {
  Code code;
  int lit_lens = 257;
  int distances = 1;
  int code_length_count = 4;
  std::array<std::uint8_t, kCodeLengthSymbols> cl_lengths{};
  std::array<std::uint16_t, kCodeLengthSymbols> cl_codes{};
  // Code-length symbols with their extra bits' value.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> items;
  std::uint64_t bits = 0;
};

void BuildDynamicHeader(const Block& b, DynamicHeader* h) {
  BuildCodeLengths(b.lit_len.data(), kLitLenSymbols, kMaxCodeBits, h->code.lit_len_lengths.data());
  BuildCodeLengths(b.distance.data(), kDistanceSymbols, kMaxCodeBits,
                   h->code.distance_lengths.data());
  AssignCodes(h->code.lit_len_lengths.data(), kLitLenSymbols, h->code.lit_len_codes.data());
  AssignCodes(h->code.distance_lengths.data(), kDistanceSymbols, h->code.distance_codes.data());
  h->lit_lens = kLitLenSymbols;
  while (h->lit_lens > 257 && h->code.lit_len_lengths[h->lit_lens - 1] == 0) --h->lit_lens;
  h->distances = kDistanceSymbols;
  while (h->distances > 1 && h->code.distance_lengths[h->distances - 1] == 0) --h->distances;

  std::array<std::uint8_t, kLitLenSymbols + kDistanceSymbols> all{};
  const int total = h->lit_lens + h->distances;
  std::copy_n(h->code.lit_len_lengths.begin(), h->lit_lens, all.begin());
  std::copy_n(h->code.distance_lengths.begin(), h->distances, all.begin() + h->lit_lens);
  h->items.clear();
  std::array<std::uint32_t, kCodeLengthSymbols> frequencies{};
  const auto emit = [&](int symbol, int extra) {
    h->items.emplace_back(static_cast<std::uint8_t>(symbol), static_cast<std::uint8_t>(extra));
    ++frequencies[symbol];
  };
  for (int i = 0; i < total;) {
    const std::uint8_t value = all[i];
    int run = 1;
    while (i + run < total && all[i + run] == value) ++run;
    i += run;
    if (value == 0) {
      while (run >= 11) {
        const int r = std::min(run, 138);
        emit(18, r - 11);
        run -= r;
      }
      if (run >= 3) {
        emit(17, run - 3);
        run = 0;
      }
    } else {
      emit(value, 0);
      --run;
      while (run >= 3) {
        const int r = std::min(run, 6);
        emit(16, r - 3);
        run -= r;
      }
    }
    for (; run > 0; --run) emit(value, 0);
  }
  BuildCodeLengths(frequencies.data(), kCodeLengthSymbols, kMaxCodeLengthBits,
                   h->cl_lengths.data());
  AssignCodes(h->cl_lengths.data(), kCodeLengthSymbols, h->cl_codes.data());
  h->code_length_count = kCodeLengthSymbols;
  while (h->code_length_count > 4 &&
         h->cl_lengths[kCodeLengthOrder[h->code_length_count - 1]] == 0) {
    --h->code_length_count;
  }
  h->bits = 5 + 5 + 4 + 3 * static_cast<std::uint64_t>(h->code_length_count);
  for (int s = 0; s < kCodeLengthSymbols; ++s) {
    h->bits += std::uint64_t{frequencies[s]} * h->cl_lengths[s];
  }
  h->bits += 2 * std::uint64_t{frequencies[16]} + 3 * std::uint64_t{frequencies[17]} +
             7 * std::uint64_t{frequencies[18]};
}

void WriteSymbols(const Block& b, const Code& c, BitWriter* w) {
  // Each length's code followed by its extra bits.
  std::array<std::uint32_t, kMaxMatch + 1> length_bits{};
  std::array<int, kMaxMatch + 1> length_count{};
  for (std::size_t length = kMinMatch; length <= kMaxMatch; ++length) {
    const LengthCode& l = kLengthCodes[length];
    const int n = c.lit_len_lengths[l.symbol];
    length_bits[length] = c.lit_len_codes[l.symbol] | static_cast<std::uint32_t>(length - l.base)
                                                          << n;
    length_count[length] = n + l.extra_bits;
  }
  for (std::size_t i = 0; i < b.count; ++i) {
    const Symbol s = b.symbols[i];
    if ((s & kMatchFlag) == 0) {
      w->Put(c.lit_len_codes[s], c.lit_len_lengths[s]);
      continue;
    }
    const std::size_t length = ((s >> kLengthShift) & 0xFF) + kMinMatch;
    w->Put(length_bits[length], length_count[length]);
    const unsigned symbol = (s >> kDistanceSymbolShift) & 31;
    const int n = c.distance_lengths[symbol];
    const std::uint32_t extra = s & ((1u << kDistanceSymbolShift) - 1);
    w->Put(c.distance_codes[symbol] | extra << n, n + kDistanceExtraBits[symbol]);
  }
  w->Put(c.lit_len_codes[kEndOfBlock], c.lit_len_lengths[kEndOfBlock]);
}

void WriteBlock(const Block& b, const std::uint8_t* data, bool last, const Code& fixed,
                DynamicHeader* dynamic, BitWriter* w) {
  BuildDynamicHeader(b, dynamic);
  const std::uint64_t dynamic_bits = 3 + dynamic->bits + SymbolBits(b, dynamic->code);
  const std::uint64_t fixed_bits = 3 + SymbolBits(b, fixed);
  const std::uint64_t pieces = (b.bytes + kStoredMax - 1) / kStoredMax;
  const std::uint64_t stored_bits = pieces * (3 + 7 + 32) + 8 * std::uint64_t{b.bytes};
  int type = kBlockDynamic;
  if (fixed_bits <= dynamic_bits) type = kBlockFixed;
  if (stored_bits < std::min(dynamic_bits, fixed_bits)) type = kBlockStored;

  if (type == kBlockStored) {
    for (std::size_t at = 0; at < b.bytes; at += kStoredMax) {
      const std::size_t n = std::min(kStoredMax, b.bytes - at);
      w->Put(last && at + n == b.bytes ? 1 : 0, 1);
      w->Put(kBlockStored, 2);
      w->Align();
      w->Put(static_cast<std::uint32_t>(n), 16);
      w->Put(static_cast<std::uint32_t>(~n & 0xFFFF), 16);
      w->Align();
      const std::uint8_t* from = data + b.first_byte + at;
      w->Append(from, n);
    }
    return;
  }
  w->Put(last ? 1 : 0, 1);
  w->Put(static_cast<std::uint32_t>(type), 2);
  if (type == kBlockFixed) {
    WriteSymbols(b, fixed, w);
    return;
  }
  const DynamicHeader& h = *dynamic;
  w->Put(static_cast<std::uint32_t>(h.lit_lens - 257), 5);
  w->Put(static_cast<std::uint32_t>(h.distances - 1), 5);
  w->Put(static_cast<std::uint32_t>(h.code_length_count - 4), 4);
  for (int i = 0; i < h.code_length_count; ++i) w->Put(h.cl_lengths[kCodeLengthOrder[i]], 3);
  for (const auto& [symbol, extra] : h.items) {
    w->Put(h.cl_codes[symbol], h.cl_lengths[symbol]);
    if (symbol == 16) w->Put(extra, 2);
    if (symbol == 17) w->Put(extra, 3);
    if (symbol == 18) w->Put(extra, 7);
  }
  WriteSymbols(b, h.code, w);
}

}  // namespace

int DeflateRows(const std::uint8_t* data, std::size_t size, std::size_t row_bytes, DeflateSink sink,
                void* context) {
  if (size == 0) return kFail;
  try {
    // The buffers the thread kept from its last picture, if any.
    BitWriter w;
    w.bytes = std::move(kept.bytes);
    // Room for a block written in the most bits it may take (stored).
    const std::size_t block_bytes = std::min(size, kBlockBytes) + kMaxMatch;
    w.Reserve(block_bytes + 8 * (block_bytes / kStoredMax + 2));
    Block block;
    block.symbols = std::move(kept.symbols);
    if (block.symbols.size() < std::min(size, kBlockSymbols)) {
      block.symbols.resize(std::min(size, kBlockSymbols));
    }
    const Code fixed = FixedCode();
    DynamicHeader dynamic;

    const std::uint8_t header[2] = {0x78, 0x01};
    sink(context, header, sizeof header);
    MatchFinder finder = StartMatches(data, size, row_bytes, std::move(kept.last_seen));
    std::size_t pos = 0;
    Match m = FindMatch(&finder, 0);
    while (pos < size) {
      block.Clear(pos);
      while (pos < size && block.count < block.symbols.size() && block.bytes < kBlockBytes) {
        if (m.gain <= 0) {
          block.AddLiteral(data[pos]);
          ++pos;
          if (pos < size) m = FindMatch(&finder, pos);
          continue;
        }
        // One step of lazy matching: a better match one byte on wins over
        // this one.
        if (m.length < kLazyBelow && pos + 1 < size) {
          const Match next = FindMatch(&finder, pos + 1);
          if (next.gain > m.gain) {
            block.AddLiteral(data[pos]);
            ++pos;
            m = next;
            continue;
          }
        }
        block.AddMatch(m.length, m.distance);
        // The places inside a long match are not noted: it is a stretch of
        // a run or of rows repeated, which the other two kinds find.
        if (m.length >= kNoteWithin) finder.noted = pos + m.length;
        pos += m.length;
        if (pos < size) m = FindMatch(&finder, pos);
      }
      ++block.lit_len[kEndOfBlock];
      WriteBlock(block, data, pos == size, fixed, &dynamic, &w);
      // Whole bytes go out; the bits of a byte begun stay for the next block.
      if (w.used != 0) sink(context, w.bytes.data(), w.used);
      w.used = 0;
    }
    w.Align();
    std::array<std::uint8_t, 4> adler{};
    const std::uint32_t check = libdeflate_adler32(1, data, size);
    for (int i = 0; i < 4; ++i) adler[i] = static_cast<std::uint8_t>(check >> (24 - 8 * i));
    w.Append(adler.data(), adler.size());
    sink(context, w.bytes.data(), w.used);
    if (w.bytes.size() <= kKeptBytes) kept.bytes = std::move(w.bytes);
    kept.symbols = std::move(block.symbols);
    kept.last_seen = std::move(finder.last_seen);
  } catch (const std::bad_alloc&) {
    return kFail;
  }
  return kPass;
}
