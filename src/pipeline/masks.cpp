// File masks to the ordered list of readable pictures of a job.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>

#include "formats/file_info.h"
#include "formats/format_ids.h"
#include "formats/format_tables.h"
#include "formats/image_load.h"
#include "pipeline/common.h"
#include "pipeline/driver.h"
#include "pipeline/natural_order.h"
#include "platform/file_search.h"
#include "runtime/monitor.h"
#include "runtime/not_set.h"
#include "runtime/paths.h"
#include "runtime/report.h"

namespace kiv {

void StartJob(QOutFileRec& job) {
  job.files.clear();
  job.skipped.clear();
  job.max_width = 0;
  job.max_height = 0;
  job.shapes = {};
  job.planar_inputs = {};
}

void EndJob(QOutFileRec& job) {
  job.files = {};
  job.skipped = {};
  job.sound = {};
}

int32_t SplitEntry(const std::string& entry, std::string& path) {
  if (entry.empty()) {
    path.clear();
    return kNotSet;
  }
  path = entry.substr(0, entry.size() - 1);
  return static_cast<unsigned char>(entry.back());
}

namespace {

// Linux allows longer paths than the 255 characters of the original search.
constexpr size_t kMaxPath = 4095;

// Case-insensitive name order; names that differ only in case (possible on
// Linux) are both kept, in byte order.
bool EntryBefore(const std::string& a, const std::string& b) {
  int c = strcasecmp(a.c_str(), b.c_str());
  return c != 0 ? c < 0 : a < b;
}

// The reason the reader of the name's extension gives for a file no
// reader recognised; "not a picture" when it has none.
std::string ReaderReason(const std::string& path) {
  int32_t type = FFType(path);
  std::string reason = "not a picture";
  if (type == 0 || type == kNotSet) return reason;
  MonitoredAbsorb([&] {
    QFFInfo ff;
    FFInfo(path, type, ff);
  });
  if (ErrCode() != 0) reason = ErrLastText();
  return reason;
}

// The reader's own words for a picture its description calls unreadable:
// the refused variant or the damage a load meets.
std::string LoadReason(const std::string& path, const QUniInfo& info) {
  Qimg img{};
  MonitoredAbsorb([&] { ImgLoad(path, img, info.type); });
  if (ErrCode() != 0) return ErrLastText();
  ImgFree(img);
  return "a variant that cannot be read (" + info.video.codecName + ")";
}

// Why a file cannot be an input; empty when it can. info is filled.
std::string Rejection(const QOutFileRec& job, const std::string& path, const FileIdentity& id,
                      QUniInfo& info) {
  if (id.known && id == job.out_identity) return "it is the output of this conversion";
  if (!UniInfo(path, info)) return "not a picture";
  if (IsMovieFormat(info.type)) return "a movie, not a still picture";
  if (!info.video.present) return ReaderReason(path);
  if (!info.video.decodable) return LoadReason(path, info);
  if (info.video.width == 0 || info.video.height == 0) return "a picture of no pixels";
  return {};
}

// The entries a mask names: the files a wildcard matches, or the one file
// named, which must exist (found without regard to case, like a match).
std::vector<FoundEntry> MaskEntries(const std::string& directory, const std::string& name,
                                    bool wildcard) {
  if (!wildcard) {
    FoundEntry entry = DescribeFile(directory, name);
    if (entry.identity.known) return {entry};
  }
  return FindFiles(directory, name);
}

void ExpandMask(QOutFileRec& job, const std::string& mask) {
  size_t nameStart = FileNameStart(mask);
  std::string directory = DirWithSeparator(mask.substr(0, nameStart));
  bool wildcard = HasWildcard(mask.substr(nameStart));
  std::vector<FoundEntry> entries = MaskEntries(directory, mask.substr(nameStart), wildcard);
  if (!wildcard && entries.empty())
    RaiseWith(kErrInputUnreadable, mask + ": " + std::strerror(ENOENT));
  // Each mask's files in the asked order, and the report in the same order.
  bool natural = job.ext.order == KIV_ORDER_NATURAL;
  std::sort(entries.begin(), entries.end(), [natural](const FoundEntry& a, const FoundEntry& b) {
    return natural ? NaturalBefore(a.name, b.name) : EntryBefore(a.name, b.name);
  });
  for (const FoundEntry& entry : entries) {
    std::string path = directory + entry.name;
    std::string reason;
    QUniInfo info;
    if (!entry.regular) {
      // A folder a wildcard matches is no file the user meant.
      if (wildcard) continue;
      reason = "not a regular file";
    } else if (path.size() > kMaxPath) {
      reason = "the path is too long";
    } else {
      reason = Rejection(job, path, entry.identity, info);
    }
    if (!reason.empty()) {
      if (!wildcard) RaiseWith(kErrInputUnreadable, path + ": " + reason);
      if (job.reporting) ReportSkipped(path, reason);
      continue;
    }
    job.files.push_back(path + static_cast<char>(info.type));
    job.max_width = std::max(job.max_width, info.video.width);
    job.max_height = std::max(job.max_height, info.video.height);
    job.shapes.Add(info.video.width, info.video.height);
    job.planar_inputs.Add(info.video);
  }
}

}  // namespace

void ExpandMasks(QOutFileRec& job, const std::string& masks) {
  MonName name("ExpandMasks");
  MonitoredAbsorb([&] {
    for (const std::string& mask : Tokens(masks, ';'))
      if (!mask.empty()) ExpandMask(job, mask);
    job.skipped.assign(job.files.size(), 0);
  });
}

}  // namespace kiv
