/*
 * Shows the progress of a conversion on standard error: one line redrawn in place on a terminal,
 * or a line per frame when verbose. ProgressBegin resets the single shared state, Progress updates
 * it on each callback, and ProgressEnd closes the last line. The state has no lock, so these calls
 * must not overlap.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kiv131.h"

namespace kivtool {
namespace {

struct ProgressState {
  Verbosity verbosity = Verbosity::Normal;
  bool tty = false;
  int pass = 0;
  int total = 0;
  int done = 0;  // frames finished in this pass
  std::chrono::steady_clock::time_point passStart;
};

ProgressState& P() {
  static ProgressState state;
  return state;
}

const char* PassName(int code) {
  return code == KIV_PROGRESS_PALETTE ? "palette" : "writing";
}

// Gives 0 until a frame is finished, and ProgressLine then leaves out the time left.
double Rate(const ProgressState& p) {
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - p.passStart).count();
  return seconds > 0 && p.done > 0 ? p.done / seconds : 0;
}

bool Redraws(const ProgressState& p) { return p.tty && p.verbosity == Verbosity::Normal; }

void Draw(const ProgressState& p) {
  std::string line = ProgressLine(PassName(p.pass), p.done, p.total, Rate(p), TerminalColumns());
  // The return goes back to the line's start; the escape sequence erases what a longer earlier
  // line left behind.
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
}

// A pass that ended: its line stays, full when it finished.
void EndPass(ProgressState& p, bool complete) {
  if (p.pass == 0 || !Redraws(p)) return;
  if (complete) {
    p.done = p.total;
    Draw(p);
  }
  std::fputc('\n', stderr);
}

}  // namespace

int TerminalColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    int n = std::atoi(columns);
    if (n > 0) return n;
  }
  return 80;
}

std::string ProgressLine(const char* pass, int done, int total, double rate, int columns) {
  char head[64], speed[32] = "", left[32] = "";
  std::snprintf(head, sizeof head, "%s frame %d/%d ", pass, done, total);
  std::snprintf(speed, sizeof speed, " %.1f fps", rate);
  if (rate > 0 && done < total) std::snprintf(left, sizeof left, ", %.0f s left", (total - done) / rate);
  // What goes first when the width runs short: the time left, the speed,
  // then the bar.
  constexpr int kMinBar = 10, kMaxBar = 40;
  const int room = columns - 1;
  // At 80 columns "writing frame 30/120 " takes 21 characters and " 15.0 fps, 6 s left" 19,
  // leaving 79 - 40 - 2 = 37 for the bar, 9 of them filled. At 40 columns both parts of the tail
  // go and the bar gets 16.
  auto barRoom = [&](const std::string& tail) {
    return room - static_cast<int>(std::strlen(head) + tail.size()) - 2;  // 2: the brackets
  };
  std::string tail = std::string(speed) + left;
  if (barRoom(tail) < kMinBar) tail = speed;
  if (barRoom(tail) < kMinBar) tail.clear();
  int bar = barRoom(tail);
  std::string line = head;
  if (bar >= kMinBar) {
    bar = std::min(bar, kMaxBar);
    // Multiplies in long long so that large frame counts cannot overflow; a total of 0 gives an
    // empty bar.
    int filled = total > 0 ? static_cast<int>(static_cast<long long>(done) * bar / total) : 0;
    line += '[' + std::string(filled, '#') + std::string(bar - filled, '.') + ']';
  }
  line += tail;
  if (room > 0 && static_cast<int>(line.size()) > room) line.resize(room);
  return line;
}

void ProgressBegin(Verbosity verbosity) {
  P() = ProgressState{};
  P().verbosity = verbosity;
  P().tty = ::isatty(STDERR_FILENO) != 0;
}

void Progress(int code, int current, int total) {
  ProgressState& p = P();
  if (p.verbosity == Verbosity::Quiet) return;
  if (code != KIV_PROGRESS_PALETTE && code != KIV_PROGRESS_FRAME) return;
  if (code != p.pass) {
    // Must run before pass and total change, because it redraws the old line from them.
    EndPass(p, true);  // writing starts once the palette pass is through
    p.pass = code;
    p.passStart = std::chrono::steady_clock::now();
  }
  p.total = total;
  // On the callback for frame 1 nothing is finished yet, so done is 0.
  p.done = current - 1;  // the callback comes before each frame
  if (Redraws(p)) {
    Draw(p);
  } else if (p.verbosity == Verbosity::Verbose) {
    std::fprintf(stderr, "%s: frame %d/%d, %.1f fps\n", PassName(code), current, total, Rate(p));
  }
}

void ProgressEnd(bool complete) {
  EndPass(P(), complete);
  // With no pass open, a repeated call prints nothing.
  P().pass = 0;
}

}  // namespace kivtool
