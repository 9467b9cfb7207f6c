// The zlib stream of a palette picture's rows, made for what sprites hold:
// runs of one index and rows that repeat the row above.
//
// A zlib stream is the two header bytes 0x78 0x01 (deflate, 32 KiB window),
// deflate blocks, and the Adler-32 of the data, big-endian. A deflate block
// is a 3-bit header (the last block flag, then the type: 0 stored, 1 fixed
// codes, 2 codes of its own given in the block) and its symbols: literal
// bytes, and matches of 3 to 258 bytes that repeat the data 1 to 32768 bytes
// back. Bits are packed from the lowest bit of each byte; Huffman codes go
// most significant bit first.
//
// The matches looked for are the ones sprites are made of: a run of the byte
// before (distance 1), the same bytes one row back (when that is within the
// window), and the last place the next three bytes stood (a hash table of the
// places outside long matches). Of these, the one that saves the most bits is
// taken, unless the place one byte on offers more (lazy matching). Each block
// is written in whichever of its own codes, the fixed codes and stored bytes
// takes the fewest bits.
#pragma once

#include <cstddef>
#include <cstdint>

// Receives the stream in pieces, in order.
using DeflateSink = void (*)(void* context, const std::uint8_t* bytes, std::size_t size);

// Writes the zlib stream of data (size bytes, at least 1, made of rows of
// row_bytes each) to sink. kPass, or kFail when memory runs out (the sink may
// then have had part of the stream).
int DeflateRows(const std::uint8_t* data, std::size_t size, std::size_t row_bytes, DeflateSink sink,
                void* context);
