// The HAV writer: create a file, append frames, close it. One writer is
// one movie; it owns its file, buffers and sound state and takes its codec
// from the conversion's presets.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "formats/hav/hav_format.h"
#include "runtime/task_team.h"
#include "formats/movie.h"
#include "formats/sound/sound_source.h"
#include "image/qimg.h"
#include "runtime/buffer.h"
#include "runtime/files.h"

namespace kiv {

class HavWriter final : public MovieWriter {
 public:
  // havCodec 0: best compression (BEST, or BEST-P for 24-bit frames when
  // prediction pays); anything else, NOT_SET among them: FAST. The strips
  // of a frame compress on up to presets.threads threads; the file's bytes
  // do not depend on how many.
  explicit HavWriter(const WriterPresets& presets);

  void create(const std::string& fileName, double& fps, int32_t frames) override;
  // Every frame must have the first frame's width, height and bytes per
  // pixel (1, 2 or 3); 8-bit frames carry their palette. A failed frame
  // leaves the frames before it intact.
  void save(Qimg& img) override;
  // Brings header, directory and the held group table up to date.
  void close() override;
  QMovieView view() const override;
  // 16-bit PCM sound blocks, one after each frame with the samples that
  // play while it shows.
  void sound(const SoundTrack& track) override;

 private:
  struct StripResult {
    int32_t indexed;  // indexed size
    uint32_t counted;
  };

  void initFile(const Qimg& img);
  void selectGroup(int32_t n);
  void writeHeldGroup();
  void bestPTrial(const Qimg& img);
  StripResult writeStrips(const Qimg& img, int32_t n, int32_t indexed, ByteWriter& table);
  void saveFrame(const Qimg& img);
  void saveSound();

  int32_t codecOption_;
  TaskTeam pool_;
  HAVHeader header_;
  HAVDirectory directory_{};
  HAVGroupTable group_{};  // the table of heldGroup_
  File file_;
  int32_t heldGroup_ = 0;
  int32_t frameSize_ = 0;
  int32_t framesWritten_ = 0;
  uint8_t prevPalette_[256][3] = {};
  Buffer<uint8_t> prevImg_;     // the previous frame's coded pixels
  Buffer<uint8_t> predictImg_;  // the current frame's predicted pixels
  Buffer<uint8_t> output_;      // the compressed strips of a frame, side by side
  bool predict_ = false;
  bool writing_ = false;
  bool initialised_ = false;
  // The soundtrack, the sample frames of it written so far and the last
  // sound block (whose link the next one fills in).
  const SoundTrack* sound_ = nullptr;
  int64_t soundWritten_ = 0;
  int64_t lastSoundBlock_ = 0;
};

std::unique_ptr<MovieWriter> MakeHavWriter(const WriterPresets& presets);

}  // namespace kiv
