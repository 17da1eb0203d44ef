#include "formats/writers/hav_bits.h"

namespace kiv {

HAVBitWriter g_havBits{};

}  // namespace kiv
