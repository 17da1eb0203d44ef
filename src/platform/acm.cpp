/*
 * Decodes WAVE audio to PCM with libavcodec and libswresample, behind a stream interface of open,
 * prepare, convert, unprepare and close. A conversion cuts the source into packets, decodes them,
 * resamples the frames to the target's rate, channels and depth, and appends the result to the
 * caller's buffer. The stream object carries the codec state and the output position between these
 * steps. A header must be prepared before it is converted, and after a conversion the codec state
 * is reset so that the next one does not depend on it.
 */
#include "platform/acm.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/libav_log.h"

namespace kiv {
namespace {

constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr int kMaxChannels = 8;
constexpr uint32_t kMaxRate = 768000;

// One known format tag. The rows serve both the tag descriptions and the choice of decoder.
struct TagRow {
  uint16_t tag;
  AVCodecID decoder;  // the tag's decoder (PCM and float: by sample size)
  const char* name;   // null: the decoder's own description
};

// The extensible row exists so that the tag can be described; DecoderFor refuses it as a
// sub-format. For PCM and float the listed decoder only stands for the family, since the sample
// size decides.
const TagRow kTags[] = {
    {kWaveFormatPcm, AV_CODEC_ID_PCM_S16LE, "PCM"},
    {0x0002, AV_CODEC_ID_ADPCM_MS, nullptr},
    {0x0003, AV_CODEC_ID_PCM_F32LE, "IEEE Float"},
    {0x0006, AV_CODEC_ID_PCM_ALAW, nullptr},
    {0x0007, AV_CODEC_ID_PCM_MULAW, nullptr},
    {0x0011, AV_CODEC_ID_ADPCM_IMA_WAV, nullptr},
    {0x0031, AV_CODEC_ID_GSM_MS, nullptr},
    {0x0055, AV_CODEC_ID_MP3, nullptr},
    {kTagExtensible, AV_CODEC_ID_PCM_S16LE, "Extensible"},
};

const TagRow* FindTag(uint16_t tag) {
  for (const TagRow& row : kTags)
    if (row.tag == tag) return &row;
  return nullptr;
}

// The tag a format decodes as: an extensible format names its PCM or float
// sub-format in the first two bytes of its sub-format GUID.
uint16_t EffectiveTag(const WaveFormat* f) {
  // The extra bytes hold 2 bytes of valid bits, 4 of channel mask and the 16-byte GUID, 22
  // together, hence the skip of 6. Anything shorter yields 0, which matches no row.
  if (f->wFormatTag != kTagExtensible) return f->wFormatTag;
  if (f->extra.size() < 22) return 0;
  ByteReader r(f->extra, kAcmErrBadFormat);
  r.skip(6);
  return r.le<uint16_t>();
}

// Picks the decoder by effective tag, and for PCM and float by sample size as well.
// AV_CODEC_ID_NONE means the format cannot be decoded.
AVCodecID DecoderFor(const WaveFormat* f) {
  uint16_t tag = EffectiveTag(f);
  if (tag == kWaveFormatPcm) {
    switch (f->wBitsPerSample) {
      case 8: return AV_CODEC_ID_PCM_U8;
      case 16: return AV_CODEC_ID_PCM_S16LE;
      case 24: return AV_CODEC_ID_PCM_S24LE;
      case 32: return AV_CODEC_ID_PCM_S32LE;
      default: return AV_CODEC_ID_NONE;
    }
  }
  if (tag == 0x0003) {
    switch (f->wBitsPerSample) {
      case 32: return AV_CODEC_ID_PCM_F32LE;
      case 64: return AV_CODEC_ID_PCM_F64LE;
      default: return AV_CODEC_ID_NONE;
    }
  }
  const TagRow* row = FindTag(tag);
  // An extensible format whose sub-format names the extensible tag again has no real coding to
  // decode.
  if (!row || tag == kTagExtensible) return AV_CODEC_ID_NONE;
  // A libavcodec build may leave decoders out, so a listed one still has to be looked up.
  return avcodec_find_decoder(row->decoder) ? row->decoder : AV_CODEC_ID_NONE;
}

bool SaneShape(const WAVEFORMATEX* f) {
  return f->nChannels >= 1 && f->nChannels <= kMaxChannels && f->nSamplesPerSec >= 1 &&
         f->nSamplesPerSec <= kMaxRate;
}

// The depths accepted here are the ones that AcmStreamOpen maps to an output format and Emit can
// write.
bool UsablePcmTarget(const WAVEFORMATEX* f) {
  return f && f->wFormatTag == kWaveFormatPcm && SaneShape(f) &&
         (f->wBitsPerSample == 8 || f->wBitsPerSample == 16 || f->wBitsPerSample == 24 ||
          f->wBitsPerSample == 32);
}

// These coders work on blocks of nBlockAlign bytes, so a packet must hold exactly one block.
bool BlockCoded(AVCodecID id) {
  return id == AV_CODEC_ID_ADPCM_MS || id == AV_CODEC_ID_ADPCM_IMA_WAV || id == AV_CODEC_ID_GSM_MS;
}

}  // namespace

// State of one open stream. It owns the libav objects, while out points into the caller's buffer
// and is set anew by each conversion.
struct AcmStream {
  AVCodecContext* decoder = nullptr;
  AVCodecParserContext* parser = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwrContext* resampler = nullptr;
  // The decoded frames the resampler was made for.
  int inFormat = AV_SAMPLE_FMT_NONE;
  int inRate = 0;
  int inChannels = 0;
  WAVEFORMATEX target{};
  // At least 1, checked on opening, because Feed divides by it and steps by it.
  int32_t sourceBlock = 0;  // bytes per packet unit of the source
  bool blockCoded = false;
  bool parserLost = false;  // the parser could not be made again
  // An interleaved format, so the resampler writes a single plane. Targets of 24 bits use 32-bit
  // samples here.
  AVSampleFormat outFormat = AV_SAMPLE_FMT_NONE;
  std::vector<uint8_t> scratch;
  // Output of the conversion running now.
  uint8_t* out = nullptr;
  // used never exceeds capacity, which keeps the unsigned subtraction in Emit from wrapping.
  uint32_t capacity = 0;
  uint32_t used = 0;
  bool decodedAny = false;
  bool failed = false;

