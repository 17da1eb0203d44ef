/*
 * Implements the public stream calls on top of a slot table held by each file object. A compressed
 * stream is a slot that points at a written stream: frames written to it go through the encoder,
 * and the resulting packets are appended to that source. Setting a format on it likewise ends by
 * storing the encoder's output format on the source. A non-zero frameBytes marks a compressed
 * stream whose format is set, and frames are refused before that. Streams are counted by
 * reference, while the file object owns the slots, so no handle may outlive its file.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/avifile_internal.h"
#include "platform/yuv_convert.h"
#include "runtime/files.h"

namespace kiv {
namespace {

// Bytes of one uncompressed frame, or 0 when the size is not usable. Rows are rounded up to 4
// bytes: 5 pixels at 24 bits are 15 bytes, stored as 16. A negative height counts by its
// magnitude. The arithmetic is 64-bit so that the range check sees the true product before it is
// narrowed.
int32_t CheckedFrameBytes(const BITMAPINFOHEADER& in) {
  int64_t row = (static_cast<int64_t>(in.biWidth) * in.biBitCount / 8 + 3) & ~int64_t{3};
  int64_t bytes = ICPlanarFormat(&in) ? static_cast<int64_t>(PlanarBytes(in.biWidth, in.biHeight))
                                      : row * std::abs(static_cast<int64_t>(in.biHeight));
  return bytes > 0 && bytes <= INT32_MAX / 2 ? static_cast<int32_t>(bytes) : 0;
}

// Writes the compressor's pending packets into the compressed stream's
// source.
int32_t DrainPackets(AviStream& c) {
  IcmPacket packet{};
  for (;;) {
    // One frame can yield no packet, one or several, so the loop runs until the encoder answers 0.
    // A failed write stops it at once.
    int32_t got = ICCompressPacket(c.encoder, packet);
    if (got == 0) return kAviOk;
    if (got < 0) return kAviErrCompressor;
    int32_t rc = AviWriteChunk(*c.source, packet.data, packet.size, packet.key ? kAviIfKeyFrame : 0);
    if (rc != kAviOk) return rc;
  }
}

// Checks the frame format, starts the encoder unless the stream is uncompressed, and stores the
// resulting format on the source stream.
int32_t SetCompressedFormat(AviStream& c, const void* format, int32_t size) {
  if (size < kBitmapInfoSize) return kAviErrBadFormat;
  std::span<const uint8_t> bytes(static_cast<const uint8_t*>(format), static_cast<size_t>(size));
  BITMAPINFOHEADER header = ReadBitmapInfo(bytes);
  const BITMAPINFOHEADER* in = &header;
  // Planar frames go to a compressor only, packed without row padding.
  const bool planar = ICPlanarFormat(in);
  if (in->biSize < kBitmapInfoSize || (planar && c.uncompressed) ||
      (!planar && (in->biCompression != kBiRgb || in->biWidth <= 0 || in->biHeight == 0)))
    return kAviErrBadFormat;
  int32_t bits = in->biBitCount;
  if (!planar && bits != 8 && bits != 16 && bits != 24 && bits != 32) return kAviErrBadFormat;
  int32_t frameBytes = CheckedFrameBytes(*in);
  if (frameBytes == 0) return kAviErrBadFormat;
  if (c.uncompressed) {
    // Uncompressed frames are stored as they come, so the source takes the caller's format
    // unchanged.
    int32_t rc = AVIStreamSetFormat(c.source, 0, format, size);
    if (rc == kAviOk) c.frameBytes = frameBytes;
    return rc;
  }
  // A compressor needs the colours of 8-bit frames.
  if (bits == 8 && size < kBitmapInfoPalSize) return kAviErrBadFormat;
  // The frame rate comes from the source stream's header, so it has to be right when that stream
  // is created.
  IcmCompressParams params{c.keyFrameEvery, c.quality, c.bytesPerSecond,
                           c.source->info.dwScale, c.source->info.dwRate,
                           c.hasState ? &c.state : nullptr};
  if (ICCompressBegin(c.encoder, c.hic, in, params, bytes.subspan(kBitmapInfoSize)) != kIcOk)
    return kAviErrCompressor;
  int32_t rc = AviGuard(c.file->failure, [&]() -> int32_t {
    // The first call only asks for the size, the second fills the buffer.
    int32_t outSize = ICCompressOutputFormat(c.encoder, nullptr, 0);
    if (outSize < kBitmapInfoSize) return kAviErrCompressor;
    std::vector<uint8_t> out(static_cast<size_t>(outSize));
    ICCompressOutputFormat(c.encoder, out.data(), outSize);
    return AVIStreamSetFormat(c.source, 0, out.data(), outSize);
  });
  if (rc != kAviOk) {
    // frameBytes is still 0 here, so the stream goes on refusing frames and a format can be set
    // again.
    ICCompressEnd(c.encoder);
    return rc;
  }
  c.frameBytes = frameBytes;
  return kAviOk;
}

// Flushes and ends the encoder, then gives up the slot and the reference it held on its source.
// The source pointer is copied out first because the slot is cleared before the source is
// released.
void ReleaseCompressed(AviStream& c) {
  if (!c.uncompressed && c.frameBytes > 0 && ICCompressFrame(c.encoder, nullptr) == kIcOk) {
    // Without its delayed frames the movie is not complete.
    int32_t rc = DrainPackets(c);
    // AVIStreamRelease returns nothing, so the failure is kept on the file for AVIFileRelease to
    // report. The first one wins.
    if (rc != kAviOk && c.file->delayedFailure == kAviOk) c.file->delayedFailure = rc;
  }
  ICCompressEnd(c.encoder);
  AviStream* source = c.source;
  ClearSlot(c);
  AVIStreamRelease(source);
}

}  // namespace

std::string AVILastFileFailure(const AviFile* file) { return file ? file->failure : std::string(); }

int32_t AVIFileOpen(AviFile*& file, std::string_view path, uint32_t mode, std::string* failure) {
  file = nullptr;
  auto opened = std::make_unique<AviFile>();
  int32_t rc = AviGuard(opened->failure, [&]() -> int32_t {
    return mode & (kAviOpenWrite | kAviOpenCreate) ? AviOpenWriter(*opened, path)
                                                   : AviOpenReader(*opened, path);
  });
  // The text is copied out before a failed open destroys the object that holds it.
  if (failure) *failure = opened->failure;
  if (rc == kAviOk) file = opened.release();
  return rc;
}

void AVIFileAbandon(AviFile* file) { delete file; }

int32_t AVIFileRelease(AviFile*& file, std::string* failure) {
  if (!file) return kAviOk;
  int32_t rc = kAviOk;
  if (file->writing) {
    // Compressed streams still open are released whatever their reference count, since their
    // delayed packets must reach the source before the index and headers are completed.
    for (AviStream& s : file->streams)
      if (s.kind == SlotKind::kCompressed) ReleaseCompressed(s);
    rc = AviFinishWriter(*file);
    // A lost delayed frame outranks the writer's own result: the file may be finished properly and
    // still lack frames.
    if (file->delayedFailure != kAviOk) rc = file->delayedFailure;
  }
  file->file.close();
  if (failure) *failure = file->failure;
  delete file;
  file = nullptr;
  return rc;
}

int32_t AVIFileCreateStream(AviFile* file, AviStream*& stream, const AVISTREAMINFO& info) {
  stream = nullptr;
  if (!file || !file->writing || file->headerWritten) return kAviErrUnsupported;
  // Counts the written streams already there, which becomes the new stream's number: 0 for the
  // first, 1 for the next. A second stream of the same type is refused.
  int32_t number = 0;
  for (const AviStream& s : file->streams)
    if (s.kind == SlotKind::kWritten) {
      if (s.info.fccType == info.fccType || ++number == kAviMaxWritten) return kAviErrUnsupported;
    }
  AviStream* slot = FreeSlot(*file);
  if (!slot) return kAviErrUnsupported;
  ClearSlot(*slot);
  slot->number = number;
  slot->kind = SlotKind::kWritten;
  slot->refs = 1;
  slot->file = file;
  slot->info = info;
  stream = slot;
  return kAviOk;
}

int32_t AVIFileGetStream(AviFile* file, AviStream*& stream, uint32_t fccType, int32_t n) {
  stream = nullptr;
  if (!file || file->writing) return kAviErrUnsupported;
  for (AviStream& s : file->streams) {
    if (s.kind != SlotKind::kRead || s.info.fccType != fccType) continue;
    // n counts only streams of the wanted type: with one video and two sound streams, sound stream
    // 1 is the third slot. A negative n matches nothing.
    if (n-- == 0) {
      s.refs += 1;
      stream = &s;
      return kAviOk;
    }
  }
  return kAviErrNoData;
}

int32_t AVIMakeCompressedStream(AviStream*& compressed, AviStream* source,
                                const AVICOMPRESSOPTIONS& options) {
  compressed = nullptr;
  if (!source || source->kind != SlotKind::kWritten) return kAviErrUnsupported;
  AviStream* c = FreeSlot(*source->file);
  if (!c) return kAviErrUnsupported;
  ClearSlot(*c);
  c->uncompressed = ICUncompressed(options.fccHandler);
  if (!c->uncompressed) {
    c->hic = ICOpen(kIcTypeVideo, options.fccHandler, kIcModeCompress);
    if (!c->hic) return kAviErrCompressor;
  }
  // The slot is marked only once the compressor is open, so a failed open leaves no half-made
  // stream behind.
  c->kind = SlotKind::kCompressed;
  c->refs = 1;
  c->file = source->file;
  c->number = source->number;
  c->info = source->info;
  c->source = source;
  c->keyFrameEvery = options.dwFlags & kAviCompressKeyFrames ? static_cast<int32_t>(options.dwKeyFrameEvery) : 0;
  // Values above 10000, including the default 0xFFFFFFFF, become -1.
  c->quality = options.dwQuality <= 10000 ? static_cast<int32_t>(options.dwQuality) : -1;
  c->bytesPerSecond = options.dwFlags & kAviCompressDataRate
                          ? static_cast<int32_t>(std::min<uint32_t>(options.dwBytesPerSecond, INT32_MAX))
                          : 0;
  // The state is copied, so the caller's block need not outlive this call. A block that is too
  // short is ignored.
  if (options.lpParms && options.cbParms >= sizeof(IcmState)) {
    c->state = *static_cast<const IcmState*>(options.lpParms);
    c->hasState = true;
  }
  // Keeps the source in place even if the caller drops its own handle first; ReleaseCompressed
  // gives this reference back.
  source->refs += 1;
  compressed = c;
  return kAviOk;
}

void AVIStreamRelease(AviStream*& stream) {
  AviStream* s = stream;
  stream = nullptr;
  if (!s || s->kind == SlotKind::kFree) return;
  if (s->refs > 0) s->refs -= 1;
  if (s->refs > 0) return;
  // Read streams, and written streams that hold samples, keep their slot until the file goes. A
  // read stream can therefore be fetched again after its last release.
  switch (s->kind) {
    case SlotKind::kCompressed:
      ReleaseCompressed(*s);
      break;
    case SlotKind::kWritten:
      // A stream that never received a sample is not part of the file.
      if (s->written == 0 && !s->file->headerWritten) ClearSlot(*s);
      break;
    default:
      break;
  }
}

// A written stream may have its format replaced until its first sample; a compressed stream
// accepts one successful format only.
int32_t AVIStreamSetFormat(AviStream* stream, int32_t position, const void* format, int32_t size) {
  if (!stream || !format || size < 1 || size > kAviMaxFormat || position != 0) return kAviErrBadFormat;
  switch (stream->kind) {
    case SlotKind::kWritten:
      if (stream->written > 0) return kAviErrUnsupported;
      return AviGuard(stream->file->failure, [&]() -> int32_t {
        stream->format.resize(size);
        stream->format.label("AVIStreamSetFormat", "format");
        std::memcpy(stream->format.data(), format, static_cast<size_t>(size));
        stream->formatSize = size;
        return kAviOk;
      });
    case SlotKind::kCompressed:
      if (stream->frameBytes > 0) return kAviErrUnsupported;
      return SetCompressedFormat(*stream, format, size);
    default:
      return kAviErrUnsupported;
  }
}

// A compressed stream answers with its source's format, which is the encoded one rather than that
// of the frames fed in. *size returns the full size even if less was copied: with room for 20
// bytes of a 40-byte format, 20 are copied and 40 is reported.
int32_t AVIStreamReadFormat(AviStream* stream, int32_t position, void* format, int32_t* size) {
  if (!stream || !size || position < 0) return kAviErrBadFormat;
  const AviStream* s = stream->kind == SlotKind::kCompressed ? stream->source : stream;
  if (s->formatSize <= 0) return kAviErrNoData;
  if (format)
    std::memcpy(format, s->format.data(), static_cast<size_t>(std::clamp(*size, 0, s->formatSize)));
  *size = s->formatSize;
  return kAviOk;
}

int32_t AVIStreamInfo(AviStream* stream, AVISTREAMINFO* info, int32_t size) {
  if (!stream || !info || size <= 0) return kAviErrBadFormat;
  const AviStream* s = stream->kind == SlotKind::kCompressed ? stream->source : stream;
  AVISTREAMINFO full = s->info;
  // While writing, the length is the running sample count, not the value given at creation.
  if (s->kind == SlotKind::kWritten) full.dwLength = static_cast<uint32_t>(s->written);
  // A caller with a smaller record gets just the leading bytes.
  std::memcpy(info, &full, static_cast<size_t>(std::min<int32_t>(size, sizeof full)));
  return kAviOk;
}

int32_t AVIStreamLength(AviStream* stream) {
  if (!stream) return kAviErrBadFormat;
  const AviStream* s = stream->kind == SlotKind::kCompressed ? stream->source : stream;
  if (s->kind == SlotKind::kWritten) return s->written;
  // Capped so that a huge length cannot turn negative and read as an error.
  return static_cast<int32_t>(std::min<uint32_t>(s->info.dwLength, INT32_MAX));
}

// Samples are appended in call order; start is only checked for being negative and does not
// position anything. On success the counts repeat what the caller passed, even when the encoder is
// still holding the frame back or the packet is much smaller.
int32_t AVIStreamWrite(AviStream* stream, int32_t start, int32_t samples, const void* buffer,
                       int32_t bytes, uint32_t flags, int32_t* samplesWritten,
                       int32_t* bytesWritten) {
  if (samplesWritten) *samplesWritten = 0;
  if (bytesWritten) *bytesWritten = 0;
  if (!stream || !buffer || bytes < 0 || samples < 1 || start < 0) return kAviErrBadFormat;
  int32_t rc = kAviErrUnsupported;
  if (stream->kind == SlotKind::kWritten) {
    rc = AviWriteChunk(*stream, buffer, bytes, flags);
  } else if (stream->kind == SlotKind::kCompressed) {
    AviStream& c = *stream;
    if (c.frameBytes == 0) return kAviErrUnsupported;
    // The encoder receives the buffer without a length, so a short one has to be refused here.
    // Bytes beyond one frame are ignored.
    if (bytes < c.frameBytes) return kAviErrBufferTooSmall;
    // Every uncompressed frame stands alone, so it is marked as a key frame whatever the caller's
    // flags say.
    if (c.uncompressed)
      rc = AviWriteChunk(*c.source, buffer, c.frameBytes, flags | kAviIfKeyFrame);
    else
      rc = ICCompressFrame(c.encoder, static_cast<const uint8_t*>(buffer)) == kIcOk
               ? DrainPackets(c)
               : kAviErrCompressor;
  }
  if (rc == kAviOk) {
    if (samplesWritten) *samplesWritten = samples;
    if (bytesWritten) *bytesWritten = bytes;
  }
  return rc;
}

int32_t AVIStreamRead(AviStream* stream, int32_t start, int32_t samples, void* buffer,
                      int32_t bytes, int32_t* bytesRead, int32_t* samplesRead) {
  if (bytesRead) *bytesRead = 0;
  if (samplesRead) *samplesRead = 0;
  if (!stream || stream->kind != SlotKind::kRead) return kAviErrUnsupported;
  return AviReadSamples(*stream, start, samples, buffer, bytes, bytesRead, samplesRead);
}

}  // namespace kiv
