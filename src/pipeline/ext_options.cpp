/*
 * Turns a host's kiv_options record into an ExtOptions and gives hosts the C functions that fill
 * such a record. A host calls kiv_init_options first, which stamps the size and the defaults, then
 * the setters for what it wants changed; ResolveExtOptions reads the result. The size field ties
 * the two ends together: a field is read only when it lies wholly within that size, so a shorter
 * record leaves the later options at their defaults. Setters and resolver share one set of clamp
 * helpers, so a new range belongs in the helper and not in either caller.
 */
#include "pipeline/ext_options.h"

#include <cstddef>

#include "runtime/not_set.h"

// The record crosses the library boundary: its byte layout is fixed, and
// fields are only ever appended.
static_assert(offsetof(kiv_options, size) == 0);
static_assert(offsetof(kiv_options, order) == 4);
static_assert(offsetof(kiv_options, max_picture_bytes) == 8);
static_assert(offsetof(kiv_options, video_codec) == 16);
static_assert(offsetof(kiv_options, crf) == 20);
static_assert(offsetof(kiv_options, bit_rate) == 24);
static_assert(offsetof(kiv_options, key_interval) == 28);
static_assert(offsetof(kiv_options, chroma_444) == 32);
static_assert(offsetof(kiv_options, loop_count) == 36);
static_assert(offsetof(kiv_options, gif_frame_palette) == 40);
static_assert(offsetof(kiv_options, webp_lossless) == 44);
static_assert(offsetof(kiv_options, webp_quality) == 48);
static_assert(offsetof(kiv_options, fit) == 52);
static_assert(offsetof(kiv_options, pad_color) == 56);
// From the first pointer on, offsets depend on the pointer size, so they are pinned for 8-byte
// pointers only. There pad_color ends at 60 and the pointer is aligned up to 64.
static_assert(sizeof(void*) != 8 || offsetof(kiv_options, audio_file) == 64);
static_assert(sizeof(void*) != 8 || offsetof(kiv_options, audio_mode) == 72);
static_assert(sizeof(void*) != 8 || offsetof(kiv_options, audio_offset_ms) == 76);
static_assert(sizeof(void*) != 8 || offsetof(kiv_options, audio_fade_ms) == 80);
static_assert(sizeof(void*) != 8 || offsetof(kiv_options, threads) == 84);
static_assert(sizeof(void*) != 8 || sizeof(kiv_options) == 88);

