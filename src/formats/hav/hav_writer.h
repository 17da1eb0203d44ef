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
  // Strips not yet compressing never start; the others end first.
  ~HavWriter() override;

  void create(const std::string& fileName, double& fps, int32_t frames) override;
  // Every frame must have the first frame's width, height and bytes per
  // pixel (1, 2 or 3); 8-bit frames carry their palette. A frame's strips
  // compress while the next frames come: the frame goes to the file in a
  // later save or the close, and a failure to compress it is reported
  // there. A failed frame leaves the frames before it intact.
  void save(Qimg& img) override;
  // Writes the last frame and brings header, directory and the held group
  // table up to date.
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

  // A frame whose strips compress: what goes before its strips, and where
  // they come out.
  struct Pending {
    int32_t n = 0;
    ByteWriter head;  // room for the record header, then a palette chunk
    uint32_t flags = 0;
    uint32_t chunks = 0;
    uint8_t paletteBefore[256][3] = {};  // the palette the frame before left
    const uint8_t* coded = nullptr;  // the pixels that were compressed
    std::vector<int32_t> packed;     // stream length per strip, 0 when raw
    TaskTeam::Batch batch;
  };

  void initFile(const Qimg& img);
  void selectGroup(int32_t n);
  void writeHeldGroup();
  void bestPTrial(const Qimg& img);
  void startFrame(const Qimg& img);
  // Waits for the frame's strips; false when one failed.
  bool awaitFrame(Pending& frame);
  void writeFrame(Pending& frame);
  StripResult writeStrips(Pending& frame, int32_t indexed, ByteWriter& table);
  bool finishOldest();
  void dropFrom(const Pending& first);
  void saveSound();
  int32_t stripBytes(int32_t k) const;
  uint8_t* stripOutput(int32_t n, int32_t k);

  int32_t codecOption_;
  TaskTeam pool_;
  HAVHeader header_;
  HAVDirectory directory_{};
  HAVGroupTable group_{};  // the table of heldGroup_
  File file_;
  int32_t heldGroup_ = 0;
  int32_t frameSize_ = 0;
  int32_t stripSize_ = 0;  // bytes of every strip but the last
  int32_t strips_ = 0;
  int32_t framesWritten_ = 0;   // frames in the file
  int32_t framesAccepted_ = 0;  // and those in flight
  uint8_t prevPalette_[256][3] = {};
  // Frames whose strips compress at once, so that the threads always have
  // strips to take; frame n uses slot n modulo the number of slots.
  static constexpr int32_t kInFlight = 3;
  // The coded (predicted or copied) pixels of the frames in flight and the
  // one before them: a frame compresses against the one before.
  Buffer<uint8_t> coded_[kInFlight + 1];
  // The compressed strips of a frame, side by side.
  Buffer<uint8_t> output_[kInFlight];
  Pending pending_[kInFlight];
  Buffer<uint8_t> rawStrip_;  // a predicted strip stored raw, as it was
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
