// Reading the frames of a HAV movie back: open a file, decode frame n
// (walking from its key frame through the difference frames, applying
// palette chunks and undoing BEST-P prediction), close.
//
// Everything read from the file is checked: a record or table that does
// not fit the file is 9001, an unknown codec 9005, a malformed strip stream
// 9003, a short read 5003.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/hav/hav_format.h"
#include "image/qimg.h"
#include "runtime/buffer.h"
#include "runtime/files.h"

namespace kiv {

// One open movie; owns its file and buffers.
class HAVReader {
 public:
  // Closes what is open first. A failed open leaves the reader closed.
  void open(const std::string& fileName);
  // Frame n (0 <= n < frame count, else 9000) as an 8-, 16- or 24-bit image.
  void frame(int32_t n, Qimg& img);
  // The whole sound, the blocks' PCM bytes in chain order (8-bit or 16-bit
  // as soundFormat() says); empty when the sound flags are 0. A chain that
  // leaves the file, goes back, or disagrees with the header's sound length
  // is 9001.
  std::vector<uint8_t> sound();
  void close();

  const HAVHeader& header() const { return d_.header; }
  const WAVEFORMATEX& soundFormat() const { return d_.soundFormat; }

 private:
  // A frame record as read: its palette chunk (if any) and its strips, all
  // in the record buffer.
  struct FrameView {
    std::span<const uint8_t> palette;  // red, green, blue triples
    std::vector<HAVStripInfo> strips;
    std::span<const uint8_t> data;  // the strips' data, in strip order
    bool hasPalette = false;        // a palette chunk, perhaps of no entries
    bool hasImage = false;
  };

  const HAVGroupEntry& slot(int32_t n);
  FrameView readRecord(int32_t n);
  void parseImageChunk(ByteReader& c, const HAVChunkHeader& chunk, FrameView& v) const;
  void checkStrips(const FrameView& v) const;
  void applyPalette(const FrameView& v);
  void findPalette(int32_t key);
  std::vector<int64_t> decodeFrame(const FrameView& v);
  void deliverFrame(const std::vector<int64_t>& strips, Qimg& img) const;
  void readFrame(int32_t n, Qimg& img);
  void readSound(std::vector<uint8_t>& pcm);

  HAVDescription d_;
  File file_;
  HAVGroupTable group_{};  // the table of heldGroup_
  int32_t heldGroup_ = 0;
  Buffer<uint8_t> coded_;         // the coded pixels of frame decoded_ (predicted for BEST-P)
  Buffer<uint8_t> record_;        // the frame record being read
  int32_t decoded_ = -1;          // -1: none
  uint8_t palette_[256][3] = {};  // in effect at frame decoded_, Qimg order
};

void HAVReadOpen(HAVReader& reader, const std::string& fileName);
void HAVReadFrame(HAVReader& reader, int32_t n, Qimg& img);
std::vector<uint8_t> HAVReadSound(HAVReader& reader);
void HAVReadClose(HAVReader& reader);

}  // namespace kiv
