// The AVI reader: AVI 1.0 files (idx1 index, or none) and OpenDML files
// (indx super indexes, RIFF AVIX extents). Every size and offset from the
// file is checked against the file before it is used; samples whose data
// lie past the end of a truncated file are left out.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/avifile_internal.h"
#include "platform/wave_format.h"
#include "runtime/byte_reader.h"
#include "runtime/files.h"

namespace kiv {
namespace {

constexpr int kBatch = 4096;

[[noreturn]] void NotAvi() { Raise(kErrAviOpen); }

bool ReadAt(AviFile& f, int64_t position, void* buffer, int64_t count) {
  if (position < 0 || count < 0 || position > f.fileSize - count) return false;
  f.file.seek(position);
  return f.file.readSome(buffer, count) == count;
}

// One record from the bytes bytes at position (at most 64); false when the
// file holds fewer.
template <class T>
bool ReadRecordAt(AviFile& f, int64_t position, int64_t bytes, T& out) {
  uint8_t raw[64];
  if (bytes > int64_t{sizeof raw} || !ReadAt(f, position, raw, bytes)) return false;
  ByteReader r({raw, static_cast<size_t>(bytes)}, kErrAviOpen, "AVI header");
  ReadRecord(r, out);
  return true;
}

bool ReadFourCCAt(AviFile& f, int64_t position, uint32_t& code) {
  uint8_t raw[4];
  if (!ReadAt(f, position, raw, 4)) return false;
  ByteReader r(raw, kErrAviOpen);
  code = r.le<uint32_t>();
  return true;
}

// count records of rowBytes bytes at position, each handed to visit.
template <class T, class Visit>
bool ReadRecordsAt(AviFile& f, int64_t position, int64_t count, int64_t rowBytes, Visit visit) {
  std::vector<uint8_t> raw;
  for (int64_t i = 0; i < count;) {
    int64_t n = std::min<int64_t>(count - i, kBatch);
    raw.resize(static_cast<size_t>(n * rowBytes));
    if (!ReadAt(f, position + i * rowBytes, raw.data(), n * rowBytes)) return false;
    ByteReader r(raw, kErrAviOpen, "AVI index");
    for (int64_t k = 0; k < n; ++k) {
      T record{};
      ReadRecord(r, record);
      if (!visit(record)) return false;
    }
    i += n;
  }
  return true;
}

// Walks the chunks of [start, end): visit(header, dataPosition, dataEnd)
// with the data end clipped to end.
template <class Visit>
void WalkChunks(AviFile& f, int64_t start, int64_t end, Visit visit) {
  int64_t pos = start;
  RiffChunkHeader head{};
  while (pos + 8 <= end && ReadRecordAt(f, pos, kRiffChunkHeaderBytes, head)) {
    int64_t data = pos + 8;
    visit(head, data, std::min(end, data + head.cksize));
    pos = data + head.cksize + (head.cksize & 1);
  }
}

uint32_t ListForm(AviFile& f, const RiffChunkHeader& head, int64_t data, int64_t end) {
  uint32_t form = 0;
  if (head.ckid == kCkList && end - data >= 4) ReadFourCCAt(f, data, form);
  return form;
}

// The stream number of a chunk id such as "01wb", or -1.
int32_t StreamNumber(uint32_t ckid) {
  int c0 = static_cast<int>(ckid & 0xFF) - '0';
  int c1 = static_cast<int>((ckid >> 8) & 0xFF) - '0';
  return c0 >= 0 && c0 <= 9 && c1 >= 0 && c1 <= 9 ? c0 * 10 + c1 : -1;
}

AviStream* StreamOf(AviFile& f, int32_t number) {
  for (AviStream& s : f.streams)
    if (s.kind == SlotKind::kRead && s.number == number) return &s;
  return nullptr;
}

bool PcmLike(uint16_t tag) { return tag == 1 || tag == 3 || tag == 6 || tag == 7 || tag == 0xFFFE; }

void ReadFormat(AviFile& f, AviStream& s, int64_t data, int64_t end) {
  int64_t size = end - data;
  if (size <= 0 || size > kAviMaxFormat || !s.format.empty()) return;
  // Room for a whole sound format record, so that short sound formats read
  // as formats without extra bytes.
  int64_t room = std::max<int64_t>(size, kWaveFormatBytes);
  s.format.assignZero(room);
  s.format.label("AVIFileOpen", "format");
  if (!ReadAt(f, data, s.format.data(), size)) NotAvi();
  s.formatSize = static_cast<int32_t>(size);
}

void ParseStrl(AviFile& f, int64_t start, int64_t end, int32_t number) {
  AviStream* slot = FreeSlot(f);
  if (!slot || number > 99) return;
  AviStream& s = *slot;
  bool header = false;
  WalkChunks(f, start, end, [&](const RiffChunkHeader& head, int64_t data, int64_t dataEnd) {
    if (head.ckid == kCkStrh && dataEnd - data >= 48 && !header) {
      AviStreamHeader h{};
      header = ReadRecordAt(f, data, std::min<int64_t>(dataEnd - data, kAviStreamHeaderBytes), h);
      AVISTREAMINFO& i = s.info;
      i.fccType = h.fccType;
      i.fccHandler = h.fccHandler;
      i.dwFlags = h.dwFlags;
      i.wPriority = h.wPriority;
      i.wLanguage = h.wLanguage;
      i.dwInitialFrames = h.dwInitialFrames;
      i.dwScale = h.dwScale;
      i.dwRate = h.dwRate;
      i.dwStart = h.dwStart;
      i.dwSuggestedBufferSize = h.dwSuggestedBufferSize;
      i.dwQuality = h.dwQuality;
      i.dwSampleSize = h.dwSampleSize;
      i.rcFrame = AVIRECT{h.rcFrame[0], h.rcFrame[1], h.rcFrame[2], h.rcFrame[3]};
    } else if (head.ckid == kCkStrf) {
      ReadFormat(f, s, data, dataEnd);
    } else if (head.ckid == kCkIndx && dataEnd - data >= kAviIndexHeaderBytes) {
      s.superIndexPos = data;
      s.superIndexSize = static_cast<uint32_t>(dataEnd - data);
    }
  });
  if (!header || s.format.empty()) {
    ClearSlot(s);
    return;
  }
  if (s.info.fccType == kStreamTypeAudio) {
    s.formatSize = std::max<int32_t>(s.formatSize, kWaveFormatBytes);
    ByteReader r(s.format.span(), kErrAviOpen, "WAVEFORMATEX");
    WAVEFORMATEX wf = ReadWaveFormat(r);
    // The extra bytes it claims, as far as the stored format holds them.
    uint16_t extra = static_cast<uint16_t>(
        std::min<int32_t>(wf.cbSize, s.formatSize - int32_t{kWaveFormatBytes}));
    s.format[16] = static_cast<uint8_t>(extra);
    s.format[17] = static_cast<uint8_t>(extra >> 8);
    s.sampleSize = s.info.dwSampleSize      ? s.info.dwSampleSize
                   : PcmLike(wf.wFormatTag) ? wf.nBlockAlign
                                            : 0;
  }
  s.kind = SlotKind::kRead;
  s.file = &f;
  s.number = number;
}

void ParseHdrl(AviFile& f, int64_t start, int64_t end) {
  int32_t number = 0;
  WalkChunks(f, start, end, [&](const RiffChunkHeader& head, int64_t data, int64_t dataEnd) {
    if (ListForm(f, head, data, dataEnd) == kListStrl) ParseStrl(f, data + 4, dataEnd, number++);
  });
}

void AddMovi(AviFile& f, int64_t start, int64_t end) {
  if (f.moviCount < kAviMaxExtents) f.movi[f.moviCount++] = AviMoviRange{start, end};
}

void AddEntry(AviFile& f, AviStream& s, int64_t offset, uint32_t size, uint32_t flags) {
  if (offset < 0 || offset + size > f.fileSize) return;
  if (s.count == s.capacity) {
    if (s.capacity > INT32_MAX / 64) NotAvi();
    int32_t capacity = std::max(256, s.capacity * 2);
    s.entries.resize(capacity);
    s.entries.label("AVIFileOpen", "entries");
    s.capacity = capacity;
  }
  s.entries[s.count++] = AviIndexEntry{offset, size, flags, 0};
  s.totalBytes += size;
}

// One standard index chunk of the OpenDML index; it may list at most budget
// samples, which it uses up.
bool ReadStdIndex(AviFile& f, AviStream& s, int64_t position, int64_t& budget) {
  RiffChunkHeader head{};
  AviIndexHeader ix{};
  if (!ReadRecordAt(f, position, kRiffChunkHeaderBytes, head) ||
      head.cksize < kAviIndexHeaderBytes ||
      !ReadRecordAt(f, position + 8, kAviIndexHeaderBytes, ix))
    return false;
  if (ix.wLongsPerEntry != 2 || ix.bIndexType != kAviIndexOfChunks || ix.bIndexSubType != 0) return false;
  uint64_t wide = ix.dwReserved[0] | uint64_t{ix.dwReserved[1]} << 32;
  if (wide > static_cast<uint64_t>(f.fileSize)) return false;
  int64_t base = static_cast<int64_t>(wide);
  int64_t available =
      std::min<int64_t>(head.cksize, f.fileSize - position - 8) - kAviIndexHeaderBytes;
  int64_t n =
      std::min<int64_t>(ix.nEntriesInUse, std::max<int64_t>(available, 0) / kAviStdIndexEntryBytes);
  if (n > budget) return false;
  budget -= n;
  return ReadRecordsAt<AviStdIndexEntry>(
      f, position + 8 + kAviIndexHeaderBytes, n, kAviStdIndexEntryBytes,
      [&](const AviStdIndexEntry& e) {
        AddEntry(f, s, base + e.dwOffset, e.dwSize & ~kAviStdIndexDelta,
                 e.dwSize & kAviStdIndexDelta ? 0 : kAviIfKeyFrame);
        return true;
      });
}

// Every sample is a chunk of its own with an 8-byte header, so the streams
// together have at most a sample per 8 bytes of the file: standard indexes
// that list more (a super index can name one index many times) are not
// used, which also bounds the entries kept and the index bytes read.
bool ReadSuperIndex(AviFile& f, AviStream& s, int64_t& budget) {
  AviIndexHeader indx{};
  if (!ReadRecordAt(f, s.superIndexPos, kAviIndexHeaderBytes, indx)) return false;
  if (indx.wLongsPerEntry != 4 || indx.bIndexType != kAviIndexOfIndexes || indx.bIndexSubType != 0)
    return false;
  int64_t n = std::min<int64_t>(
      indx.nEntriesInUse, (s.superIndexSize - kAviIndexHeaderBytes) / kAviSuperIndexEntryBytes);
  // An index chunk that is not in the file (a cut file) leaves the other
  // ways of finding the samples.
  int64_t left = budget;
  for (int64_t i = 0; i < n; ++i) {
    AviSuperIndexEntry e{};
    if (!ReadRecordAt(f, s.superIndexPos + kAviIndexHeaderBytes + i * kAviSuperIndexEntryBytes,
                      kAviSuperIndexEntryBytes, e) ||
        !ReadStdIndex(f, s, static_cast<int64_t>(std::min<uint64_t>(e.qwOffset, INT64_MAX)), left))
      return false;
  }
  if (n > 0) budget = left;
  return n > 0;
}

void ResetEntries(AviStream& s) {
  s.count = 0;
  s.totalBytes = 0;
}

// The chunks of the movi lists from the first'th on, for the streams that
// want.
void ScanMovi(AviFile& f, int32_t first, const bool* want) {
  for (int32_t m = first; m < f.moviCount; ++m) {
    int64_t pos = f.movi[m].start, end = f.movi[m].end;
    RiffChunkHeader head{};
    while (pos + 8 <= end && ReadRecordAt(f, pos, kRiffChunkHeaderBytes, head)) {
      int64_t data = pos + 8;
      if (head.ckid == kCkList) {
        pos = data + 4;  // "rec " groups are read chunk by chunk
        continue;
      }
      if (data + head.cksize > f.fileSize) break;
      int32_t number = StreamNumber(head.ckid);
      AviStream* s = number >= 0 ? StreamOf(f, number) : nullptr;
      if (s && want[s - f.streams]) AddEntry(f, *s, data, head.cksize, kAviIfKeyFrame);
      pos = data + head.cksize + (head.cksize & 1);
    }
  }
}

// The AVI 1.0 index; its offsets count from the "movi" form type or from
// the file start.
bool ReadIdx1(AviFile& f, const bool* want) {
  if (f.idx1Size < kAviOldIndexEntryBytes || f.moviCount == 0) return false;
  int64_t n = f.idx1Size / kAviOldIndexEntryBytes;
  int64_t moviForm = f.movi[0].start - 4;
  int64_t base = -1;
  bool read = ReadRecordsAt<AviOldIndexEntry>(
      f, f.idx1Pos, n, kAviOldIndexEntryBytes, [&](const AviOldIndexEntry& e) {
        int32_t number = StreamNumber(e.dwChunkId);
        AviStream* s = number >= 0 ? StreamOf(f, number) : nullptr;
        if (!s) return true;
        if (base < 0) {
          uint32_t id = 0;
          if (ReadFourCCAt(f, moviForm + e.dwOffset, id) && id == e.dwChunkId)
            base = moviForm;
          else if (ReadFourCCAt(f, e.dwOffset, id) && id == e.dwChunkId)
            base = 0;
          else
            return false;
        }
        if (want[s - f.streams])
          AddEntry(f, *s, base + e.dwOffset + 8, e.dwSize, e.dwFlags & kAviIfKeyFrame);
        return true;
      });
  return read && base >= 0;
}

// Each stream's samples from its OpenDML index, else from idx1 (and the
// chunks of later extents), else from the chunks themselves.
void BuildIndex(AviFile& f) {
  bool want[kAviMaxStreams] = {};
  bool any = false;
  int64_t budget = f.fileSize / kRiffChunkHeaderBytes;
  for (int i = 0; i < kAviMaxStreams; ++i) {
    AviStream& s = f.streams[i];
    if (s.kind != SlotKind::kRead) continue;
    if (s.superIndexPos && ReadSuperIndex(f, s, budget)) continue;
    ResetEntries(s);
    want[i] = any = true;
  }
  if (!any) return;
  if (ReadIdx1(f, want)) {
    ScanMovi(f, 1, want);
    return;
  }
  for (int i = 0; i < kAviMaxStreams; ++i)
    if (want[i]) ResetEntries(f.streams[i]);
  ScanMovi(f, 0, want);
}

}  // namespace

int32_t AviOpenReader(AviFile& f, std::string_view path) {
  f.file.open(path, kModeRead);
  f.fileSize = f.file.size();
  RiffListHeader riff{};
  if (!ReadRecordAt(f, 0, kRiffListHeaderBytes, riff) || riff.ckid != kCkRiff ||
      riff.form != kFormAvi)
    NotAvi();
  int64_t riffEnd = std::min<int64_t>(8 + int64_t{riff.cksize}, f.fileSize);
  bool hdrl = false;
  WalkChunks(f, 12, riffEnd, [&](const RiffChunkHeader& head, int64_t data, int64_t end) {
    if (head.ckid == kCkIdx1) {
      f.idx1Pos = data;
      f.idx1Size = end - data;
      return;
    }
    uint32_t form = ListForm(f, head, data, end);
    if (form == kListHdrl && !hdrl) {
      hdrl = true;
      ParseHdrl(f, data + 4, end);
    } else if (form == kListMovi && f.moviCount == 0) {
      AddMovi(f, data + 4, end);
    }
  });
  bool streams = std::any_of(std::begin(f.streams), std::end(f.streams),
                             [](const AviStream& s) { return s.kind == SlotKind::kRead; });
  if (!hdrl || !streams) NotAvi();
  if (f.moviCount == 0) AddMovi(f, 0, 0);
  // OpenDML extents follow the first RIFF.
  int64_t pos = 8 + int64_t{riff.cksize} + (riff.cksize & 1);
  RiffListHeader extent{};
  while (f.moviCount < kAviMaxExtents && ReadRecordAt(f, pos, kRiffListHeaderBytes, extent) &&
         extent.ckid == kCkRiff && extent.form == kFormAvix) {
    int64_t end = std::min<int64_t>(pos + 8 + int64_t{extent.cksize}, f.fileSize);
    WalkChunks(f, pos + 12, end, [&](const RiffChunkHeader& head, int64_t data, int64_t dataEnd) {
      if (ListForm(f, head, data, dataEnd) == kListMovi) AddMovi(f, data + 4, dataEnd);
    });
    pos += 8 + int64_t{extent.cksize} + (extent.cksize & 1);
  }
  BuildIndex(f);
  for (AviStream& s : f.streams) {
    if (s.kind != SlotKind::kRead) continue;
    int64_t length = s.sampleSize ? s.totalBytes / s.sampleSize : s.count;
    s.info.dwLength = static_cast<uint32_t>(std::min<int64_t>(length, INT32_MAX));
  }
  return kAviOk;
}

int32_t AviReadSamples(AviStream& s, int32_t start, int32_t samples, void* buffer, int32_t bytes,
                       int32_t* bytesRead, int32_t* samplesRead) {
  if (start < 0 || samples < 1) return kAviErrBadFormat;
  AviFile& f = *s.file;
  auto report = [&](int64_t b, int64_t n) {
    if (bytesRead) *bytesRead = static_cast<int32_t>(b);
    if (samplesRead) *samplesRead = static_cast<int32_t>(n);
  };
  if (s.sampleSize == 0) {
    if (start >= s.count) return kAviErrNoData;
    const AviIndexEntry& e = s.entries[start];
    if (e.size > INT32_MAX) return kAviErrBadFormat;
    if (buffer && bytes < static_cast<int32_t>(e.size)) return kAviErrBufferTooSmall;
    if (buffer && !ReadAt(f, e.offset, buffer, e.size)) return kAviErrFileRead;
    report(e.size, 1);
    return kAviOk;
  }
  int64_t total = s.totalBytes / s.sampleSize;
  if (start >= total) return kAviErrNoData;
  int64_t n = std::min<int64_t>({samples, total - start, INT32_MAX / s.sampleSize});
  if (buffer) n = std::min<int64_t>(n, int64_t{bytes} / s.sampleSize);
  if (n < 1) return kAviErrBufferTooSmall;
  int64_t want = n * s.sampleSize;
  if (buffer) {
    // Copy across the chunks that hold the wanted bytes.
    int64_t skip = int64_t{start} * s.sampleSize, done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    for (int32_t i = 0; i < s.count && done < want; ++i) {
      const AviIndexEntry& e = s.entries[i];
      if (skip >= e.size) {
        skip -= e.size;
        continue;
      }
      int64_t piece = std::min<int64_t>(e.size - skip, want - done);
      if (!ReadAt(f, e.offset + skip, out + done, piece)) return kAviErrFileRead;
      done += piece;
      skip = 0;
    }
  }
  report(want, n);
  return kAviOk;
}

}  // namespace kiv
