// The main dialog's template as data: what the window layer builds the dialog
// from, and what the Windows resource script must match.
//
// Positions and sizes are in dialog units (x: a quarter of the font's average
// character width, y: an eighth of its height). Texts are UTF-8.
#pragma once

#include <cstdint>

struct DialogControlTemplate {
  int id;                 // -1 for a caption without an id of its own
  const char* className;  // the Windows window class
  const char* text;
  std::uint32_t style;
  std::uint32_t exStyle;
  int x;
  int y;
  int cx;
  int cy;
};

struct DialogTemplate {
  int id;
  int language;  // resource language tag
  const char* caption;
  std::uint32_t style;
  std::uint32_t exStyle;
  int x;
  int y;
  int cx;
  int cy;
  int pointSize;
  const char* faceName;
  int weight;
  int italic;
  int charset;
  const DialogControlTemplate* controls;
  int controlCount;  // in template order, which is also the tab order
};

extern const DialogTemplate kMainDialogTemplate;
