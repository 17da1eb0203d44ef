// What files hold, the frames of movies, and what this build reads and
// writes: the exports behind `kiv info`, `kiv frames` and `kiv formats`.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "formats/avi/avi_writer.h"
#include "formats/file_info.h"
#include "formats/format_ids.h"
#include "formats/format_tables.h"
#include "formats/image_load.h"
#include "formats/lavf/lavf_info.h"
#include "formats/lavf/lavf_writer.h"
#include "formats/movie.h"
#include "formats/movie_frames.h"
#include "kiv131.h"
#include "platform/icm.h"
#include "runtime/monitor.h"

// The record's layout is part of the interface: hosts compiled against
// older headers keep their offsets.
static_assert(offsetof(kiv_file_info, file_size) == 32);
// A failing offset points at the field just before it: a member inserted or widened there shifts
// everything behind it.
static_assert(offsetof(kiv_file_info, video_present) == 40);
static_assert(offsetof(kiv_file_info, fps) == 72);
static_assert(offsetof(kiv_file_info, video_codec) == 88);
static_assert(offsetof(kiv_file_info, audio_present) == 152);
static_assert(offsetof(kiv_file_info, audio_pcm_rate) == 184);
static_assert(offsetof(kiv_file_info, audio_samples) == 192);
static_assert(offsetof(kiv_file_info, audio_codec) == 208);
static_assert(offsetof(kiv_file_info, described) == 272);
static_assert(offsetof(kiv_file_info, container) == 280);
static_assert(offsetof(kiv_file_info, colour_transfer) == 536);
static_assert(offsetof(kiv_file_info, movie_width) == 568);
static_assert(offsetof(kiv_file_info, movie_frames) == 576);
static_assert(offsetof(kiv_file_info, bit_rate) == 600);
static_assert(offsetof(kiv_file_info, audio) == 616);
static_assert(sizeof(kiv_audio_stream) == 48);
// The stream records close the struct: 616 + 8 * 48 gives 1000 bytes, with no padding behind them.
static_assert(sizeof(kiv_file_info) == 616 + 8 * 48);
static_assert(offsetof(kiv_format_desc, description) == 28);
static_assert(offsetof(kiv_format_desc, extensions) == 92);
static_assert(sizeof(kiv_format_desc) == 156);
// kiv_file_info_get copies uni.kind to the host untranslated, so the public constants must keep
// the internal values.
static_assert(KIV_KIND_MOVIE == kiv::kKindMovie && KIV_KIND_SOUND == kiv::kKindSound);

