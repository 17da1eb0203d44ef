/*
 * Carries errors through nested routines with a stack of frames per thread, on top of C++
 * exceptions. A raised code is stored in the top frame and an EMon unwinds the routine. MonCatch,
 * called in the handler, turns any other exception into error 1; MonLeave then pops the frame and
 * either hands code and exception to the parent or, in an absorbing frame, ends them there. Enter,
 * catch and leave must run in that order. The last code, its detail and the warning are kept
 * beside the frames and reset when a frame is entered.
 */
#include "runtime/monitor.h"

#include <cstring>

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "runtime/files.h"
#include "runtime/not_set.h"
#include "runtime/shared_routines.h"
#include "runtime/thread_state.h"

#ifndef KIV_TRACE
#define KIV_TRACE 0
#endif
#ifndef KIV_TRACE_FILE
#define KIV_TRACE_FILE "/trace.txt"
#endif

namespace kiv {
namespace {

// Bounds the frame stack and also the list of trace names.
constexpr int kMaxFrames = 256;
constexpr size_t kMaxExternalText = 1024;

struct Frame {
  // With code 0 this marks a quiet stop; with another code it makes MonLeave throw on into the
  // parent.
  bool raised;
  bool absorbing;
  // RecordRaise and MonCatch write here only while it is 0, so the first error of a frame wins.
  int32_t code;
};

struct MonitorState {
  Frame frames[kMaxFrames];
  int depth = 0;
  // Handlers run since the last MonLeave; more than 1 means that frames were skipped without
  // leaving.
  int catchCount = 0;
  // The latest code raised; it can differ from the frame's code until MonLeave copies that one
  // back here.
  int32_t errorCode = 0;
  std::string detail;
  std::string externalText;
  int32_t warningCode = 0;
  std::string warningText;
  // True while an error is recorded or a trace line written; RecordRaise and ErrClear then do
  // nothing.
  bool guard = false;
  std::vector<std::string> names;
  bool traceOn = KIV_TRACE != 0;
  std::string traceFile = KIV_TRACE_FILE;
};

// Frames belong to a thread's calls, so each thread has its own.
MonitorState& M() { return ThreadState<MonitorState>::Get(); }

// Needs depth > 0, which callers check first: depth counts frames, so the top one sits at depth -
// 1.
Frame& Top() { return M().frames[M().depth - 1]; }

// The demangler returns a malloc'd buffer, hence free, which accepts null; on failure the raw name
// is used.
std::string Demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string result = status == 0 && out ? out : name;
  std::free(out);
  return result;
}

// Looks up its own address, which gives the library or program holding this code, without its
// directories.
std::string ModuleName() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModuleName), &info) && info.dli_fname) {
    std::string path = info.dli_fname;
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }
  return "kiv131";
}

// "Exception <class> in module <module> at <address>." + line break + the
// exception's own message ending in ".".
std::string ForeignDescription(const std::exception_ptr& ex, void* address) {
  std::string className = "unknown";
  std::string message = "Unknown exception";
  try {
    std::rethrow_exception(ex);
  } catch (const std::exception& e) {
    className = Demangle(typeid(e).name());
    message = e.what();
  } catch (...) {
    // A thrown value that is no std::exception has no readable message, but inside its handler the
    // ABI still tells its type.
    if (const std::type_info* t = abi::__cxa_current_exception_type())
      className = Demangle(t->name());
  }
  if (message.empty() || message.back() != '.') message += '.';
  char head[512];
  std::snprintf(head, sizeof head, "Exception %s in module %s at %p.",
                className.c_str(), ModuleName().c_str(), address);
  std::string text = std::string(head) + "\n" + message;
  if (text.size() > kMaxExternalText) text.resize(kMaxExternalText);
  return text;
}

void EnterFrame(bool absorbing) {
  MonitorState& m = M();
  if (m.depth >= kMaxFrames) {
    // The stack of frames is gone: no box can be shown safely from here.
    std::fputs("Error: Fatal error: internal monitoring overflow.\n", stderr);
    std::abort();
  }
  // A handler that ran outside all frames has counted too; that count must not make the next
  // MonLeave collapse frames.
  if (m.depth == 0) m.catchCount = 0;
  Frame& f = m.frames[m.depth];
  f.code = 0;
  f.raised = false;
  f.absorbing = absorbing;
  m.depth += 1;
  // The previous outcome is lost here, so callers read ErrCode, ErrDetail and WrnCode before they
  // enter another monitored routine.
  m.errorCode = 0;
  m.detail.clear();
  m.warningCode = 0;
}

}  // namespace

