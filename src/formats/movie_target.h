// Where a movie is written: a new file beside the target, which takes the
// target's place only once the movie is complete. A failed or interrupted
// conversion leaves the previous movie as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kiv {

class EarlyFlush;
struct EarlyFlushStop {
  void operator()(EarlyFlush* f) const;
};

struct MovieTarget {
  std::string target;  // the file the movie replaces (a symbolic link resolved)
  std::string temp;    // the file the writer is given, beside the target
  std::string shown;   // the name messages use: the caller's
  int32_t watch = -1;  // the names a fatal signal removes, while written
  // Sends the written bytes to the disk while a movie that replaces one is
  // made, so that the flush before the rename has little left to wait for.
  std::unique_ptr<EarlyFlush, EarlyFlushStop> flush;
};

// Refuses a target that is a folder, FIFO or device (kErrFileNotRegular),
// then creates a new file of a unique name ".<name>.kiv-XXXXXX<ext>" beside
// it, with a new file's permissions (kErrFileCreate with the system's
// reason). A link is followed: the file it
// points to is replaced and the link stays.
void TargetBegin(MovieTarget& t, const std::string& fileName);
// The refusals of TargetBegin alone, for a check before any work.
void TargetCheck(const std::string& fileName);
// Puts the written file in the target's place, with the permissions the
// target had (kErrFileReplace). The FLIC writer may have chosen the other
// FLIC extension; the target then takes that one. Returns false, leaving
// the target alone, when the writer wrote no file at all.
bool TargetCommit(MovieTarget& t);
// Removes whatever was written; the target stays as it was. Never raises.
void TargetDiscard(MovieTarget& t);

}  // namespace kiv
