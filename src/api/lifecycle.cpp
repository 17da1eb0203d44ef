// Library unload: the live encoders go, then the leak report frees what is
// still tracked and hands its text to the trace.
#include "platform/mpeg_encoder.h"
#include "runtime/memory.h"

namespace {

__attribute__((destructor)) void KivUnload() {
  kiv::MPEGEncUnload();
  kiv::MemReport();
}

}  // namespace
