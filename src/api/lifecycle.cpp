// Library unload: the leak report frees what is still tracked and hands its
// text to the trace.
#include "runtime/memory.h"

namespace {

__attribute__((destructor)) void KivUnload() { kiv::MemReport(); }

}  // namespace