namespace kiv {

namespace {

// Whether a host's record of `size` bytes holds the field that ends at `end`.
bool Holds(const kiv_options* ext, size_t end) { return ext->size >= end; }

// The offset just past a field. For pad_color, 4 bytes at 56, this is 60: a record of size 60
// holds it, one of size 56 does not.
#define KIV_FIELD_END(field) (offsetof(kiv_options, field) + sizeof(kiv_options::field))

int32_t ClampOrder(int32_t order) { return order == KIV_ORDER_NATURAL ? order : KIV_ORDER_NAME; }

constexpr int32_t kMaxThreads = 256;
// 0 passes through, as it asks for one thread per core; -3 becomes 0 and 300 becomes 256.
int32_t ClampThreads(int32_t threads) { return threads < 0 ? 0 : threads > kMaxThreads ? kMaxThreads : threads; }

// Clamps to lo..hi; NOT_SET gives unset.
int32_t ClampOr(int32_t value, int32_t lo, int32_t hi, int32_t unset) {
  // Must come before the range test, which would otherwise pull NOT_SET to one of the ends. The
  // unset value is returned as given and may lie outside lo..hi.
  if (value == kNotSet) return unset;
  return value < lo ? lo : value > hi ? hi : value;
}

int32_t ClampCodec(int32_t codec) {
  // An unknown codec falls back to the default instead of the nearest end, since a neighbouring id
  // would be an unrelated codec.
  return codec >= KIV_CODEC_DEFAULT && codec <= KIV_CODEC_AV1 ? codec : KIV_CODEC_DEFAULT;
}
// NOT_SET survives here, so a record can still tell "no CRF given" from a CRF of 0.
int32_t ClampCrf(int32_t crf) { return ClampOr(crf, 0, 63, kNotSet); }
int32_t ClampBitRate(int32_t kbits) { return ClampOr(kbits, 0, 1000000, 0); }
int32_t ClampKeyInterval(int32_t frames) { return ClampOr(frames, 0, 10000, 0); }
int32_t ClampLoopCount(int32_t plays) { return ClampOr(plays, 0, 65535, 0); }
int32_t ClampWebpQuality(int32_t q) { return ClampOr(q, 0, 100, 75); }
// Only exactly 1 switches a flag on; 2 or -1 counts as off.
int32_t Flag(int32_t on) { return on == 1 ? 1 : 0; }
int32_t ClampFit(int32_t fit) {
  return fit >= KIV_FIT_STRETCH && fit <= KIV_FIT_AUTO ? fit : KIV_FIT_STRETCH;
}
int32_t ClampPadColor(int32_t rgb) { return ClampOr(rgb, 0, 0xFFFFFF, 0); }
int32_t ClampAudioMode(int32_t mode) { return mode == KIV_AUDIO_HOLD ? mode : KIV_AUDIO_TRIM; }
// The upper end is 24 hours in milliseconds; a negative time becomes 0.
int32_t ClampAudioMs(int32_t ms) { return ClampOr(ms, 0, 86400000, 0); }

void ResolveSound(const kiv_options* ext, SoundRequest& sound) {
  // The size test has to come first: in a shorter record the pointer itself lies past the end. A
  // null pointer leaves the path at its default.
  if (Holds(ext, KIV_FIELD_END(audio_file)) && ext->audio_file) sound.path = ext->audio_file;
  if (Holds(ext, KIV_FIELD_END(audio_mode))) sound.mode = ClampAudioMode(ext->audio_mode);
  if (Holds(ext, KIV_FIELD_END(audio_offset_ms)))
    sound.offsetMs = ClampAudioMs(ext->audio_offset_ms);
  if (Holds(ext, KIV_FIELD_END(audio_fade_ms))) sound.fadeMs = ClampAudioMs(ext->audio_fade_ms);
}

void ResolveWeb(const kiv_options* ext, WebPresets& web) {
  if (Holds(ext, KIV_FIELD_END(video_codec))) web.codec = ClampCodec(ext->video_codec);
  if (Holds(ext, KIV_FIELD_END(crf))) {
    int32_t crf = ClampCrf(ext->crf);
    // WebPresets marks an absent CRF with -1, which no clamped value (0 to 63) can equal.
    web.crf = crf == kNotSet ? -1 : crf;
  }
  if (Holds(ext, KIV_FIELD_END(bit_rate))) web.bitRate = ClampBitRate(ext->bit_rate);
  if (Holds(ext, KIV_FIELD_END(key_interval)))
    web.keyInterval = ClampKeyInterval(ext->key_interval);
  if (Holds(ext, KIV_FIELD_END(chroma_444))) web.chroma444 = Flag(ext->chroma_444);
  if (Holds(ext, KIV_FIELD_END(loop_count))) web.loopCount = ClampLoopCount(ext->loop_count);
  if (Holds(ext, KIV_FIELD_END(gif_frame_palette)))
    web.framePalette = Flag(ext->gif_frame_palette);
  if (Holds(ext, KIV_FIELD_END(webp_lossless))) web.webpLossless = Flag(ext->webp_lossless);
  if (Holds(ext, KIV_FIELD_END(webp_quality)))
    web.webpQuality = ClampWebpQuality(ext->webp_quality);
}

}  // namespace

ExtOptions ResolveExtOptions(const kiv_options* ext) {
  ExtOptions resolved;
  // Without a record each option keeps the default from ExtOptions.
  if (!ext) return resolved;
  if (Holds(ext, KIV_FIELD_END(order))) resolved.order = ClampOrder(ext->order);
  if (Holds(ext, KIV_FIELD_END(max_picture_bytes)))
    resolved.maxPictureBytes = ClampPictureLimit(ext->max_picture_bytes);
  ResolveWeb(ext, resolved.web);
  if (Holds(ext, KIV_FIELD_END(fit))) {
    resolved.fit = ClampFit(ext->fit);
    // Set by the field's presence, whatever its value: a host that leaves fit at stretch still
    // gets the aspect-keeping size in SetFrameSize, while a record of 52 bytes does not.
    resolved.knowsFit = true;
  }
  if (Holds(ext, KIV_FIELD_END(pad_color))) resolved.padColor = ClampPadColor(ext->pad_color);
  ResolveSound(ext, resolved.sound);
  // A record of an older header may end in padding here on hosts where the
  // size is the same: any value is clamped, and the count changes no output
  // of the library's own.
  if (Holds(ext, KIV_FIELD_END(threads))) resolved.threads = ClampThreads(ext->threads);
  return resolved;
}

}  // namespace kiv

