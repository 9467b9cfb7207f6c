// The layer's dialog resource: a dialog template as plain data, the way
// Windows keeps DLGTEMPLATEEX in a module. A program lists its templates in a
// module (RegisterDialogModule in win32_subset.h) and DialogBoxParamA builds
// the dialog named by id from it.
//
// Positions and sizes are in dialog units (x: a quarter of the font's average
// character width, y: an eighth of its height). Texts are UTF-8. Styles carry
// the values of the published Win32 API.
#pragma once

#include <cstdint>

struct DialogControlTemplate {
  int id;                  // -1 for a caption without an id of its own
  const char* class_name;  // the Windows window class
  const char* text;
  std::uint32_t style;
  std::uint32_t ex_style;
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
  std::uint32_t ex_style;
  int x;
  int y;
  int cx;
  int cy;
  int point_size;
  const char* face_name;
  int weight;
  int italic;
  int charset;
  const DialogControlTemplate* controls;
  int control_count;  // in template order, which is also the tab order
};
