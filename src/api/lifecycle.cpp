// Library unload: the live encoders and the GIF
// scan cache go, then the leak report frees what is still tracked and hands
// its text to the trace.
#include "formats/gif/gif_reader.h"
#include "runtime/memory.h"

namespace {

__attribute__((destructor)) void KivUnload() {
  kiv::GIFUnload();
  kiv::MemReport();
}

}  // namespace
