// The extended options of one conversion, resolved from a host's
// kiv_options record of whatever size the host was built with.
#pragma once

#include <cstdint>

#include "formats/sound/sound_source.h"
#include "formats/lavf/web_presets.h"
#include "kiv131.h"
#include "runtime/picture_limit.h"

namespace kiv {

struct ExtOptions {
  int32_t order = KIV_ORDER_NAME;
  int64_t maxPictureBytes = kDefaultPictureLimit;
  WebPresets web;
  int32_t fit = KIV_FIT_STRETCH;
  int32_t padColor = 0;  // 0xRRGGBB
  // The host's record holds `fit`: it knows fit modes, so a width or
  // height given alone keeps the largest input's aspect ratio.
  bool knowsFit = false;
  SoundRequest sound;
  int32_t threads = 0;  // 0: one per core
};

// Fields past the record's size, and fields holding NOT_SET, keep their
// defaults; every field is clamped as its setter clamps, so a record the
// host wrote directly is as safe as one filled through the setters.
ExtOptions ResolveExtOptions(const kiv_options* ext);

}  // namespace kiv