namespace kiv {
namespace {

// A host's text buffer of size bytes: text cut to fit, NUL-terminated.
void PutText(char* out, int size, std::string_view text) {
  // Callers pass a host's buffer straight through: a null pointer or a size of zero or less means
  // no text is wanted.
  if (!out || size <= 0) return;
  // One byte is kept for the NUL: size 4 takes three characters, size 1 gives an empty string. The
  // cut counts bytes, so it can split a multi-byte character.
  size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// N is deduced from the record's array, so the cut follows the field's declared length.
template <size_t N>
void Put(char (&field)[N], std::string_view text) {
  PutText(field, static_cast<int>(N), text);
}

// Formats only written so far (MP4 and the others) have a writer row alone.
std::string FormatName(int32_t type) {
  // Readers are searched first, so a type found in both tables gets its reader name.
  for (const QFFLoad& row : kReaderTable)
    if (row.type == type) return row.name;
  for (const QFFSave& row : kWriterTable)
    if (row.type == type) return row.name;
  return "unknown";
}

// A range test on ids: it holds only while the formats meant for lavf are numbered without a gap
// from kFmtMP4 to kFmtAPNG.
bool ThroughLavf(int32_t type) { return type >= kFmtMP4 && type <= kFmtAPNG; }

void FillVideo(const QFFInfoVideo& v, kiv_file_info& out) {
  out.video_present = v.present;
  out.video_decodable = v.decodable;
  out.width = v.width;
  out.height = v.height;
  out.bits_per_pixel = v.bitsPerPixel;
  out.bytes_per_pixel = v.bytesPerPixel;
  out.frames = v.frames;
  out.fps = v.fps;
  out.video_duration = v.duration;
  Put(out.video_codec, v.codecName);
}

// Two sets of values: fileFormat gives the audio as stored in the file, while bits, rate and
// channels come from members of their own and may differ from it.
void FillAudio(const QFFInfoAudio& a, kiv_file_info& out) {
  out.audio_present = a.present;
  out.audio_decodable = a.decodable;
  out.audio_format_tag = a.fileFormat.wFormatTag;
  out.audio_channels = a.fileFormat.nChannels;
  out.audio_rate = static_cast<int>(a.fileFormat.nSamplesPerSec);
  out.audio_stored_bits = a.fileFormat.wBitsPerSample;
  out.audio_bits = a.bits;
  out.audio_block_align = a.blockAlign;
  out.audio_pcm_rate = static_cast<int>(a.rate);
  out.audio_pcm_channels = a.channels;
  out.audio_samples = a.samples;
  out.audio_duration = a.duration;
  Put(out.audio_codec, a.codecName);
}

void FillMovie(const LavfDescription& d, kiv_file_info& out) {
  // Tells the host that the fields from container on were filled; without a description they stay
  // zero, apart from loop.
  out.described = 1;
  out.movie_decodable = d.decodable;
  Put(out.container, d.container);
  Put(out.codec, d.codec);
  Put(out.profile, d.profile);
  Put(out.pixel_format, d.pixelFormat);
  Put(out.colour_range, d.range);
  Put(out.colour_matrix, d.matrix);
  Put(out.colour_primaries, d.primaries);
  Put(out.colour_transfer, d.transfer);
  out.movie_width = d.width;
  out.movie_height = d.height;
  out.movie_frames = d.frames;
  out.rate_num = d.rateNum;
  out.rate_den = d.rateDen;
  out.movie_duration = d.duration;
  out.bit_rate = d.bitRate;
  out.loop = d.loop;
  // Streams beyond the record's array are dropped, and the count states the entries filled, not
  // the streams in the movie.
  out.audio_streams = static_cast<int>(std::min<size_t>(d.audio.size(), KIV_MAX_AUDIO_STREAMS));
  for (int i = 0; i < out.audio_streams; ++i) {
    const LavfAudioStream& a = d.audio[static_cast<size_t>(i)];
    Put(out.audio[i].codec, a.codec);
    out.audio[i].channels = a.channels;
    out.audio[i].rate = a.rate;
    out.audio[i].duration = a.duration;
  }
}

// Loading and describing depend on whether a routine exists for the type; only the multi and sound
// flags are read from the table row.
int32_t ReaderFlags(const QFFLoad& row) {
  int32_t flags = 0;
  if (ImgLoadRoutine(row.type)) flags |= KIV_FORMAT_LOADS;
  if (FFInfoRoutine(row.type)) flags |= KIV_FORMAT_DESCRIBES;
  if (row.flags & kFlagMulti) flags |= KIV_FORMAT_MULTI;
  if (row.flags & kFlagSound) flags |= KIV_FORMAT_SOUND;
  return flags;
}

// Unlike ReaderFlags, sound is asked of MviHoldsSound rather than read from the row.
int32_t WriterFlags(const QFFSave& row) {
  int32_t flags = MovieFormatFor(row.type) ? KIV_FORMAT_WRITES : 0;
  if (FFInfoRoutine(row.type)) flags |= KIV_FORMAT_DESCRIBES;
  if (row.flags & kFlagMulti) flags |= KIV_FORMAT_MULTI;
  if (MviHoldsSound(row.type)) flags |= KIV_FORMAT_SOUND;
  return flags;
}

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_EXPORT int KIV_CALL kiv_file_info_get(const char* path, kiv_file_info* info) {
  // The record must at least hold its own size field. The signed comparison also refuses negative
  // sizes, which the cast before the copy would turn into huge ones.
  if (!info || info->size < static_cast<int>(sizeof(int))) return 0;
  // Written whole here, then copied as far as the caller's record goes.
  kiv_file_info out{};
  // The copy below starts at the size field, so the caller's own value is put back instead of a
  // zero.
  out.size = info->size;
  // Set before anything can fail, so that a movie without a description differs from one described
  // with loop 0.
  out.loop = -1;
  bool identified = false;
  if (path) {
    QUniInfo uni;
    // A file counts as identified only when video or audio was found in it. Otherwise, as for a
    // null path, the host still gets a cleared record along with the 0.
    identified = UniInfo(path, uni) && (uni.video.present || uni.audio.present);
    if (identified) {
      out.type = uni.type;
      out.kind = uni.kind;
      Put(out.format, FormatName(uni.type));
      // In full: the readers' 32-bit field stops at 2 GiB.
      std::error_code ec;
      // The error_code overload reports failure without throwing, so no exception from it reaches
      // the C caller; the size then reads -1.
      uintmax_t size = std::filesystem::file_size(path, ec);
      out.file_size = ec ? -1 : static_cast<long long>(size);
      FillVideo(uni.video, out);
      FillAudio(uni.audio, out);
      LavfDescription d;
      std::string reason;
      // A failed description does not undo the identification: the reason is dropped and described
      // stays 0.
      if (ThroughLavf(uni.type) && DescribeLavf(path, d, reason)) FillMovie(d, out);
    }
  }
  // A record of 272 bytes ends before described and gets nothing from there on. One larger than
  // this build's keeps its own bytes past the end.
  std::memcpy(info, &out, std::min<size_t>(static_cast<size_t>(info->size), sizeof out));
  return identified ? 1 : 0;
}

KIV_EXPORT int KIV_CALL kiv_movie_frames(const char* path, int max_frames, kiv_frame_proc* proc,
                                         void* user, char* error, int error_size) {
  // Cleared first, so a host that reuses its buffer sees no old message after a success.
  PutText(error, error_size, "");
  if (!path || !proc) {
    PutText(error, error_size, "no movie or no frame procedure given");
    return -1;
  }
  int frames = 0;
  std::string reason;
  bool ok = DecodeMovieFrames(
      path, max_frames,
      [&](int32_t width, int32_t height, const uint8_t* rgb) {
        // Zero from the host's procedure is passed to the decoder as false, and that frame is not
        // counted.
        if (proc(user, width, height, rgb) == 0) return false;
        frames += 1;
        return true;
      },
      reason);
  // A failure returns -1 even when the procedure has already received frames.
  if (ok) return frames;
  PutText(error, error_size, reason);
  return -1;
}

// Both tables are indexed from 0 without gaps, so a host can count up until 0 comes back; an
// unknown table gives 0 at once.
KIV_EXPORT int KIV_CALL kiv_format_get(int table, int index, kiv_format_desc* out) {
  if (!out || index < 0) return 0;
  const QFFLoad* row = nullptr;
  int32_t flags = 0;
  if (table == KIV_TABLE_READERS && index < kFormatRows) {
    row = &kReaderTable[index];
    flags = ReaderFlags(*row);
  } else if (table == KIV_TABLE_WRITERS && index < kWriterRows) {
    row = &kWriterTable[index];
    flags = WriterFlags(*row);
  }
  if (!row) return 0;
  kiv_format_desc d{};
  d.size = out->size;
  d.id = row->type;
  d.flags = flags;
  Put(d.name, row->name);
  Put(d.description, row->description);
  Put(d.extensions, row->extensions);
  // Cut to the host's record as in kiv_file_info_get: size 28 receives everything before
  // description. The max keeps a negative size from becoming a huge unsigned one.
  std::memcpy(out, &d, std::min<size_t>(static_cast<size_t>(std::max(out->size, 0)), sizeof d));
  return 1;
}

// A name whose type has no movie writer gives 0, the same as a null name.
KIV_EXPORT int KIV_CALL kiv_output_format(const char* out_name) {
  if (!out_name) return 0;
  int32_t type = FFType(out_name);
  return MovieFormatFor(type) ? type : 0;
}

KIV_EXPORT const char* KIV_CALL kiv_output_extensions(void) { return kMovieOutputExtensions; }

KIV_EXPORT unsigned KIV_CALL kiv_avi_codec_get(int index, char* name, int name_size) {
  uint32_t handler = 0;
  if (index < 0 || !ICInstalled(index, handler)) return 0;
  if (name && name_size > 0) {
    std::string text;
    // CodeOf catches a raised error, which must not cross the C boundary; the name is then empty
    // and the handler is still returned.
    CodeOf([&] { text = AVIGetVideoName(handler); });
    PutText(name, name_size, text);
  }
  return handler;
}

KIV_EXPORT int KIV_CALL kiv_avi_codec_usable(unsigned fourcc) {
  // The || binds tighter than the ?:, so either test gives 1. Uncompressed frames are accepted
  // before any compressor is looked up.
  return ICUncompressed(fourcc) || ICOpen(kIcTypeVideo, fourcc, kIcModeQuery) ? 1 : 0;
}

KIV_EXPORT const char* KIV_CALL kiv_web_encoder_get(int index) {
  // Built once: the installed encoders do not change while the library is loaded.
  static const std::vector<std::string> lines = LavfInstalledEncoders();
  // The text belongs to the static list, so the host must not free it. Null marks the end of the
  // list, and the sign is tested before the cast.
  return index >= 0 && static_cast<size_t>(index) < lines.size() ? lines[static_cast<size_t>(index)].c_str()
                                                                 : nullptr;
}

}  // extern "C"
