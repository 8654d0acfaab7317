/*
 * Looks control codes up in the kControlCodes table by number or by name; an unknown code gives an
 * empty name, an unknown name null.
 */
#include "hx/devaccess/control_codes.hpp"

namespace hx::devaccess {

std::string_view ControlCodeName(std::uint32_t code) {
  const ControlCodeInfo* row = FindControlCode(code);
  return row != nullptr ? row->name : std::string_view{};
}

const ControlCodeInfo* ControlCodeNamed(std::string_view name) {
  for (const ControlCodeInfo& row : kControlCodes)
    if (row.name == name) return &row;
  return nullptr;
}

}  // namespace hx::devaccess
