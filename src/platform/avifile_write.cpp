// The AVI writer. Layout:
//
//   RIFF "AVI " { LIST hdrl { avih, LIST strl { strh, strf, indx },
//                             [LIST strl { strh, strf, indx }],
//                             LIST odml { dmlh } },
//                 LIST movi { 00dc, [01wb], ..., ix00, [ix01] }, idx1 }
//   RIFF "AVIX" { LIST movi { 00dc, [01wb], ..., ix00, [ix01] } } ...
//
// Stream 0 is the video; stream 1, when there is one, its sound, in chunks
// interleaved with the frames.
//
// The headers are written with the first chunk, claiming nothing, and again
// with the real counts when the file is finished; each extent's indexes and
// sizes are written when the extent is closed.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/avifile_internal.h"
#include "runtime/byte_writer.h"
#include "runtime/files.h"

namespace kiv {
namespace {

// A test knob; each file reads it once when it is opened.
std::atomic<int64_t> gExtentLimit{int64_t{1} << 30};
constexpr int32_t kInitialIndex = 1024;
constexpr int kBatch = 4096;
constexpr int64_t kSuperIndexBytes =
    kAviIndexHeaderBytes + int64_t{kAviMaxExtents} * kAviSuperIndexEntryBytes;

// The written streams in the order of their numbers.
std::vector<const AviStream*> WrittenStreams(const AviFile& f) {
  std::vector<const AviStream*> out;
  for (const AviStream& s : f.streams)
    if (s.kind == SlotKind::kWritten && s.formatSize > 0) out.push_back(&s);
  std::sort(out.begin(), out.end(), [](const AviStream* a, const AviStream* b) { return a->number < b->number; });
  return out;
}

bool IsSound(const AviStream& s) { return s.info.fccType == kStreamTypeAudio; }

uint32_t StreamDigits(int32_t number) {
  return MakeFourCC(static_cast<char>('0' + number / 10 % 10), static_cast<char>('0' + number % 10), 0, 0);
}

// "00db" for uncompressed frames, "00dc" for compressed ones, "00wb" for
// sound.
uint32_t ChunkId(const AviStream& s) {
  uint32_t digits = StreamDigits(s.number);
  if (s.info.fccType == kStreamTypeAudio) return digits | MakeFourCC(0, 0, 'w', 'b');
  bool raw =
      s.formatSize >= kBitmapInfoSize && ReadBitmapInfo(s.format.span()).biCompression == kBiRgb;
  return digits | (raw ? MakeFourCC(0, 0, 'd', 'b') : MakeFourCC(0, 0, 'd', 'c'));
}

uint32_t IndexChunkId(const AviStream& s) { return MakeFourCC('i', 'x', 0, 0) | StreamDigits(s.number) << 16; }

void WriteAt(AviFile& f, int64_t position, const void* data, int64_t count) {
  f.file.seek(position);
  f.file.write(data, count);
}

template <class T>
void Put(std::vector<uint8_t>& out, const T& record) {
  ByteWriter w;
  WriteRecord(w, record);
  out.insert(out.end(), w.bytes().begin(), w.bytes().end());
}

template <class T>
void WriteRecordAt(AviFile& f, int64_t position, const T& record) {
  ByteWriter w;
  WriteRecord(w, record);
  WriteAt(f, position, w.data(), static_cast<int64_t>(w.size()));
}

void PutChunk(std::vector<uint8_t>& out, uint32_t id, uint32_t size) { Put(out, RiffChunkHeader{id, size}); }

// Opens a list; returns where its size goes.
size_t PutList(std::vector<uint8_t>& out, uint32_t form) {
  size_t at = out.size();
  Put(out, RiffListHeader{kCkList, 0, form});
  return at;
}

void CloseList(std::vector<uint8_t>& out, size_t at) {
  uint32_t size = static_cast<uint32_t>(out.size() - at - 8);
  for (int i = 0; i < 4; ++i) out[at + 4 + i] = static_cast<uint8_t>(size >> (8 * i));
}

int16_t Short(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); }

// One stream's "strl" list; final: with the real counts.
void PutStreamList(std::vector<uint8_t>& out, const AviFile& f, const AviStream& s, bool final) {
  const AVISTREAMINFO& info = s.info;
  size_t strl = PutList(out, kListStrl);
  AviStreamHeader strh{};
  strh.fccType = info.fccType;
  strh.fccHandler = info.fccHandler;
  strh.dwFlags = info.dwFlags;
  strh.wPriority = info.wPriority;
  strh.wLanguage = info.wLanguage;
  strh.dwInitialFrames = info.dwInitialFrames;
  strh.dwScale = info.dwScale;
  strh.dwRate = info.dwRate;
  strh.dwStart = info.dwStart;
  strh.dwLength = final ? static_cast<uint32_t>(s.written) : 0;
  strh.dwSuggestedBufferSize = std::max(info.dwSuggestedBufferSize, s.maxChunk);
  strh.dwQuality = info.dwQuality;
  strh.dwSampleSize = info.dwSampleSize;
  strh.rcFrame[0] = Short(info.rcFrame.left);
  strh.rcFrame[1] = Short(info.rcFrame.top);
  strh.rcFrame[2] = Short(info.rcFrame.right);
  strh.rcFrame[3] = Short(info.rcFrame.bottom);
  PutChunk(out, kCkStrh, kAviStreamHeaderBytes);
  Put(out, strh);

  PutChunk(out, kCkStrf, static_cast<uint32_t>(s.formatSize));
  out.insert(out.end(), s.format.data(), s.format.data() + s.formatSize);
  if (s.formatSize & 1) out.push_back(0);

  AviIndexHeader indx{};
  indx.wLongsPerEntry = 4;
  indx.bIndexType = kAviIndexOfIndexes;
  indx.nEntriesInUse = final ? static_cast<uint32_t>(f.superCount[s.number]) : 0;
  indx.dwChunkId = ChunkId(s);
  PutChunk(out, kCkIndx, static_cast<uint32_t>(kSuperIndexBytes));
  Put(out, indx);
  for (int i = 0; i < kAviMaxExtents; ++i)
    Put(out, i < static_cast<int>(indx.nEntriesInUse) ? f.superIndex[s.number][i] : AviSuperIndexEntry{});
  CloseList(out, strl);
}

// The "hdrl" list, from file offset 12 on; final: with the real counts.
std::vector<uint8_t> HeaderList(const AviFile& f, bool final) {
  std::vector<const AviStream*> streams = WrittenStreams(f);
  const AviStream* s = streams.empty() ? nullptr : streams.front();
  std::vector<uint8_t> out;
  size_t hdrl = PutList(out, kListHdrl);

  AviMainHeader avih{};
  avih.dwFlags = kAvifHasIndex | kAvifIsInterleaved;
  if (s) {
    const AVISTREAMINFO& info = s->info;
    bool video = s->formatSize >= kBitmapInfoSize && info.fccType == kStreamTypeVideo;
    BITMAPINFOHEADER bih = video ? ReadBitmapInfo(s->format.span()) : BITMAPINFOHEADER{};
    double frameSeconds = info.dwRate ? double(info.dwScale) / info.dwRate : 0.0;
    int64_t totalBytes = 0;
    uint32_t largest = 0;
    for (const AviStream* each : streams) {
      totalBytes += each->totalBytes;
      largest = std::max({largest, each->info.dwSuggestedBufferSize, each->maxChunk});
    }
    avih.dwMicroSecPerFrame = static_cast<uint32_t>(std::llround(frameSeconds * 1e6));
    if (final && s->written > 0 && frameSeconds > 0)
      avih.dwMaxBytesPerSec =
          static_cast<uint32_t>(std::min(4e9, double(totalBytes) / (s->written * frameSeconds)));
    avih.dwTotalFrames = final ? static_cast<uint32_t>(f.firstRiffFrames) : 0;
    avih.dwStreams = static_cast<uint32_t>(streams.size());
    avih.dwSuggestedBufferSize = largest;
    avih.dwWidth = video ? static_cast<uint32_t>(bih.biWidth)
                         : static_cast<uint32_t>(info.rcFrame.right - info.rcFrame.left);
    avih.dwHeight = video ? static_cast<uint32_t>(std::abs(bih.biHeight))
                          : static_cast<uint32_t>(info.rcFrame.bottom - info.rcFrame.top);
  }
  PutChunk(out, kCkAvih, kAviMainHeaderBytes);
  Put(out, avih);
  for (const AviStream* each : streams) PutStreamList(out, f, *each, final);

  size_t odml = PutList(out, kListOdml);
  AviExtHeader dmlh{};
  dmlh.dwGrandFrames = final && s ? static_cast<uint32_t>(s->written) : 0;
  PutChunk(out, kCkDmlh, kAviExtHeaderBytes);
  Put(out, dmlh);
  CloseList(out, odml);
  CloseList(out, hdrl);
  return out;
}

// The file's start: RIFF header, the headers claiming no frame, and an
// empty movi list.
void WriteFirstHeader(AviFile& f) {
  std::vector<uint8_t> hdrl = HeaderList(f, false);
  int64_t moviStart = 12 + static_cast<int64_t>(hdrl.size());
  RiffListHeader riff{kCkRiff, static_cast<uint32_t>(moviStart + 12 - 8), kFormAvi};
  RiffListHeader movi{kCkList, 4, kListMovi};
  WriteRecordAt(f, 0, riff);
  WriteAt(f, 12, hdrl.data(), static_cast<int64_t>(hdrl.size()));
  WriteRecordAt(f, moviStart, movi);
  f.headerWritten = true;
  f.riffStart = 0;
  f.moviStart = moviStart;
  f.end = moviStart + 12;
  f.extentFirst = 0;
}

void PatchSize(AviFile& f, int64_t chunkStart, int64_t end) {
  ByteWriter w;
  w.le(static_cast<uint32_t>(end - chunkStart - 8));
  WriteAt(f, chunkStart + 4, w.data(), 4);
}

// Writes the entries [first, first + n) of the index that keep selects,
// batch by batch, as records made by make.
template <class Keep, class Make>
void WriteEntries(AviFile& f, int64_t position, int32_t first, int32_t n, Keep keep, Make make) {
  for (int32_t i = 0; i < n;) {
    ByteWriter batch;
    for (int taken = 0; i < n && taken < kBatch; ++i)
      if (keep(f.index[first + i])) {
        WriteRecord(batch, make(f.index[first + i]));
        taken += 1;
      }
    WriteAt(f, position, batch.data(), static_cast<int64_t>(batch.size()));
    position += static_cast<int64_t>(batch.size());
  }
}

// The standard index of one stream's chunks in the RIFF being written, at
// end, and its super index entry; returns the new end.
int64_t WriteStdIndex(AviFile& f, const AviStream& s, int64_t end) {
  int32_t n = f.indexCount - f.extentFirst;
  int32_t count = 0;
  int64_t samples = 0;
  for (int32_t i = 0; i < n; ++i) {
    const AviIndexEntry& e = f.index[f.extentFirst + i];
    if (e.stream != s.number) continue;
    count += 1;
    samples += IsSound(s) && s.info.dwSampleSize ? e.size / s.info.dwSampleSize : 1;
  }
  if (count == 0) return end;
  int64_t base = f.moviStart;
  uint32_t ixSize =
      static_cast<uint32_t>(kAviIndexHeaderBytes + int64_t{count} * kAviStdIndexEntryBytes);
  AviIndexHeader ix{};
  ix.wLongsPerEntry = 2;
  ix.bIndexType = kAviIndexOfChunks;
  ix.nEntriesInUse = static_cast<uint32_t>(count);
  ix.dwChunkId = ChunkId(s);
  ix.dwReserved[0] = static_cast<uint32_t>(base);
  ix.dwReserved[1] = static_cast<uint32_t>(static_cast<uint64_t>(base) >> 32);
  RiffChunkHeader head{IndexChunkId(s), ixSize};
  WriteRecordAt(f, end, head);
  WriteRecordAt(f, end + 8, ix);
  WriteEntries(
      f, end + 8 + kAviIndexHeaderBytes, f.extentFirst, n,
      [&](const AviIndexEntry& e) { return e.stream == s.number; },
      [&](const AviIndexEntry& e) {
        return AviStdIndexEntry{static_cast<uint32_t>(e.offset - base),
                                e.size | (e.flags & kAviIfKeyFrame ? 0 : kAviStdIndexDelta)};
      });
  f.superIndex[s.number][f.superCount[s.number]++] =
      AviSuperIndexEntry{static_cast<uint64_t>(end), ixSize + 8, static_cast<uint32_t>(samples)};
  return end + 8 + ixSize;
}

// The AVI 1.0 index of the first RIFF at end; returns the new end.
int64_t WriteOldIndex(AviFile& f, const std::vector<const AviStream*>& streams, int64_t end) {
  int32_t n = f.indexCount - f.extentFirst;
  uint32_t ids[kAviMaxWritten] = {};
  for (const AviStream* s : streams) ids[s->number] = ChunkId(*s);
  int64_t moviForm = f.moviStart + 8;
  RiffChunkHeader head{kCkIdx1, static_cast<uint32_t>(int64_t{n} * kAviOldIndexEntryBytes)};
  WriteRecordAt(f, end, head);
  WriteEntries(
      f, end + 8, f.extentFirst, n, [](const AviIndexEntry&) { return true; },
      [&](const AviIndexEntry& e) {
        return AviOldIndexEntry{ids[e.stream], e.flags & kAviIfKeyFrame,
                                static_cast<uint32_t>(e.offset - 8 - moviForm), e.size};
      });
  f.firstRiffFrames = static_cast<int32_t>(std::count_if(
      f.index.data(), f.index.data() + n, [](const AviIndexEntry& e) { return e.stream == 0; }));
  return end + 8 + head.cksize;
}

// Ends the RIFF being written: each stream's standard index at the end of
// its movi list, the AVI 1.0 index after the first one, and the list and
// RIFF sizes.
void CloseExtent(AviFile& f) {
  std::vector<const AviStream*> streams = WrittenStreams(f);
  int32_t n = f.indexCount - f.extentFirst;
  int64_t end = f.end;
  if (n > 0)
    for (const AviStream* s : streams) end = WriteStdIndex(f, *s, end);
  PatchSize(f, f.moviStart, end);
  if (f.riffStart == 0) end = WriteOldIndex(f, streams, end);
  PatchSize(f, f.riffStart, end);
  if (n > 0) f.extents += 1;
  f.end = end;
}

void StartExtent(AviFile& f) {
  RiffListHeader riff{kCkRiff, 4 + 12, kFormAvix};
  RiffListHeader movi{kCkList, 4, kListMovi};
  WriteRecordAt(f, f.end, riff);
  WriteRecordAt(f, f.end + 12, movi);
  f.riffStart = f.end;
  f.moviStart = f.end + 12;
  f.end += 24;
  f.extentFirst = f.indexCount;
}

// Size the RIFF being written would reach with one more chunk of padded
// bytes and its indexes.
int64_t ProjectedRiff(const AviFile& f, int64_t padded) {
  int64_t n = f.indexCount - f.extentFirst + 1;
  int64_t size = f.end + padded - f.riffStart + kAviMaxWritten * (8 + kAviIndexHeaderBytes) +
                 n * kAviStdIndexEntryBytes;
  if (f.riffStart == 0) size += 8 + n * kAviOldIndexEntryBytes;
  return size;
}

}  // namespace

