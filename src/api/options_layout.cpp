// The options record crosses the library boundary: its byte layout is fixed.
#include <cstddef>

#include "kiv131.h"

static_assert(offsetof(kiv_opt, width) == 0);
static_assert(offsetof(kiv_opt, height) == 4);
static_assert(offsetof(kiv_opt, bpp) == 8);
static_assert(offsetof(kiv_opt, dither) == 12);
// The fields behind gamma show its extent: 40 - 16 leaves it 24 bytes, while brightness and
// contrast take 12 each.
static_assert(offsetof(kiv_opt, gamma) == 16);
static_assert(offsetof(kiv_opt, brightness) == 40);
static_assert(offsetof(kiv_opt, contrast) == 52);
static_assert(offsetof(kiv_opt, soften) == 64);
static_assert(offsetof(kiv_opt, sharpen) == 68);
static_assert(offsetof(kiv_opt, edge_enhance) == 72);
static_assert(offsetof(kiv_opt, avi_codec) == 76);
static_assert(offsetof(kiv_opt, avi_quality) == 80);
static_assert(offsetof(kiv_opt, avi_datarate) == 84);
static_assert(offsetof(kiv_opt, avi_key_frame_rate) == 88);
static_assert(offsetof(kiv_opt, hav_codec) == 92);
static_assert(offsetof(kiv_opt, mpg_datarate) == 96);
static_assert(offsetof(kiv_opt, save_backwards) == 100);
// 104 is a multiple of 8, so the pointer needs no padding before it with 4-byte or 8-byte
// pointers.
static_assert(offsetof(kiv_opt, progress_handler) == 104);
// The pointer is last, so only the total varies: 112 bytes with 8-byte pointers, 108 with 4-byte
// ones.
static_assert(sizeof(kiv_opt) == 104 + sizeof(void*));