extern "C" {

// Writes each field, so the record must have room for the whole struct, and a call after the
// setters discards what they stored.
KIV_EXPORT void KIV_CALL kiv_init_options(kiv_options* ext) {
  if (!ext) return;
  ext->size = sizeof(kiv_options);
  ext->order = KIV_ORDER_NAME;
  ext->max_picture_bytes = kiv::kNotSet;
  ext->video_codec = KIV_CODEC_DEFAULT;
  ext->crf = kiv::kNotSet;
  ext->bit_rate = 0;
  ext->key_interval = 0;
  ext->chroma_444 = 0;
  ext->loop_count = 0;
  ext->gif_frame_palette = 0;
  ext->webp_lossless = 0;
  // Stays NOT_SET in the record and becomes 75 when resolved.
  ext->webp_quality = kiv::kNotSet;
  ext->fit = KIV_FIT_STRETCH;
  ext->pad_color = 0;
  ext->audio_file = nullptr;
  ext->audio_mode = KIV_AUDIO_TRIM;
  ext->audio_offset_ms = 0;
  ext->audio_fade_ms = 0;
  ext->threads = 0;
}

// Like the other setters, ignores a null record and leaves size alone, so kiv_init_options must
// have run before the record is resolved.
KIV_EXPORT void KIV_CALL kiv_order(kiv_options* ext, int order) {
  if (ext) ext->order = kiv::ClampOrder(order);
}

KIV_EXPORT void KIV_CALL kiv_max_picture_bytes(kiv_options* ext, long long bytes) {
  if (ext) ext->max_picture_bytes = kiv::ClampPictureLimit(bytes);
}

KIV_EXPORT void KIV_CALL kiv_video_codec(kiv_options* ext, int codec) {
  if (ext) ext->video_codec = kiv::ClampCodec(codec);
}

KIV_EXPORT void KIV_CALL kiv_crf(kiv_options* ext, int crf) {
  if (ext) ext->crf = kiv::ClampCrf(crf);
}

KIV_EXPORT void KIV_CALL kiv_bit_rate(kiv_options* ext, int kbits) {
  if (ext) ext->bit_rate = kiv::ClampBitRate(kbits);
}

KIV_EXPORT void KIV_CALL kiv_key_interval(kiv_options* ext, int frames) {
  if (ext) ext->key_interval = kiv::ClampKeyInterval(frames);
}

KIV_EXPORT void KIV_CALL kiv_chroma_444(kiv_options* ext, int on) {
  if (ext) ext->chroma_444 = kiv::Flag(on);
}

KIV_EXPORT void KIV_CALL kiv_loop_count(kiv_options* ext, int plays) {
  if (ext) ext->loop_count = kiv::ClampLoopCount(plays);
}

KIV_EXPORT void KIV_CALL kiv_gif_frame_palette(kiv_options* ext, int on) {
  if (ext) ext->gif_frame_palette = kiv::Flag(on);
}

KIV_EXPORT void KIV_CALL kiv_webp_lossless(kiv_options* ext, int on) {
  if (ext) ext->webp_lossless = kiv::Flag(on);
}

// NOT_SET is stored as 75 at once, unlike in kiv_crf, which keeps it.
KIV_EXPORT void KIV_CALL kiv_webp_quality(kiv_options* ext, int quality) {
  if (ext) ext->webp_quality = kiv::ClampWebpQuality(quality);
}

KIV_EXPORT void KIV_CALL kiv_fit(kiv_options* ext, int fit) {
  if (ext) ext->fit = kiv::ClampFit(fit);
}

KIV_EXPORT void KIV_CALL kiv_pad_color(kiv_options* ext, int rgb) {
  if (ext) ext->pad_color = kiv::ClampPadColor(rgb);
}

// Stores the pointer, not the text: the host's string must stay alive and unchanged until the
// record has been resolved. Null takes an earlier path back.
KIV_EXPORT void KIV_CALL kiv_audio_file(kiv_options* ext, const char* path) {
  if (ext) ext->audio_file = path;
}

KIV_EXPORT void KIV_CALL kiv_audio_mode(kiv_options* ext, int mode) {
  if (ext) ext->audio_mode = kiv::ClampAudioMode(mode);
}

KIV_EXPORT void KIV_CALL kiv_audio_offset(kiv_options* ext, int ms) {
  if (ext) ext->audio_offset_ms = kiv::ClampAudioMs(ms);
}

KIV_EXPORT void KIV_CALL kiv_threads(kiv_options* ext, int threads) {
  if (ext) ext->threads = kiv::ClampThreads(threads);
}

KIV_EXPORT void KIV_CALL kiv_audio_fade(kiv_options* ext, int ms) {
  if (ext) ext->audio_fade_ms = kiv::ClampAudioMs(ms);
}

}  // extern "C"
