#include "progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "kiv131.h"

namespace kivtool {
namespace {

struct ProgressState {
  Verbosity verbosity = Verbosity::Normal;
  bool tty = false;
  int pass = 0;
  std::chrono::steady_clock::time_point passStart;
};

ProgressState& P() {
  static ProgressState state;
  return state;
}

const char* PassName(int code) {
  return code == KIV_PROGRESS_PALETTE ? "palette" : "writing";
}

void Bar(int code, int current, int total) {
  ProgressState& p = P();
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - p.passStart).count();
  int done = current - 1;  // frames finished in this pass
  double rate = seconds > 0 && done > 0 ? done / seconds : 0;
  constexpr int kWidth = 24;
  int filled = total > 0 ? done * kWidth / total : 0;
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = 0;
  char eta[32] = "";
  if (rate > 0) std::snprintf(eta, sizeof eta, "  %.0f s left", (total - done) / rate);
  if (p.tty && p.verbosity == Verbosity::Normal) {
    std::fprintf(stderr, "\r%-7s frame %d/%d [%s] %5.1f fps%s\x1b[K", PassName(code), current,
                 total, bar, rate, eta);
  } else if (p.verbosity == Verbosity::Verbose) {
    std::fprintf(stderr, "%s: frame %d/%d, %.1f fps%s\n", PassName(code), current, total, rate,
                 eta);
  }
}

}  // namespace

void ProgressBegin(Verbosity verbosity) {
  P() = ProgressState{};
  P().verbosity = verbosity;
  P().tty = ::isatty(STDERR_FILENO) != 0;
}

void Progress(int code, int current, int total) {
  ProgressState& p = P();
  if (p.verbosity == Verbosity::Quiet) return;
  if (code == KIV_PROGRESS_PALETTE || code == KIV_PROGRESS_FRAME) {
    if (code != p.pass) {
      // The palette pass keeps its finished line when writing starts.
      if (p.pass != 0 && p.tty && p.verbosity == Verbosity::Normal) std::fputc('\n', stderr);
      p.pass = code;
      p.passStart = std::chrono::steady_clock::now();
    }
    Bar(code, current, total);
  } else if (code == KIV_PROGRESS_DONE && p.pass != 0 && p.tty &&
             p.verbosity == Verbosity::Normal) {
    std::fputc('\n', stderr);
  }
}

}  // namespace kivtool