void MonEnter() { EnterFrame(false); }
void MonEnterAbsorb() { EnterFrame(true); }
int MonDepth() { return M().depth; }

// Counts the handler before looking at the exception, since MonLeave needs the count for an EMon
// as well. Rethrowing locally is how the type is told apart.
void MonCatch() {
  MonitorState& m = M();
  m.catchCount += 1;
  std::exception_ptr ex = std::current_exception();
  bool ours = false;
  try {
    std::rethrow_exception(ex);
  } catch (const EMon&) {
    ours = true;
  } catch (...) {
  }
  // EMon comes from ErrRaise, a child's MonLeave or MonStop: nothing to do.
  // Anything else is a run-time fault that becomes error 1, unless this
  // frame already ends with an error.
  if (ours || m.depth == 0 || Top().code != 0) return;
  // The address is this call's return address, so it points to the handler and not to the throw.
  m.externalText = ForeignDescription(ex, __builtin_return_address(0));
  m.errorCode = kErrExternal;
  m.detail.clear();
  Top().code = kErrExternal;
  Top().raised = true;
  TraceLine("ERR #" + NumStr(kErrExternal, 0) + ": " + m.externalText);
}

void MonLeave() {
  MonitorState& m = M();
  if (m.depth == 0) return;
  if (m.catchCount > 1) {
    // Handlers ran for frames whose routines never reached their leave:
    // collapse them into the frame that catches now.
    int target = m.depth - m.catchCount;
    // With depth 5 and 2 handlers, target is 3: the code of frames[4] moves to frames[3], depth
    // becomes 4, and the pop below leaves 3.
    if (target < 0) target = 0;
    m.frames[target].code = Top().code;
    m.depth = target + 1;
  }
  // Copied before the pop, because Top() means the parent afterwards.
  Frame f = Top();
  m.depth -= 1;
  // Reset before the throw below, so that the parent's handler counts from 1 again.
  m.catchCount = 0;
  m.errorCode = f.code;
  if (!f.absorbing && m.depth > 0) {
    // A quiet stop passes up raised with code 0 and throws nothing, so the parent goes on after
    // the call.
    Top().code = f.code;
    Top().raised = f.raised;
    if (f.code != 0 && f.raised) throw EMon{ErrText(f.code)};
  }
}

// A quiet stop ends the current routine without an error. A frame that was
// marked raised only by a child's quiet stop (its code is still 0) can stop
// again and can still fail, so no failure is ever silently dropped.
void MonStop() {
  MonitorState& m = M();
  // Without a frame, or in one that already failed, this returns to the caller; Stop() throws by
  // itself then.
  if (m.depth == 0 || Top().code != 0) return;
  Top().raised = true;
  throw EMon{};
}

void MonPushName(std::string_view name) {
  MonitorState& m = M();
  if (m.traceOn && m.names.size() < kMaxFrames) m.names.emplace_back(name);
}

void MonPopName() {
  MonitorState& m = M();
  if (m.traceOn && !m.names.empty()) m.names.pop_back();
}

namespace {

// Completes a code's fixed message with a detail: "Cannot read from file."
// and "disk.png: Input/output error" give
// "Cannot read from file: disk.png: Input/output error."
std::string WithDetail(std::string text, std::string_view detail) {
  if (detail.empty()) return text;
  if (!text.empty() && text.back() == '.') text.pop_back();
  text += ": ";
  text += detail;
  // The detail is not empty here, so back() is valid; one that ends in a period gets no second
  // one.
  if (text.back() != '.') text += '.';
  return text;
}

void RecordRaise(int32_t code, std::string_view detail) {
  MonitorState& m = M();
  // Writing the trace can raise errors of its own; they are dropped here so that the error being
  // recorded stands.
  if (m.guard) return;
  m.guard = true;
  m.errorCode = code;
  if (code != 0) {
    // A second error inside a failing frame keeps the first one's detail.
    if (m.depth == 0 || Top().code == 0) m.detail = std::string(detail);
    TraceLine("ERR #" + NumStr(static_cast<uint32_t>(code), 0) + ": " +
              WithDetail(ErrText(code), detail));
    // Cleared only after the trace line has used the names. The MonName destructors that run
    // during unwinding then find an empty list, which MonPopName allows.
    m.names.clear();
  }
  // Must come before the throw, or this thread would ignore every later raise.
  m.guard = false;
  // With no frame, or a frame that already has a code, control returns to the caller; Raise and
  // RaiseWith then throw themselves.
  if (m.depth > 0 && code != 0 && Top().code == 0) {
    Top().code = code;
    Top().raised = true;
    throw EMon{WithDetail(ErrText(code), detail)};
  }
}

}  // namespace

