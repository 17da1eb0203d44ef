// `kiv formats`: the formats the library reads and writes, and the AVI
// compressors installed.
#pragma once

namespace kivtool {

const char* FormatsHelp();
int FormatsCommand(int argc, char** argv);

}  // namespace kivtool
