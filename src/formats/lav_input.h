// Reading a file through libavformat: the owned handles, the error text,
// and the opening both the descriptions and the frame export start with.
#pragma once

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include <memory>
#include <string>

namespace kiv {

struct LavInputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct LavPacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using LavInput = std::unique_ptr<AVFormatContext, LavInputCloser>;
using LavPacket = std::unique_ptr<AVPacket, LavPacketFreer>;

// libavutil's text of an AVERROR code.
std::string AvErrorText(int code);

// Opens path and reads its streams' parameters; false with a reason
// ("cannot open as a movie (...)") when libavformat cannot.
bool OpenLavInput(const std::string& path, LavInput& input, std::string& reason);

}  // namespace kiv
