/*
 * Streams 8-bit RGB rows into a PNG through libpng, with the state between calls held in the
 * caller's PngRgbWriter. BeginPngRgb writes the header, WritePngRgbRow then takes the rows from
 * the top down, and EndPngRgb finishes or abandons the picture. The helpers turn libpng's error
 * jumps into kFail.
 */
#include "formats/png/png_writer.h"

#include <png.h>

#include "formats/image.h"

namespace {

// libpng reports errors by longjmp; no message is printed, the caller says
// what failed.
[[noreturn]] void SilentError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void SilentWarning(png_structp, png_const_charp) {}

// The frames below run libpng, which leaves them by longjmp on any error: they
// hold nothing with a destructor.

int WriteHeader(png_structp png, png_infop info, std::FILE* out, png_uint_32 width,
                png_uint_32 height) {
  if (setjmp(png_jmpbuf(png)) != 0) return kFail;
  png_init_io(png, out);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  return kPass;
}

int WriteRow(png_structp png, const std::uint8_t* row) {
  // Set again for each call: the frame that set the previous jump target has returned, and jumping
  // into it would be undefined.
  if (setjmp(png_jmpbuf(png)) != 0) return kFail;
  png_write_row(png, row);
  return kPass;
}

int WriteEnd(png_structp png) {
  if (setjmp(png_jmpbuf(png)) != 0) return kFail;
  png_write_end(png, nullptr);
  return kPass;
}

}  // namespace

int BeginPngRgb(std::FILE* out, std::uint32_t width, std::uint32_t height, PngRgbWriter* writer) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, SilentError, SilentWarning);
  if (png == nullptr) return kFail;
  // Stored before the info structure exists, so that EndPngRgb can free png if a later step fails.
  writer->png = png;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) return kFail;
  writer->info = info;
  return WriteHeader(png, info, out, width, height);
}

int WritePngRgbRow(PngRgbWriter* writer, const std::uint8_t* row) {
  if (writer->png == nullptr || writer->info == nullptr) return kFail;
  return WriteRow(static_cast<png_structp>(writer->png), row);
}

int EndPngRgb(PngRgbWriter* writer, int complete) {
  auto png = static_cast<png_structp>(writer->png);
  auto info = static_cast<png_infop>(writer->info);
  if (png == nullptr) return kFail;
  int result = kFail;
  // An abandoned picture gets no IEND and stays kFail, but its structures are still freed.
  if (complete != 0 && info != nullptr) result = WriteEnd(png);
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  // With both null, a repeated EndPngRgb or a late row returns kFail.
  writer->png = nullptr;
  writer->info = nullptr;
  return result;
}
