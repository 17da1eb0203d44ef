// `kiv convert MASKS OUTPUT [options]`.
#pragma once

namespace kivtool {

const char* ConvertHelp();
// argv holds the arguments after "convert"; returns the exit status.
int ConvertCommand(int argc, char** argv);

}  // namespace kivtool
