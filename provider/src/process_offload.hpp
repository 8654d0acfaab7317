#pragma once
// The offload binding the RSA methods offer their exponentiations to: the process's
// binding (ExpoOffload::ForProcess, read from the "ExpoOffload" registration at first
// use), with the switches and settings the provider's configuration asks for set in
// its library first. Each call also tells whether the board is used, when that
// changed since the last call (board_notice.hpp): what the previous operations found.
//
// The switches and settings wait for the first exponentiation instead of binding the library when
// the provider loads: a server that loads its configuration and then forks workers
// (nginx) binds it, and opens the board, in each worker and not in the parent.
#include "hx/offload_binding/expo_offload.hpp"
#include "offload_switches.hpp"
#include "provider_settings.hpp"

namespace hx::provider {

// Asks for the switches that are set in `switches`; a later request overrides an
// earlier one switch by switch.
void RequestOffloadSwitches(const OffloadSwitches& switches);

// Asks for the device folder and the call deadline of `settings` in the library (its
// OffloadConfigure); a later request overrides an earlier one setting by setting.
void RequestOffloadSettings(const ProviderSettings& settings);

// The process's binding, after setting the switches and settings requested since
// the last call.
const offload_binding::ExpoOffload& ProcessOffload() noexcept;

}  // namespace hx::provider
