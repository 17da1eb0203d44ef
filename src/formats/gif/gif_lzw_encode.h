// GIF's variable-length LZW, encoding side: a frame's palette indices to
// the image data of the file (code size byte, sub-blocks, terminator).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kiv {

// The smallest LZW minimum code size (2..8) whose codes hold every index
// below `colours`.
int32_t GifMinCodeSize(int32_t colours);

// A frame's indices are coded in pieces of this many, each from a clear
// table, so that pieces can be coded at once on several threads; the file
// is the same whatever the threads.
constexpr size_t kGifLzwPiece = size_t{1} << 17;

// The codes of one piece, packed least significant bit first, without the
// clear code before them.
struct GifLzwPiece {
  std::vector<uint8_t> bytes;
  uint64_t bits = 0;      // of bytes, those used
  int32_t endWidth = 0;   // the width of the code that follows
};

// Pieces a frame of count indices has.
inline size_t GifLzwPieces(size_t count) { return count == 0 ? 1 : (count + kGifLzwPiece - 1) / kGifLzwPiece; }

// Codes piece i of count indices, each below 1 << minCodeSize.
void GifLzwEncodePiece(const uint8_t* indices, size_t count, size_t i, int32_t minCodeSize,
                       GifLzwPiece& piece);

// Appends the image data of the pieces to out: code size byte, each piece
// after a clear code, the end code, sub-blocks, terminator. Codes grow and
// the table is cleared as giflib's encoder does, so every decoder reads the
// result.
void GifLzwJoin(const GifLzwPiece* pieces, size_t n, int32_t minCodeSize, std::vector<uint8_t>& out);

}  // namespace kiv
