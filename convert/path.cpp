/*
 * Builds an output path from a folder and a source's file name. BuildOutputPath joins them in a
 * local buffer and has ReplaceExtension change the ending there, so output stays untouched on
 * failure.
 */
#include "convert/path.h"

#include <cstring>

#include "formats/image.h"

const char* FindLastChar(const char* text, char character) {
  const char* found = text;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == character) found = p;
  }
  return found;
}

int ReplaceExtension(char* path, const char* extension) {
  const char* separator = FindLastSeparator(path);
  char* name = path + (separator - path);
  if (*name == kPathSeparator) ++name;
  // Searching from the name on ignores dots in folders: "a.b/c" has none here, FindLastChar
  // returns the start of "c", and the extension goes at the end.
  char* dot = name + (FindLastChar(name, '.') - name);
  char* end = (*dot == '.') ? dot : name + std::strlen(name);
  const std::size_t extension_bytes = std::strlen(extension);
  if (static_cast<std::size_t>(end - path) + extension_bytes > kMaxPathBytes) return kFail;
  std::memcpy(end, extension, extension_bytes + 1);
  return kPass;
}

int BuildOutputPath(const char* folder, const char* source, char* output, int kind) {
  const char* name = FindLastSeparator(source);
  const bool has_separator = *name == kPathSeparator;
  const std::size_t folder_length = std::strlen(folder);
  const std::size_t name_length = std::strlen(name);
  // A bare file name still goes inside the folder.
  const std::size_t length = folder_length + (has_separator ? 0 : 1) + name_length;
  // The joined path must fit with its old extension too, since the local buffer holds it before
  // the replacement.
  if (length > kMaxPathBytes) return kFail;
  char path[kPathBufferSize] = {};
  std::memcpy(path, folder, folder_length);
  std::size_t at = folder_length;
  if (!has_separator) path[at++] = kPathSeparator;
  std::memcpy(path + at, name, name_length);
  if (ReplaceExtension(path, OutputExtension(kind)) != kPass) return kFail;
  // Copies the whole buffer, so output must have room for 260 bytes however short the path is.
  std::memcpy(output, path, kPathBufferSize);
  return kPass;
}
