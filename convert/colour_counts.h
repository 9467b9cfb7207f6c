// Pixels counted by colour: an open-addressing table keyed by colour, for the
// colour check's counts of the colours a palette lacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// A key is the colour (0xRRGGBB) plus one; 0 marks an empty slot. All of a
// slot sits in one place, so a lookup in a large table costs one cache miss.
struct ColourSlot {
  std::uint32_t key = 0;
  std::uint32_t count = 0;  // a picture has fewer than 2^32 pixels
  std::uint32_t first = 0;  // offset in scan order of the colour's first pixel
};

// Grown at half full: a table of n colours takes at most 48 n bytes.
struct ColourCounts {
  static constexpr std::size_t kInitialSlots = 256;

  std::vector<ColourSlot> slots;
  std::size_t used = 0;

  static std::size_t Home(std::uint32_t key, std::size_t mask) {
    return static_cast<std::size_t>((std::uint64_t{key} * 0x9E3779B97F4A7C15u) >> 32) & mask;
  }

  void Resize(std::size_t size) {
    std::vector<ColourSlot> old = std::move(slots);
    slots.assign(size, ColourSlot{});
    const std::size_t mask = slots.size() - 1;
    for (const ColourSlot& s : old) {
      if (s.key == 0) continue;
      std::size_t at = Home(s.key, mask);
      while (slots[at].key != 0) at = (at + 1) & mask;
      slots[at] = s;
    }
  }

  // Room for colours in all without growing on the way. May throw
  // std::bad_alloc.
  void Reserve(std::size_t colours) {
    std::size_t size = slots.empty() ? kInitialSlots : slots.size();
    while (size < 2 * colours) size *= 2;
    if (size > slots.size()) Resize(size);
  }

  // The slot of colour, or null when it has none.
  const ColourSlot* Find(std::uint32_t colour) const {
    if (slots.empty()) return nullptr;
    const std::uint32_t key = colour + 1;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t at = Home(key, mask); slots[at].key != 0; at = (at + 1) & mask) {
      if (slots[at].key == key) return &slots[at];
    }
    return nullptr;
  }

  // The slot of colour, taken (count 0, first at offset) when new. May throw
  // std::bad_alloc when the table grows.
  ColourSlot* Slot(std::uint32_t colour, std::uint32_t offset) {
    if (slots.empty()) slots.assign(kInitialSlots, ColourSlot{});
    const std::uint32_t key = colour + 1;
    std::size_t mask = slots.size() - 1;
    std::size_t at = Home(key, mask);
    while (slots[at].key != 0) {
      if (slots[at].key == key) return &slots[at];
      at = (at + 1) & mask;
    }
    if (2 * (used + 1) > slots.size()) {
      Resize(slots.size() * 2);
      mask = slots.size() - 1;
      at = Home(key, mask);
      while (slots[at].key != 0) at = (at + 1) & mask;
    }
    slots[at].key = key;
    slots[at].first = offset;
    ++used;
    return &slots[at];
  }
};