void AVIFileSetExtentLimit(int64_t bytes) { gExtentLimit = bytes; }

int32_t AviOpenWriter(AviFile& f, std::string_view path) {
  f.file.open(path, kModeCreate);
  f.index.resize(kInitialIndex);
  f.index.label("AVIFileOpen", "index");
  f.extentLimit = gExtentLimit;
  f.indexCapacity = kInitialIndex;
  f.writing = true;
  return kAviOk;
}

int32_t AviWriteChunk(AviStream& s, const void* data, int32_t bytes, uint32_t flags) {
  AviFile& f = *s.file;
  if (!f.writing || s.kind != SlotKind::kWritten) return kAviErrUnsupported;
  if (s.formatSize <= 0) return kAviErrBadFormat;
  return AviGuard(f.failure, [&]() -> int32_t {
    if (!f.headerWritten) WriteFirstHeader(f);
    int64_t padded = 8 + int64_t{bytes} + (bytes & 1);
    if (ProjectedRiff(f, padded) > f.extentLimit && f.indexCount > f.extentFirst) {
      // The last extent needs a super index entry of its own.
      if (f.extents + 2 > kAviMaxExtents) return kAviErrUnsupported;
      CloseExtent(f);
      StartExtent(f);
    }
    if (ProjectedRiff(f, padded) > UINT32_MAX) return kAviErrUnsupported;
    if (f.indexCount == f.indexCapacity) {
      if (f.indexCapacity > INT32_MAX / 64) return kAviErrUnsupported;
      f.index.resize(int64_t{f.indexCapacity} * 2);
      f.indexCapacity *= 2;
    }
    RiffChunkHeader head{ChunkId(s), static_cast<uint32_t>(bytes)};
    WriteRecordAt(f, f.end, head);
    WriteAt(f, f.end + 8, data, bytes);
    if (bytes & 1) WriteAt(f, f.end + 8 + bytes, "", 1);
    f.index[f.indexCount++] = AviIndexEntry{f.end + 8, static_cast<uint32_t>(bytes), flags & kAviIfKeyFrame, s.number};
    f.end += padded;
    // A sound stream counts its samples, a video stream its frames.
    s.written += IsSound(s) && s.info.dwSampleSize ? bytes / static_cast<int32_t>(s.info.dwSampleSize) : 1;
    s.totalBytes += bytes;
    s.maxChunk = std::max(s.maxChunk, static_cast<uint32_t>(bytes));
    return kAviOk;
  });
}

int32_t AviFinishWriter(AviFile& f) {
  return AviGuard(f.failure, [&]() -> int32_t {
    if (!f.headerWritten) WriteFirstHeader(f);
    CloseExtent(f);
    std::vector<uint8_t> hdrl = HeaderList(f, true);
    WriteAt(f, 12, hdrl.data(), static_cast<int64_t>(hdrl.size()));
    return kAviOk;
  });
}

}  // namespace kiv
