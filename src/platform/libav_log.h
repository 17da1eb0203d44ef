// The libav libraries' own messages. The layers over them report failures
// by their results; what libav adds goes into the conversion report as
// warnings instead of the host's error output.
#pragma once

#include <string>
#include <vector>

namespace kiv {

class RunContext;

// libav's text of an AVERROR code.
std::string AvErrorText(int error);

// Routes libav's log into the report (done once, also when the library is
// loaded). A host that set a log level of its own gets libav's default
// output at that level instead.
void QuietLibav();

// libav logs through one process-wide callback, from the caller's thread
// and from the threads its encoders start themselves. A route sends the
// lines about its objects to the report of the conversion that made the
// route (the creating thread's Ctx()), whichever thread logs them; lines
// about other objects go to the logging thread's own conversion. Remove a
// route before its objects are freed.
class LibavLogRoute {
 public:
  LibavLogRoute();
  ~LibavLogRoute();
  LibavLogRoute(const LibavLogRoute&) = delete;
  LibavLogRoute& operator=(const LibavLogRoute&) = delete;

  // An object libav logs about: a context whose first member is its
  // AVClass (AVCodecContext, AVFormatContext, SwsContext, SwrContext) or
  // an encoder's private options. A codec or format context also routes
  // the copies libav makes of it for its threads.
  void add(void* object);

 private:
  RunContext* context_;
  std::vector<const void*> keys_;
};

}  // namespace kiv