  // The free functions accept null members, so a stream that was only partly set up can be deleted
  // as well.
  ~AcmStream() {
    swr_free(&resampler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    av_parser_close(parser);
    avcodec_free_context(&decoder);
  }
};

namespace {

// Appends converted sample frames to the output, dropping what does not fit.
void Emit(AcmStream& s, const uint8_t* data, int samples) {
  int bytesPerSample = s.target.wBitsPerSample / 8;
  uint32_t frameBytes = static_cast<uint32_t>(bytesPerSample) * s.target.nChannels;
  // Only whole sample frames are written: with 6-byte frames and 10 bytes left, one goes out and 4
  // bytes stay unused.
  for (int i = 0; i < samples && s.capacity - s.used >= frameBytes; ++i) {
    // Source samples are 4 bytes apart and written ones 3. For stereo, frame 2 and channel 1 are
    // read from byte (2 * 2 + 1) * 4 + 1 = 21.
    if (bytesPerSample == 3) {
      // Resampled as 32 bits: keep the upper three bytes.
      for (int c = 0; c < s.target.nChannels; ++c)
        std::memcpy(s.out + s.used + 3 * c, data + (static_cast<size_t>(i) * s.target.nChannels + c) * 4 + 1, 3);
    } else {
      std::memcpy(s.out + s.used, data + static_cast<size_t>(i) * frameBytes, frameBytes);
    }
    s.used += frameBytes;
  }
}

// Makes a resampler from the frame's format, rate and channels to the target's, and records the
// input shape for MadeFor to compare with later frames.
bool OpenResampler(AcmStream& s, const AVFrame* f) {
  AVChannelLayout outLayout;
  av_channel_layout_default(&outLayout, s.target.nChannels);
  int rc = swr_alloc_set_opts2(&s.resampler, &outLayout, s.outFormat,
                               static_cast<int>(s.target.nSamplesPerSec),
                               const_cast<AVChannelLayout*>(&f->ch_layout),
                               static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&outLayout);
  s.inFormat = f->format;
  s.inRate = f->sample_rate;
  s.inChannels = f->ch_layout.nb_channels;
  return rc >= 0 && swr_init(s.resampler) >= 0;
}

bool MadeFor(const AcmStream& s, const AVFrame* f) {
  return f->format == s.inFormat && f->sample_rate == s.inRate &&
         f->ch_layout.nb_channels == s.inChannels;
}

// Resamples frame f (null: what the resampler still holds).
void Resample(AcmStream& s, const AVFrame* f) {
  // A stream may change its rate or channels from one frame to the next
  // (MPEG audio can): what the resampler holds goes out, and a new one is
  // made for the frame.
  if (s.resampler && f && !MadeFor(s, f)) {
    // The inner call has no frame, so it cannot come back here; it only empties the old resampler.
    // Freeing that one afterwards makes the test below open a new one.
    Resample(s, nullptr);
    swr_free(&s.resampler);
  }
  // Without a frame and without a resampler nothing is held back, so that case is no failure.
  if (!s.resampler && (!f || !OpenResampler(s, f))) {
    if (f) s.failed = true;
    return;
  }
  int inSamples = f ? f->nb_samples : 0;
  // This is an upper bound used to size the buffer; swr_convert returns the number of samples
  // really written, and only those are emitted.
  int outSamples = swr_get_out_samples(s.resampler, inSamples);
  if (outSamples <= 0) return;
  int sampleBytes = av_get_bytes_per_sample(s.outFormat);
  s.scratch.resize(static_cast<size_t>(outSamples) * s.target.nChannels * sampleBytes);
  uint8_t* outPlanes[1] = {s.scratch.data()};
  int got = swr_convert(s.resampler, outPlanes, outSamples,
                        f ? const_cast<const uint8_t**>(f->extended_data) : nullptr, inSamples);
  if (got < 0) {
    s.failed = true;
    return;
  }
  Emit(s, s.scratch.data(), got);
}

// One packet can give several frames or none. The loop ends when the decoder wants more input, has
// reached its end or reports an error.
void Drain(AcmStream& s) {
  while (avcodec_receive_frame(s.decoder, s.frame) >= 0) {
    s.decodedAny = true;
    Resample(s, s.frame);
    av_frame_unref(s.frame);
  }
}

// Corrupt packets are skipped; the conversion fails only when nothing at
// all decodes.
void Decode(AcmStream& s, const uint8_t* data, int size) {
  // The packet only borrows the data. With null data no packet is sent, which tells the decoder to
  // hand out the frames it still holds.
  s.packet->data = const_cast<uint8_t*>(data);
  s.packet->size = size;
  int rc = avcodec_send_packet(s.decoder, data ? s.packet : nullptr);
  if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF && rc != AVERROR_INVALIDDATA)
    s.failed = true;
  Drain(s);
}

// Cuts the source into packets. With a parser the frame boundaries are found in the data;
// otherwise they follow from the block size.
void Feed(AcmStream& s, const uint8_t* data, int size) {
  if (s.parser) {
    while (size > 0) {
      uint8_t* out = nullptr;
      int outSize = 0;
      int used = av_parser_parse2(s.parser, s.decoder, &out, &outSize, data, size,
                                  AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      // Neither input consumed nor a frame returned means no progress, and the loop would not end.
      if (used <= 0 && outSize == 0) break;
      data += used;
      size -= used;
      if (outSize > 0) Decode(s, out, outSize);
    }
    // The parser may hold back the last frame until it sees what follows; empty input makes it
    // release that frame.
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(s.parser, s.decoder, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE,
                     AV_NOPTS_VALUE, 0);
    if (outSize > 0) Decode(s, out, outSize);
    return;
  }
  // Whole source blocks only: one block per packet for block coders, many
  // for sample formats.
  int unit = s.blockCoded ? s.sourceBlock : std::max(1, 65536 / s.sourceBlock) * s.sourceBlock;
  for (int pos = 0; pos + s.sourceBlock <= size && !s.failed; pos += unit)
    Decode(s, data + pos, std::min(unit, (size - pos) / s.sourceBlock * s.sourceBlock));
}

}  // namespace

int32_t AcmFormatTagDetails(ACMFORMATTAGDETAILS* details, uint32_t flags) {
  if (!details || details->cbStruct < sizeof(ACMFORMATTAGDETAILS) ||
      flags != kAcmFormatTagDetailsFormatTag)
    return kAcmErrBadHeader;
  // The range test comes before the cast, which would otherwise turn 0x10001 into tag 1.
  const TagRow* row = details->dwFormatTag <= 0xFFFF
                          ? FindTag(static_cast<uint16_t>(details->dwFormatTag))
                          : nullptr;
  const AVCodec* codec = row ? avcodec_find_decoder(row->decoder) : nullptr;
  if (!codec) return kAcmErrNotPossible;
  const char* name = row->name ? row->name : codec->long_name;
  // Clearing first and copying one byte less than the size keeps a long name terminated.
  std::memset(details->szFormatTag, 0, sizeof details->szFormatTag);
  std::strncpy(details->szFormatTag, name, sizeof details->szFormatTag - 1);
  details->cbFormatSize = kWaveFormatBytes;
  details->cFormatTags = 1;
  return kAcmOk;
}

// Suggests PCM with the source's rate and channels, and only for a source that has a decoder.
int32_t AcmFormatSuggest(const WaveFormat& format, WAVEFORMATEX* suggested, uint32_t size,
                         uint32_t flags) {
  const WaveFormat* source = &format;
  if (!suggested || size < 16) return kAcmErrBadHeader;
  if ((flags & kAcmFormatSuggestFormatTag) && suggested->wFormatTag != kWaveFormatPcm)
    return kAcmErrNotPossible;
  if (!SaneShape(source) || DecoderFor(source) == AV_CODEC_ID_NONE) return kAcmErrNotPossible;
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = kWaveFormatPcm;
  pcm.nChannels = source->nChannels;
  pcm.nSamplesPerSec = source->nSamplesPerSec;
  // PCM keeps its depth, which DecoderFor has limited to 8, 16, 24 or 32; other codings become 16
  // bits. Stereo ADPCM at 44100 Hz thus gets a block of 4 bytes and 176400 bytes per second.
  pcm.wBitsPerSample = EffectiveTag(source) == kWaveFormatPcm ? source->wBitsPerSample : 16;
  pcm.nBlockAlign = static_cast<uint16_t>(pcm.nChannels * pcm.wBitsPerSample / 8);
  pcm.nAvgBytesPerSec = pcm.nSamplesPerSec * pcm.nBlockAlign;
  if (size < kWaveFormatBytes) pcm.cbSize = suggested->cbSize;
  *suggested = pcm;
  return kAcmOk;
}

// Checks both formats, then builds the decoder and, for MP3, its parser. The caller owns the
// stream handed out and ends it with AcmStreamClose; on failure the pointer stays null. The
// resampler waits for the first decoded frame, whose shape it needs.
int32_t AcmStreamOpen(AcmStream** stream, const WaveFormat& format,
                      const WAVEFORMATEX* destination) {
  if (!stream) return kAcmErrBadHeader;
  *stream = nullptr;
  const WaveFormat* source = &format;
  if (!SaneShape(source) || !UsablePcmTarget(destination)) return kAcmErrBadFormat;
  QuietLibav();
  AVCodecID id = DecoderFor(source);
  const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
  if (!codec) return kAcmErrNotPossible;
  // MPEG audio is cut into frames by its parser.
  int32_t block = BlockCoded(id)            ? source->nBlockAlign
                  : id == AV_CODEC_ID_MP3 ? 1
                                            : source->nChannels * ((source->wBitsPerSample + 7) / 8);
  // A zero nBlockAlign or zero bits per sample ends here, before Feed could divide by it.
  if (block <= 0) return kAcmErrBadFormat;

  auto* s = new (std::nothrow) AcmStream;
  if (!s) return kAcmErrNoMemory;
  s->target = *destination;
  s->sourceBlock = block;
  s->blockCoded = BlockCoded(id);
  switch (destination->wBitsPerSample) {
    case 8: s->outFormat = AV_SAMPLE_FMT_U8; break;
    case 16: s->outFormat = AV_SAMPLE_FMT_S16; break;
    // Takes the 24-bit and 32-bit targets. libav has no packed 24-bit sample format, so Emit
    // shortens those samples.
    default: s->outFormat = AV_SAMPLE_FMT_S32; break;
  }
  s->decoder = avcodec_alloc_context3(codec);
  s->packet = av_packet_alloc();
  s->frame = av_frame_alloc();
  if (id == AV_CODEC_ID_MP3) s->parser = av_parser_init(id);
  bool ok = s->decoder && s->packet && s->frame && (id != AV_CODEC_ID_MP3 || s->parser);
  if (ok) {
    AVCodecContext* d = s->decoder;
    // Raw samples and ADPCM blocks do not state their own rate, channels or block size, so the
    // decoder must be told before it is opened.
    d->sample_rate = static_cast<int>(source->nSamplesPerSec);
    av_channel_layout_default(&d->ch_layout, source->nChannels);
    d->block_align = source->nBlockAlign;
    d->bits_per_coded_sample = source->wBitsPerSample;
    if (!source->extra.empty()) {
      const size_t bytes = source->extra.size();
      // libav requires zeroed padding behind the extradata. The buffer belongs to the decoder
      // context from here on and is freed with it.
      d->extradata = static_cast<uint8_t*>(av_mallocz(bytes + AV_INPUT_BUFFER_PADDING_SIZE));
      ok = d->extradata != nullptr;
      if (ok) {
        std::memcpy(d->extradata, source->extra.data(), bytes);
        d->extradata_size = static_cast<int>(bytes);
      }
    }
    ok = ok && avcodec_open2(d, codec, nullptr) >= 0;
  }
  if (!ok) {
    delete s;
    return kAcmErrBadFormat;
  }
  *stream = s;
  return kAcmOk;
}

// Checks the sizes and pointers and sets the prepared flag, without which conversion is refused. A
// null buffer is accepted only with length 0.
int32_t AcmStreamPrepareHeader(AcmStream* stream, ACMSTREAMHEADER* header) {
  if (!stream || !header || header->cbStruct != sizeof(ACMSTREAMHEADER) ||
      (header->cbSrcLength && !header->pbSrc) || (header->cbDstLength && !header->pbDst))
    return kAcmErrBadHeader;
  header->fdwStatus |= kAcmStreamHeaderPrepared;
  return kAcmOk;
}

// Converts the whole source of one header. Output that does not fit is dropped without an error,
// and cbDstLengthUsed tells how much was written.
int32_t AcmStreamConvert(AcmStream* stream, ACMSTREAMHEADER* header) {
  if (!stream || !header || !(header->fdwStatus & kAcmStreamHeaderPrepared))
    return kAcmErrBadHeader;
  if (header->cbSrcLength > INT32_MAX) return kAcmErrBadHeader;
  AcmStream& s = *stream;
  // Without its parser an MP3 stream would be cut as if it were plain sample blocks.
  if (s.parserLost) return kAcmErrNoMemory;
  s.out = header->pbDst;
  s.capacity = header->cbDstLength;
  s.used = 0;
  s.decodedAny = s.failed = false;
  Feed(s, header->pbSrc, static_cast<int>(header->cbSrcLength));
  // The decoder is emptied before the resampler, because its last frames still have to pass
  // through it.
  Decode(s, nullptr, 0);
  if (s.resampler) Resample(s, nullptr);
  // Each conversion is complete in itself: the next one starts afresh.
  avcodec_flush_buffers(s.decoder);
  // Freed so that the next conversion makes its own from its first frame. The decoder flush above
  // is needed as well: once drained, a decoder takes no more packets until it is flushed.
  swr_free(&s.resampler);
  if (s.parser) {
    // A new parser carries over no bytes from this source. If it cannot be made, this conversion
    // keeps its result and later ones are refused.
    av_parser_close(s.parser);
    s.parser = av_parser_init(AV_CODEC_ID_MP3);
    s.parserLost = !s.parser;
  }
  header->cbSrcLengthUsed = header->cbSrcLength;
  header->cbDstLengthUsed = s.used;
  // A source shorter than one block may give nothing and still succeed: with blocks of 4 bytes, 3
  // bytes are fine, while 4 that decode to nothing are an error.
  if (s.failed || (!s.decodedAny && header->cbSrcLength >= static_cast<uint32_t>(s.sourceBlock)))
    return kAcmErrDecode;
  return kAcmOk;
}

// Clears only the prepared flag, so a second call on the same header is refused.
int32_t AcmStreamUnprepareHeader(AcmStream* stream, ACMSTREAMHEADER* header) {
  if (!stream || !header || !(header->fdwStatus & kAcmStreamHeaderPrepared)) return kAcmErrBadHeader;
  header->fdwStatus &= ~kAcmStreamHeaderPrepared;
  return kAcmOk;
}

int32_t AcmStreamClose(AcmStream* stream) {
  if (!stream) return kAcmErrBadHeader;
  delete stream;
  return kAcmOk;
}

}  // namespace kiv
