#include "platform/vfw_records.h"

namespace kiv {

std::string FourCCText(uint32_t code) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((code >> (8 * i)) & 0xFF);
  return text;
}

uint32_t FourCCUpper(uint32_t code) {
  uint32_t upper = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t c = (code >> (8 * i)) & 0xFF;
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    upper |= c << (8 * i);
  }
  return upper;
}

}  // namespace kiv
