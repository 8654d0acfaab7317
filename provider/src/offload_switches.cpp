// Reading the offload switches from the provider's configuration.
#include "offload_switches.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <tuple>

#include "section_texts.hpp"

namespace hx::provider {

namespace {

// Turns the section's texts for the two switches into optional booleans, in one pass that stops at
// the first bad value. YesOrNo compares the whole text without regard to case, so "Yes" gives
// true, while "2" or "yes " with its trailing space gives empty, which ReadOffloadSwitches turns
// into a refusal of the entire read.
std::optional<bool> YesOrNo(std::string_view text) {
  std::string lower(text);
  // tolower is undefined for negative values other than EOF, so each byte goes in as unsigned
  // char.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* yes : {"1", "yes", "on", "true"}) {
    if (lower == yes) return true;
  }
  for (const char* no : {"0", "no", "off", "false"}) {
    if (lower == no) return false;
  }
  return std::nullopt;
}

}  // namespace

std::optional<OffloadSwitches> ReadOffloadSwitches(OSSL_FUNC_core_get_params_fn* getParams,
                                                   const OSSL_CORE_HANDLE* handle, std::string* error) {
  OffloadSwitches switches;
  constexpr std::array<const char*, 2> kNames = {kEnableHWAccelName, kEnableHWAccelPublicKeyName};
  std::array<const char*, kNames.size()> texts{};
  ReadSectionTexts(getParams, handle, kNames, texts);
  const auto [hwAccel, hwAccelPublicKey] = texts;
  for (auto [name, text, slot] :
       {std::tuple{kEnableHWAccelName, hwAccel, &switches.hwAccel},
        std::tuple{kEnableHWAccelPublicKeyName, hwAccelPublicKey, &switches.hwAccelPublicKey}}) {
    // A null text leaves the slot empty, and RequestOffloadSwitches passes over empty slots.
    if (text == nullptr) continue;
    *slot = YesOrNo(text);
    if (!slot->has_value()) {
      if (error != nullptr) *error = std::string(name) + " = \"" + text + "\" is not 1/0, yes/no, on/off or true/false";
      return std::nullopt;
    }
  }
  return switches;
}

}  // namespace hx::provider
