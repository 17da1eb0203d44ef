// A soundtrack for a movie: any sound file libavformat reads (WAV of every
// kind, MP3, AAC, FLAC, Ogg...) decoded into interleaved 16-bit PCM at the
// file's own rate, with at most two channels, then fitted to the movie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kiv {

struct SoundTrack {
  int32_t rate = 0;
  int32_t channels = 0;
  std::vector<int16_t> samples;  // interleaved

  int64_t Frames() const { return channels ? static_cast<int64_t>(samples.size()) / channels : 0; }
  double Seconds() const { return rate ? static_cast<double>(Frames()) / rate : 0.0; }
};

// How the sound and the movie's length agree.
enum : int32_t { kSoundTrim = 0, kSoundHold = 1 };

// What a conversion asked for; an empty path means no soundtrack.
struct SoundRequest {
  std::string path;
  int32_t mode = kSoundTrim;
  int32_t offsetMs = 0;
  int32_t fadeMs = 0;
};

// The whole file from offsetMs on. 7001 naming the file and the reason
// when it cannot be read or holds no sound.
SoundTrack LoadSoundTrack(const std::string& path, int32_t offsetMs);
// The same from bytes in memory; name is used in messages only.
SoundTrack DecodeSoundBytes(const uint8_t* data, size_t size, const std::string& name,
                            int32_t offsetMs);

// Cuts the track to at most `frames` sample frames and fades its last
// fadeMs out to silence.
void FitSoundTrack(SoundTrack& track, int64_t frames, int32_t fadeMs);
// The sample frames that play while the first videoFrames frames show.
int64_t SoundFramesFor(const SoundTrack& track, double fps, int64_t videoFrames);
// The video frames that show the whole track: ceil(seconds * fps).
int64_t VideoFramesFor(const SoundTrack& track, double fps);

}  // namespace kiv