void ErrRaise(int32_t code) { RecordRaise(code, {}); }
void ErrRaiseWith(int32_t code, std::string_view detail) { RecordRaise(code, detail); }

void Raise(int32_t code) {
  ErrRaise(code);
  throw EMon{ErrText(code)};
}

void RaiseWith(int32_t code, std::string_view detail) {
  RecordRaise(code, detail);
  throw EMon{WithDetail(ErrText(code), detail)};
}

void RaiseErrno(int32_t code, int errnoValue) { RaiseWith(code, std::strerror(errnoValue)); }

std::string ErrDetail() { return M().detail; }

void Stop() {
  MonStop();
  throw EMon{};
}

// Forgets only the reported code and detail; a code already stored in a frame still goes out
// through MonLeave.
void ErrClear() {
  if (M().guard) return;
  M().errorCode = 0;
  M().detail.clear();
}

int32_t ErrCode() { return M().errorCode; }
std::string ErrLastText() {
  return ErrCode() == 0 ? std::string() : WithDetail(ErrText(ErrCode()), M().detail);
}

void ErrExternal(std::string_view text) {
  std::string t = "External error: ";
  t += text;
  if (t.size() > kMaxExternalText) t.resize(kMaxExternalText);
  // Stored before the raise, because ErrText reads it back for the trace line and the exception.
  M().externalText = t;
  ErrRaise(kErrExternal);
}

void WrnSet(int32_t code) {
  // Nothing goes into the frames, so a warning does not end the routine; a later one replaces it.
  M().warningCode = code;
  if (code != 0)
    TraceLine("WRN #" + NumStr(static_cast<uint32_t>(code), 0) + ": " +
              WrnText(code));
}

void WrnClear() { M().warningCode = 0; }
int32_t WrnCode() { return M().warningCode; }

void WrnExternal(std::string_view text) {
  M().warningText = std::string(text);
  WrnSet(kWrnExternal);
}

std::string ErrText(int32_t code) {
  switch (code) {
    case 0: return "";
    case 1:
    case 2: return M().externalText;
    case 3: return "Undefined error.";
    case 2000: return "General memory fault.";
    case 2001: return "Memory allocation fault.";
    case 2002: return "Memory manager fault.";
    case 5000: return "File handling fault.";
    // The file name is fetched when the text is built, so a message asked for later quotes the
    // name that is last by then.
    case 5001: return "Cannot open file: " + LastFName();
    case 5002: return "Cannot create file: " + LastFName();
    case 5003: return "Cannot read from file.";
    case 5004: return "Cannot write to file.";
    case 5005: return "Cannot seek in file.";
    case 5006: return "Cannot delete file: " + LastFName();
    case 5007: return "Cannot append to file: " + LastFName();
    case 5008: return "Not a regular file: " + LastFName();
    case 5009: return "Cannot replace file: " + LastFName();
    case 6000: return "Image handling fault.";
    case 6001: return "Image format not supported.";
    case 6002: return "Invalid image format.";
    case 6003: return "Cannot decompress image data.";
    case 6004: return "Image header invalid.";
    case 6005: return "Cannot compress image data.";
    case 6006: return "Cannot initialize image function.";
    case 6007: return "Cannot initialize image compression data.";
    case 6008: return "Cannot open image file.";
    case 6009: return "Image data corrupted.";
    case 6010: return "Picture too large.";
    case 6011: return "Image data truncated.";
    case 6012: return "Image variant not supported.";
    case 7000: return "Sound handling fault.";
    case 7001: return "Audio conversion error.";
    case 7002: return "Audio conversion error (ACM).";
    case 7003: return "Audio conversion error (WAVE).";
    case 8000: return "AVI handling fault.";
    case 8001: return "Cannot read from AVI file.";
    case 8002: return "Cannot write to AVI file.";
    case 8003: return "Cannot read audio data from AVI file.";
    case 8004: return "Cannot write audio data to AVI file.";
    case 8005: return "Cannot open AVI file.";
    case 8006: return "Cannot create AVI file.";
    case 8007: return "Cannot initialize AVI codec.";
    case 9000: return "Movie handling fault.";
    case 9001: return "Invalid movie format.";
    case 9002: return "Cannot write to movie file.";
    case 9003: return "Cannot decompress movie image data.";
    case 9004: return "Cannot compress movie image data.";
    case 9005: return "Movie format not supported.";
    case 9006: return "Cannot open movie file.";
    case 9008: return "Too many frames for the movie format.";
    case 9009: return "Frame rate must be greater than 0.";
    case 10000: return "WAV handling fault.";
    case 10001: return "Cannot open WAV file.";
    case 10002: return "Cannot create WAV file.";
    case 10003: return "Cannot read from WAV file.";
    case 10004: return "Cannot write to WAV file.";
    case 11000: return "File formats handling fault.";
    case 11001: return "FF initialization failed.";
    case 11002: return "File format not supported.";
    case 11003: return "Output type not supported.";
    case 12000: return "Another conversion is running.";
    case 12001: return "Cannot read input file.";
    // Codes 1001 and 9007 also end here, having no text of their own.
    default:
      return "Undefined error #" + NumStr(static_cast<uint32_t>(code), 0);
  }
}

