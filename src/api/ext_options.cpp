#include "api/ext_options.h"

#include <cstddef>

#include "runtime/not_set.h"

// The record crosses the library boundary: its byte layout is fixed, and
// fields are only ever appended.
static_assert(offsetof(kiv_options, size) == 0);
static_assert(offsetof(kiv_options, order) == 4);
static_assert(offsetof(kiv_options, max_picture_bytes) == 8);
static_assert(sizeof(kiv_options) == 16);

namespace kiv {

namespace {

// Whether a host's record of `size` bytes holds the field that ends at `end`.
bool Holds(const kiv_options* ext, size_t end) { return ext->size >= end; }

#define KIV_FIELD_END(field) (offsetof(kiv_options, field) + sizeof(kiv_options::field))

int32_t ClampOrder(int32_t order) { return order == KIV_ORDER_NATURAL ? order : KIV_ORDER_NAME; }

int64_t ClampPictureLimit(int64_t bytes) {
  if (bytes == kNotSet) return kDefaultPictureLimit;
  return bytes < kMinPictureLimit ? kMinPictureLimit
         : bytes > kMaxPictureLimit ? kMaxPictureLimit
                                    : bytes;
}

}  // namespace

ExtOptions ResolveExtOptions(const kiv_options* ext) {
  ExtOptions resolved;
  if (!ext) return resolved;
  if (Holds(ext, KIV_FIELD_END(order))) resolved.order = ClampOrder(ext->order);
  if (Holds(ext, KIV_FIELD_END(max_picture_bytes)))
    resolved.maxPictureBytes = ClampPictureLimit(ext->max_picture_bytes);
  return resolved;
}

}  // namespace kiv

extern "C" {

KIV_EXPORT void KIV_CALL kiv_init_options(kiv_options* ext) {
  if (!ext) return;
  ext->size = sizeof(kiv_options);
  ext->order = KIV_ORDER_NAME;
  ext->max_picture_bytes = kiv::kNotSet;
}

KIV_EXPORT void KIV_CALL kiv_order(kiv_options* ext, int order) {
  if (ext) ext->order = kiv::ClampOrder(order);
}

KIV_EXPORT void KIV_CALL kiv_max_picture_bytes(kiv_options* ext, long long bytes) {
  if (ext) ext->max_picture_bytes = kiv::ClampPictureLimit(bytes);
}

}  // extern "C"
