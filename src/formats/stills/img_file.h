// The open-file state and the two buffered read routines shared by the BMP,
// TGA and PCX readers.
#pragma once

#include <cstdint>

#include "formats/ff_info.h"

namespace kiv {

struct QImgFile {
  int32_t file;  // tracked file id
  int32_t width;
  int32_t height;
  int32_t bytesPerPixel;  // of the stored pixels
  int32_t bitsPerPixel;   // depth the image is loaded at
  int32_t fileSize;
  int32_t paletteOffset;
  int32_t paletteSize;
  int32_t dataOffset;
  uint8_t* CmpsData;  // compressed pixel bytes, "imgf.CmpsData"
  int32_t cmpsSize;
  int32_t paletteEntrySize;  // TGA
  int32_t paletteFirst;      // TGA
  int32_t rowBytes;          // width * bytesPerPixel
  int32_t imageBytes;        // rowBytes * height
  bool rle;
  bool decodable;
  bool bottomUp;
};

// width, height, bits per pixel and the byte counts derived from them.
void ImgFileSetGeometry(QImgFile& state, int32_t width, int32_t height, int32_t bitsPerPixel);

// Reads height rows of rowBytes bytes from dataOffset into destination,
// skipping rowGap bytes after each row; bottom-up files are turned so the
// result is top-down.
void Dsk2Mem_(QImgFile& state, uint8_t* destination, int32_t rowGap);

// Reads the rest of the file from dataOffset into CmpsData; the caller frees
// it.
void GetCmpsData_(QImgFile& state);

// The information every reader of this state reports: file size, geometry,
// one frame, the run-length codec name when rle, and decodable. The reader
// sets video.present itself.
void ImgFileInfo_(const QImgFile& state, QFFInfo& info);

}  // namespace kiv
