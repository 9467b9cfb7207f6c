/*
 * Formats diagnostics and libpng lines and routes them through two per-thread pointers, so
 * redirecting one thread leaves the others alone.
 */
#include "formats/diagnostics.h"

#include <cstdarg>
#include <vector>

namespace {
thread_local std::FILE* diagnostic_stream = stdout;
thread_local std::string* library_message_sink = nullptr;
}  // namespace

std::FILE* DiagnosticStream() { return diagnostic_stream; }

void SetDiagnosticStream(std::FILE* stream) { diagnostic_stream = stream; }

void PrintDiagnostic(const char* format, ...) {
  std::FILE* out = diagnostic_stream;
  if (out == nullptr) return;
  std::va_list args;
  va_start(args, format);
  // Measuring the length consumes args, so the second pass needs its own copy.
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length > 0) {
    // The extra byte holds vsnprintf's terminator, which fwrite omits: "abc" takes 4 bytes, writes
    // 3.
    std::vector<char> text(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    std::fwrite(text.data(), 1, static_cast<std::size_t>(length), out);
    std::fflush(out);
  }
  va_end(again);
}

// Only the pointer is kept, so the string must outlive its use as sink.
void SetLibraryMessageSink(std::string* sink) { library_message_sink = sink; }

void PrintLibraryMessage(const char* kind, const char* message) {
  if (library_message_sink == nullptr) {
    std::fprintf(stderr, "libpng %s: %s\n", kind, message);
    return;
  }
  library_message_sink->append("libpng ").append(kind).append(": ").append(message).append("\n");
}
