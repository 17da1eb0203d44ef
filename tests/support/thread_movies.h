// Movies kiv makes from the sample frames with a given thread count, held
// against what ffmpeg finds in them: the checksum of the coded video
// packets, and the decoded pictures.
#pragma once

#include <string>
#include <vector>

namespace kiv::test {

struct ThreadCase {
  const char* output;   // file name; its extension selects the writer
  const char* options;  // more kiv convert options
  bool lossless;
  // The packets' checksum with one thread, as the single-threaded encoders
  // of this libavcodec (FFmpeg 5.1) write them; null: not held to one.
  const char* oneThread;
};

// MD5 over ffmpeg's framemd5 lines of the first video stream's packets
// (copied, not decoded), so that container details such as Matroska's
// random segment id do not count.
std::string PacketSum(const std::string& path);

// For every case, movies of nine 320x240 sample frames at 25 fps: one
// thread gives the checksum; four threads give the same packets twice and
// the same stream as ffprobe reads it, decoding to the pictures of one
// thread for lossless codecs, and within 0.5 dB of its PSNR against
// uncompressed frames for lossy ones.
void ExpectThreadCountsAgree(const std::vector<ThreadCase>& cases);

}  // namespace kiv::test
