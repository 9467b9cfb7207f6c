// The one way every reader reaches its source file.
//
// A SourceReader holds the whole file in memory (files up to the whole-file
// limit, and bytes handed over directly), or a window of it refilled from the
// open file. Either way it has one position that behaves as a file position
// does: it may stand past the end, where reads give nothing. The length is the
// file's size when it was opened; nothing past it is ever read, and a file that
// turns out to hold more is marked grown, so its reader can be refused rather
// than taken cut. Readers keep their fast paths behind SourceWholeBytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "formats/image.h"
#include "formats/stream.h"

// Sources up to this many bytes are read whole (64 MiB unless the build sets
// QUORVANE_WHOLE_SOURCE_LIMIT, as the tests of the window path do); larger
// ones through a window of SourceWindowBytes.
std::uint64_t WholeSourceLimit();
std::size_t SourceWindowBytes();

// A source of at least this many bytes (and no more than the whole-file
// limit) is read whole only when a reader asks for its whole bytes; until
// then through a window of kDeferredWindowBytes, which holds a few hundred
// KiB of rows at a time in cache and any row of a picture whole.
constexpr std::uint64_t kDeferredWholeBytes = std::uint64_t{8} << 20;
constexpr std::size_t kDeferredWindowBytes = std::size_t{1} << 20;

struct SourceReader {
  UniqueFile file;                     // the file, when the reader owns it
  std::FILE* stream = nullptr;         // where the window is refilled from
  PixelBuffer bytes;                   // the whole file, or the window
  const std::uint8_t* data = nullptr;  // the whole file (bytes, or lent), or the window
  std::uint64_t length = 0;            // the file's size
  std::uint64_t at = 0;                // the position; may exceed length
  std::uint64_t window_at = 0;         // where data starts in the file
  std::size_t held = 0;                // bytes at data
  bool whole = false;
  bool deferred = false;  // a window until SourceWholeBytes reads the file whole
  bool grown = false;     // the file holds more than length
  int error = 0;          // a failed read's errno (EIO when none was given)
};

// OpenSourceReader results.
constexpr int kReaderOpened = 0;
constexpr int kReaderReadFailed = 1;  // reader->error says why
constexpr int kReaderGrown = 2;       // the file held more than its size said
constexpr int kReaderNoLength = 3;    // not a file whose size can be known

// Sets up *reader on the open stream, which stays the caller's and must stay
// open while the reader is used; the stream's own position and buffer are
// not used. A file of up to whole_limit bytes is read whole, in one read of
// one byte more than its size: at once when smaller than deferred_from, else
// when SourceWholeBytes first asks (deferred, through a window of
// deferred_window bytes until then). A larger one is read through a window
// of window_bytes (at least 1), filled as reads reach it.
int OpenSourceReader(std::FILE* stream, SourceReader* reader,
                     std::uint64_t whole_limit = WholeSourceLimit(),
                     std::size_t window_bytes = SourceWindowBytes(),
                     std::uint64_t deferred_from = kDeferredWholeBytes,
                     std::size_t deferred_window = kDeferredWindowBytes);

// OpenSourceReader, with the default windows, for a stream on a regular file
// whose size its opener has just been told (by the same test that found it
// regular): the size is not asked again. A size below 0 is asked.
int OpenSizedSourceReader(std::FILE* stream, std::int64_t size, SourceReader* reader,
                          std::uint64_t whole_limit = WholeSourceLimit());

// A whole reader over size bytes at data, which must outlive it, or over the
// bytes it takes.
void ReaderOverBytes(const std::uint8_t* data, std::size_t size, SourceReader* reader);
void ReaderOverBuffer(PixelBuffer bytes, SourceReader* reader);

// Moves the position to the start; a whole reader whose bytes were taken reads
// them again from its stream. kReaderOpened or OpenSourceReader's failures.
int RewindSource(SourceReader& reader);

// Copies up to count bytes from the position on and moves past them, as fread
// does: bytes beyond the end are left as the destination held them. Returns
// the bytes copied.
std::size_t SourceRead(SourceReader& reader, void* destination, std::size_t count);

// The byte at the position, moving past it; -1 at the end.
int SourceByte(SourceReader& reader);

// Bytes in memory from the position on, at *bytes: the rest of a whole file, or
// of the window (refilled when the position has left it). 0 at the end. The
// position does not move; SourceSkip past what was used.
std::size_t SourceSpan(SourceReader& reader, const std::uint8_t** bytes);

// Moves the position to offset, or on by count; either may pass the end.
inline void SourceSeek(SourceReader& reader, std::uint64_t offset) { reader.at = offset; }
inline void SourceSkip(SourceReader& reader, std::uint64_t count) { reader.at += count; }

inline std::uint64_t SourceTell(const SourceReader& reader) { return reader.at; }
inline std::uint64_t SourceLength(const SourceReader& reader) { return reader.length; }

// Bytes from the position to the end; 0 past it.
inline std::uint64_t SourceRemaining(const SourceReader& reader) {
  return reader.at < reader.length ? reader.length - reader.at : 0;
}

// The whole file's bytes when the reader holds them all, else nullptr. A
// deferred reader reads them now, keeping its position; on a failed read it
// stays a window reader with the error set, and on a file found grown it
// is marked grown.
const std::uint8_t* SourceWholeBytes(SourceReader& reader);

// A file read whole is found grown by its read of one byte more than its
// size; a window reader only when a window reaches the end. This refills the
// window at the last byte when none did, so a grown file is marked. The
// position moves to the last byte.
void SourceNoteGrowth(SourceReader& reader);

// Bytes in memory from the position on, at *bytes, as SourceSpan gives them,
// but at least count of them where the file holds them: a window reader
// holding fewer is refilled from the position (count at most its window's
// size). The position does not move.
std::size_t SourceSpanOf(SourceReader& reader, std::size_t count, const std::uint8_t** bytes);

// The whole file's buffer, taken over by a reader that converts in place: what
// a whole reader owns, else empty. The reader then reads nothing until
// RewindSource.
PixelBuffer TakeSourceBytes(SourceReader& reader);

// Whether reading went wrong: a failed read, or a file that grew.
inline bool SourceFailed(const SourceReader& reader) { return reader.error != 0 || reader.grown; }
