// kiv: the command-line host of the kiv131 library.
#include <cstdio>
#include <cstring>
#include <string>

#include "convert_command.h"
#include "formats_command.h"
#include "frames_command.h"
#include "info_command.h"

namespace {

// Ties a command word to its help text and its code. Usage prints only the summary, which repeats
// the name, so a renamed command needs both strings changed.
struct Command {
  const char* name;
  const char* summary;
  const char* (*help)();
  // The first argument is argv[0] here, not a program name: `kiv info a.png` arrives as argc 1
  // with argv[0] "a.png". The result becomes the exit status.
  int (*run)(int argc, char** argv);  // arguments after the command name
};

const Command kCommands[] = {
    {"convert", "convert MASKS... OUTPUT [options] make a movie from still pictures",
     kivtool::ConvertHelp, kivtool::ConvertCommand},
    {"info", "info [--json] FILE...            describe pictures, movies and sound files",
     kivtool::InfoHelp, kivtool::InfoCommand},
    {"frames", "frames MOVIE DIR                 export the frames of a movie as PNG",
     kivtool::FramesHelp, kivtool::FramesCommand},
    {"formats", "formats                          list the formats read and written",
     kivtool::FormatsHelp, kivtool::FormatsCommand},
};

void Usage(FILE* out) {
  std::fputs("usage: kiv COMMAND [arguments]\n\nCommands:\n", out);
  for (const Command& c : kCommands) std::fprintf(out, "  %s\n", c.summary);
  std::fputs("\nkiv COMMAND --help shows the options of a command; kiv --version the\n"
             "version.\n", out);
}

// Looks at each argument, not just the first, so `info a.png --help` prints the help and runs
// nothing.
bool WantsHelp(int argc, char** argv) {
  for (int i = 0; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // A missing command is an error, so the usage goes to standard error with status 1; when asked
  // for, it goes to standard output with 0.
  if (argc < 2) {
    Usage(stderr);
    return 1;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    Usage(stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("kiv %s\n", KIV_VERSION);
    return 0;
  }
  for (const Command& c : kCommands) {
    if (std::strcmp(argv[1], c.name) != 0) continue;
    // argc is at least 2 here, so the count passed on is never negative.
    if (WantsHelp(argc - 2, argv + 2)) {
      std::fputs(c.help(), stdout);
      return 0;
    }
    return c.run(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "kiv: unknown command '%s' (see kiv --help)\n", argv[1]);
  return 1;
}
