/*
 * Turns an output kind into its name or extension, and a name back into its kind, through one
 * table.
 */
#include "convert/output_format.h"

#include <cstring>

#include "formats/image.h"

namespace {

struct OutputKindRow {
  const char* name;
  const char* extension;
};

// A row's position is its kind, so the order must follow kOutputPcx, kOutputPng, kOutputBmp.
constexpr OutputKindRow kOutputKinds[] = {
    {"pcx", ".pcx"},
    {"png", ".png"},
    {"bmp", ".bmp"},
};

const OutputKindRow& RowOf(int kind) {
  // A kind outside the table, such as -1 or 3, gets the PCX row.
  if (kind < 0 || kind >= static_cast<int>(std::size(kOutputKinds))) return kOutputKinds[0];
  return kOutputKinds[kind];
}

}  // namespace

const char* OutputFormatName(int kind) { return RowOf(kind).name; }

const char* OutputExtension(int kind) { return RowOf(kind).extension; }

int ParseOutputFormat(const char* name, int* kind) {
  for (int i = 0; i < static_cast<int>(std::size(kOutputKinds)); ++i) {
    // Case matters: "PNG" matches no row.
    if (std::strcmp(name, kOutputKinds[i].name) == 0) {
      *kind = i;
      return kPass;
    }
  }
  return kFail;
}
