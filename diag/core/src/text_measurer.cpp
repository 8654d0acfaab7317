#include "hx/diag/text_measurer.hpp"

namespace hx::diag {

int FixedWidthMeasurer::TextWidth(std::string_view text) const {
  int characters = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++characters;  // continuation bytes belong to the character before
  }
  return characters * charWidth_;
}

}  // namespace hx::diag
