#include "formats/hav/hav_bits.h"

namespace kiv {

HAVBitWriter g_havBits{};

}  // namespace kiv
