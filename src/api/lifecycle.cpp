// Library unload: the AVI compressor state and the live encoders go, then
// the leak report frees what is still tracked and hands its text to the
// trace.
#include "formats/avi/avi_writer.h"
#include "formats/mpeg/mpeg_encoder.h"
#include "runtime/memory.h"

namespace {

__attribute__((destructor)) void KivUnload() {
  kiv::AVIUnload();
  kiv::MPEGEncUnload();
  kiv::MemReport();
}

}  // namespace
