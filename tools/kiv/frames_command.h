// kiv frames MOVIE DIR: exports every frame of a movie as a PNG picture
// DIR/frame00000.png, DIR/frame00001.png, ...
#pragma once

#include <string>

namespace kivtool {

// 0 on success (with a line saying how many frames, unless quiet); on
// failure prints one error line and returns 1.
int KivFramesCommand(const std::string& moviePath, const std::string& outDir, bool quiet = false);

const char* FramesHelp();
// argv holds the arguments after "frames".
int FramesCommand(int argc, char** argv);

}  // namespace kivtool
