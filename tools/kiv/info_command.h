// `kiv info [--json] FILE...`: what the library knows about files.
#pragma once

namespace kivtool {

const char* InfoHelp();
int InfoCommand(int argc, char** argv);

}  // namespace kivtool
