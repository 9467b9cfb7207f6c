// Writes the resource script of the dialogs in the window layer's template
// table, so the Windows program carries the same dialog the table describes.
//
//   make_dialog_rc OUTPUT.rc
//
// Built and run on the build machine during the Windows build; the numbers
// of the styles are the published Win32 values on either side.
#include <cstdio>
#include <string>

#include "app/dialog_template.h"

namespace {

// A quoted resource-script string: UTF-8 as it stands (the script declares
// code page 65001), with quotes doubled and backslashes escaped.
std::string Quoted(const char* text) {
  std::string quoted = "\"";
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at == '"') {
      quoted += "\"\"";
    } else if (*at == '\\') {
      quoted += "\\\\";
    } else {
      quoted += *at;
    }
  }
  return quoted + "\"";
}

void WriteDialog(std::FILE* out, const DialogTemplate& dialog) {
  std::fprintf(out, "LANGUAGE 0x%02X, 0x%X\n", dialog.language & 0x3FF, dialog.language >> 10);
  std::fprintf(out, "%d DIALOGEX %d, %d, %d, %d\n", dialog.id, dialog.x, dialog.y, dialog.cx,
               dialog.cy);
  std::fprintf(out, "STYLE 0x%08X\n", static_cast<unsigned>(dialog.style));
  std::fprintf(out, "EXSTYLE 0x%08X\n", static_cast<unsigned>(dialog.ex_style));
  std::fprintf(out, "CAPTION %s\n", Quoted(dialog.caption).c_str());
  std::fprintf(out, "FONT %d, %s, %d, %d, 0x%X\n", dialog.point_size,
               Quoted(dialog.face_name).c_str(), dialog.weight, dialog.italic, dialog.charset);
  std::fprintf(out, "BEGIN\n");
  for (int i = 0; i < dialog.control_count; ++i) {
    const DialogControlTemplate& c = dialog.controls[i];
    std::fprintf(out, "    CONTROL %s, %d, %s, 0x%08X, %d, %d, %d, %d, 0x%08X\n",
                 Quoted(c.text).c_str(), c.id, Quoted(c.class_name).c_str(),
                 static_cast<unsigned>(c.style), c.x, c.y, c.cx, c.cy,
                 static_cast<unsigned>(c.ex_style));
  }
  std::fprintf(out, "END\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_dialog_rc OUTPUT.rc\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out,
               "// Generated from the dialog template table (app/dialog_template.cpp) by "
               "make_dialog_rc; do not edit.\n");
  WriteDialog(out, kMainDialogTemplate);
  return std::fclose(out) == 0 ? 0 : 1;
}
