// Reading the offload switches from the provider's configuration.
#include "offload_switches.hpp"

#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <tuple>

namespace hx::provider {

namespace {

// Turns the two text settings of the provider's section into optional booleans.
// ReadOffloadSwitches asks the core for both strings in one request, then passes each string that
// came back through YesOrNo, which ignores case, so "ON" and "on" both give true. A setting that
// is not named stays unset, while text outside the accepted words ends the read with an empty
// result, which callers must tell apart from a result with both switches unset.
std::optional<bool> YesOrNo(std::string_view text) {
  std::string lower(text);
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
  if (getParams == nullptr) return switches;
  // The configuration's values come as pointers to its strings.
  const char* hwAccel = nullptr;
  const char* hwAccelPublicKey = nullptr;
  std::array<OSSL_PARAM, 3> request = {
      OSSL_PARAM_construct_utf8_ptr(kEnableHWAccelName, const_cast<char**>(&hwAccel), 0),
      OSSL_PARAM_construct_utf8_ptr(kEnableHWAccelPublicKeyName, const_cast<char**>(&hwAccelPublicKey), 0),
      OSSL_PARAM_construct_end()};
  // A request the core cannot answer counts as a section naming neither switch: both come back
  // unset, without an error.
  if (getParams(handle, request.data()) != 1) return switches;
  for (auto [name, text, slot] :
       {std::tuple{kEnableHWAccelName, hwAccel, &switches.hwAccel},
        std::tuple{kEnableHWAccelPublicKeyName, hwAccelPublicKey, &switches.hwAccelPublicKey}}) {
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
