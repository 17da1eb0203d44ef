// Shared by the fuzz targets: the input as a file, a routine run the way an
// export runs it, and the checks that turn a silent fault into a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/qimg.h"
#include "runtime/monitor.h"

namespace kiv::fuzz {

// Writes the input to "input" + extension in a folder of this process
// (under /dev/shm when it exists) and returns the path.
std::string InputFile(const uint8_t* data, size_t size, const std::string& extension);

// Aborts with a message: libFuzzer records the input as a crash.
[[noreturn]] void Finding(const std::string& what);

// Runs body in an absorbing frame, as every export does, and returns the
// code it ended with. It is a finding when a C++ exception of our own code
// (error 1 with an "Exception ..." text) got as far as the monitor, or when
// a monitor frame is left open.
template <class Body>
int32_t Try(Body&& body);

// What is held: tracked blocks, tracked files, open descriptors.
struct Held {
  int memory;
  int files;
  int descriptors;
};
Held HeldNow();
// Drops the process-wide GIF positions (a documented cache, and one keyed
// on file age, which would make runs depend on each other); then it is a
// finding when more or less is held than before.
void ExpectReleased(const Held& before);

// Try, and everything given back afterwards.
template <class Body>
int32_t Run(Body&& body);

// Opens a file into a state of the caller's and, when that succeeded,
// closes it again; afterwards everything must be given back.
template <class Open, class Close>
void OpenThenClose(Open&& open, Close&& close);

// A loaded picture must be a consistent record; it is freed. 12-bit planes
// are one only where they were asked for.
void ExpectImage(Qimg& img, bool planesAsked = false);

void ExpectMonitorClean();

template <class Body>
int32_t Try(Body&& body) {
  MonitoredAbsorb(body);
  int32_t code = ErrCode();
  ExpectMonitorClean();
  return code;
}

template <class Body>
int32_t Run(Body&& body) {
  Held before = HeldNow();
  int32_t code = Try(body);
  ExpectReleased(before);
  return code;
}

template <class Open, class Close>
void OpenThenClose(Open&& open, Close&& close) {
  Held before = HeldNow();
  if (Try(open) == 0) Try(close);
  ExpectReleased(before);
}

}  // namespace kiv::fuzz