std::string WrnText(int32_t code) {
  switch (code) {
    case 0: return "";
    case 1:
    case 2: return M().warningText;
    case 3: return "Undefined warning.";
    case 2001: return "Memory could not be deallocated.";
    case 5001: return "Cannot close file.";
    case 5002: return "File not exist.";
    case 8001:
      return "AVI audio stream not valid (decompressor not found?), ignoring "
             "audio";
    default:
      return "Undefined warning #" + NumStr(static_cast<uint32_t>(code), 0);
  }
}

bool TraceOn() { return M().traceOn; }

void TraceLine(std::string_view text) {
  MonitorState& m = M();
  if (!m.traceOn) return;
  // With the names GIFOpen and ImgLoad the line starts "FN(GIFOpen->ImgLoad): ".
  std::string line = "FN(";
  for (size_t i = 0; i < m.names.size(); ++i) {
    if (i) line += "->";
    line += m.names[i];
  }
  line += "): ";
  line += text;
  TraceWrite(line);
}

void TraceWrite(std::string_view line) {
  MonitorState& m = M();
  if (!m.traceOn) return;
  bool savedGuard = m.guard;
  // Writing the trace must not change what the caller reports: the last
  // file name quoted by messages and the pending warning (closing clears it).
  std::string savedName = LastFName();
  int32_t savedWarning = m.warningCode;
  // The guard drops errors raised by the file routines, and switching the trace off keeps them
  // from tracing in turn and coming back here, where the lock is already held.
  m.guard = true;
  m.traceOn = false;
  // One trace file for every thread: lines are appended whole.
  static std::mutex traceLock;
  std::lock_guard<std::mutex> lock(traceLock);
  int32_t id = 0;
  // Append, creating the trace file on its first line.
  if (TxtOpen(id, m.traceFile, kModeAppend) != 0)
    TxtOpen(id, m.traceFile, kModeCreate);
  if (id != kNotSet) {
    TxtWrite(id, line);
    TxtClose(id);
  }
  m.traceOn = true;
  m.warningCode = savedWarning;
  LastFNameRestore(std::move(savedName));
  // Put back rather than set to false, since RecordRaise may still be in the middle of recording.
  m.guard = savedGuard;
}

// Remembers whether the trace was on at construction, so an object made while it was off, as
// during TraceWrite, does not pop another routine's name.
MonName::MonName(const char* name) : pushed_(M().traceOn) {
  if (pushed_) MonPushName(name);
}

MonName::MonName(const char* name, std::string_view argument)
    : pushed_(M().traceOn) {
  if (!pushed_) return;
  std::string full = name;
  full += '(';
  full += argument;
  full += ')';
  MonPushName(full);
}

MonName::~MonName() {
  if (pushed_) MonPopName();
}

}  // namespace kiv
