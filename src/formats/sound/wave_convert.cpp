/*
 * Turns a block of sound bytes from one wave format into another through the ACM converter.
 * WaveConvert picks the route: a plain copy when both formats agree, one ACM step when the PCM
 * format suggested for the source equals either end, and otherwise two steps through a temporary
 * buffer. Each step is a WaveConvert_ call that opens and closes its own stream, so no decoder
 * state passes from one block to the next.
 */
#include "formats/sound/wave_convert.h"

#include <cstring>

#include "platform/acm.h"
#include "runtime/buffer.h"
#include "runtime/monitor.h"
#include "runtime/shared_routines.h"

namespace kiv {

bool WaveFormatComplete(WAVEFORMATEX& format) {
  if (format.wBitsPerSample == 0 || format.nSamplesPerSec == 0 || format.nChannels == 0) return false;
  format.nBlockAlign = static_cast<uint16_t>(format.nChannels * (format.wBitsPerSample / 8));
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  return true;
}

bool WaveFormatDiffers(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
  // The derived fields count too: a PCM format whose byte rate was left at 0 differs from the same
  // format completed, and WaveConvert then does not take its copy path.
  return a.wFormatTag != b.wFormatTag || a.nChannels != b.nChannels ||
         a.nSamplesPerSec != b.nSamplesPerSec || a.nAvgBytesPerSec != b.nAvgBytesPerSec ||
         a.nBlockAlign != b.nBlockAlign || a.wBitsPerSample != b.wBitsPerSample;
}

void WaveConvert_(const uint8_t* source, uint8_t* destination, int32_t sourceLength,
                  const WAVEFORMATEX& destinationFormat, const WaveFormat& sourceFormat,
                  int32_t& usedLength, int32_t destinationCapacity) {
  MonName name("WaveConvert_");
  Monitored([&] {
    AcmStream* stream = nullptr;
    if (AcmStreamOpen(&stream, sourceFormat, &destinationFormat) != kAcmOk)
      Raise(kErrAudioConvAcm);
    ACMSTREAMHEADER header{};
    header.cbStruct = sizeof header;
    header.pbSrc = source;
    header.cbSrcLength = static_cast<uint32_t>(sourceLength);
    header.pbDst = destination;
    header.cbDstLength = static_cast<uint32_t>(destinationCapacity);
    // The stream holds decoder state outside the tracked memory: it is
    // closed before any error is raised.
    int32_t rc = AcmStreamPrepareHeader(stream, &header);
    if (rc == kAcmOk) {
      rc = AcmStreamConvert(stream, &header);
      usedLength = static_cast<int32_t>(header.cbDstLengthUsed);
      // Runs after a failed conversion as well. Its own code counts only when the conversion
      // succeeded, so the first error is the one kept.
      int32_t unprepared = AcmStreamUnprepareHeader(stream, &header);
      if (rc == kAcmOk) rc = unprepared;
    }
    int32_t closed = AcmStreamClose(stream);
    if (rc != kAcmOk || closed != kAcmOk) Raise(kErrAudioConvAcm);
  });
}

void WaveConvert(const uint8_t* source, uint8_t* destination, int32_t sourceLength,
                 const WAVEFORMATEX& destinationFormat, const WaveFormat& sourceFormat,
                 int32_t& usedLength, int32_t destinationCapacity) {
  MonName name("WaveConvert");
  Monitored([&] {
    // Set before the early exit below, so a caller that gets nothing converted reads 0 and not an
    // old count.
    usedLength = 0;
    if (sourceLength < 1 || destinationCapacity < 1) Stop();
    if (!WaveFormatDiffers(destinationFormat, sourceFormat)) {
      if (destinationCapacity < sourceLength) Raise(kErrAudioConvWave);
      // memmove allows source and destination to overlap.
      std::memmove(destination, source, static_cast<size_t>(sourceLength));
      usedLength = sourceLength;
      return;
    }
    WAVEFORMATEX pcm{};
    pcm.wFormatTag = kWaveFormatPcm;
    if (AcmFormatSuggest(sourceFormat, &pcm, kWaveFormatBytes, kAcmFormatSuggestFormatTag) != kAcmOk ||
        !WaveFormatComplete(pcm))
      Raise(kErrAudioConvWave);
    if (!WaveFormatDiffers(pcm, sourceFormat) || !WaveFormatDiffers(pcm, destinationFormat)) {
      WaveConvert_(source, destination, sourceLength, destinationFormat, sourceFormat, usedLength,
                   destinationCapacity);
      return;
    }
    // Two steps through the suggested PCM format. The buffer holds what the
    // destination can take, scaled by the byte rates of the two PCM formats
    // and 5 % more: the byte rate a compressed source states is often not
    // its real one.
    if (destinationFormat.nAvgBytesPerSec < 1) Raise(kErrAudioConvWave);
    // With room for 176400 bytes at 176400 bytes a second and a suggested format of 44100, the
    // buffer gets 176400 * 44100 / 176400 * 1.05 = 46305 bytes. The product is formed in double,
    // so it cannot overflow 32 bits.
    int64_t tempSize = RoundEven(double(destinationCapacity) * pcm.nAvgBytesPerSec /
                                 destinationFormat.nAvgBytesPerSec * 1.05);
    Buffer<uint8_t> temp(tempSize);
    temp.label("WaveConvert", "temp_buf");
    int32_t pcmLength = 0;
    WaveConvert_(source, temp.data(), sourceLength, pcm, sourceFormat, pcmLength,
                 static_cast<int32_t>(tempSize));
    // Only the pcmLength bytes the first step produced go in, not the whole buffer, whose tail
    // holds no sound.
    WaveConvert_(temp.data(), destination, pcmLength, destinationFormat, WaveFormat(pcm), usedLength,
                 destinationCapacity);
  });
}

}  // namespace kiv
