// Which routine describes a file of each format. A format whose routine is
// not part of this build answers "File format not supported." (11002).
#include "formats/file_info.h"
#include "formats/format_ids.h"
#include "formats/sound/wav_info.h"
#include "formats/writers/avi_writer.h"

namespace kiv {
namespace {

// MPEG files are not read back: their information stays as the caller
// prepared it.
void MPGInfo(const std::string&, QFFInfo&) {}

struct InfoRow {
  int32_t id;
  InfoRoutine routine;
};

const InfoRow kInfoTable[] = {
    {kFmtTGA, nullptr},
    {kFmtPCX, nullptr},
    {kFmtBMP, nullptr},
    {kFmtGIF, nullptr},
    {kFmtFLC, nullptr},
    {kFmtAVI, AVIInfo},
    {kFmtHAV, nullptr},
    {kFmtJPEG, nullptr},
    {kFmtPNG, nullptr},
    {kFmtTIFF, nullptr},
    {kFmtMPEG, MPGInfo},
    {kFmtWAV, WAVInfo},
    {kFmtSGI, nullptr},
    {kFmtSUN, nullptr},
    {kFmtPNM, nullptr},
    {kFmtBAY, nullptr},
};

}  // namespace

InfoRoutine FFInfoRoutine(int32_t id) {
  for (const InfoRow& row : kInfoTable)
    if (row.id == id) return row.routine;
  return nullptr;
}

}  // namespace kiv
