#pragma once
// The offload library's two switches, EnableHWAccel and EnableHWAccelPublicKey, as
// the provider's section of openssl.cnf sets them:
//
//   [helixor_sect]
//   EnableHWAccel = 1
//   EnableHWAccelPublicKey = 0
//
// The library keeps them in its own memory, for the process that sets them; a switch
// the section does not name stays as the library has it (both start on). They are
// set in the library by process_offload.hpp, when the process first uses it.
#include <openssl/core.h>
#include <openssl/core_dispatch.h>

#include <optional>
#include <string>

namespace hx::provider {

inline constexpr const char* kEnableHWAccelName = "EnableHWAccel";
inline constexpr const char* kEnableHWAccelPublicKeyName = "EnableHWAccelPublicKey";

struct OffloadSwitches {
  std::optional<bool> hwAccel;
  std::optional<bool> hwAccelPublicKey;
  bool any() const { return hwAccel.has_value() || hwAccelPublicKey.has_value(); }
};

// The switches in the provider's configuration section: 1/0, yes/no, on/off or
// true/false. Empty, with *error naming the value, when one is something else.
std::optional<OffloadSwitches> ReadOffloadSwitches(OSSL_FUNC_core_get_params_fn* getParams,
                                                   const OSSL_CORE_HANDLE* handle, std::string* error);

}  // namespace hx::provider
