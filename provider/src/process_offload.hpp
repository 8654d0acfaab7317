#pragma once
// The offload binding the RSA methods offer their exponentiations to: the process's
// binding (ExpoOffload::ForProcess, read from the "ExpoOffload" registration at first
// use), with the switches the provider's configuration asks for set in its library
// first.
//
// The switches wait for the first exponentiation instead of binding the library when
// the provider loads: a server that loads its configuration and then forks workers
// (nginx) binds it, and opens the board, in each worker and not in the parent.
#include "hx/offload_binding/expo_offload.hpp"
#include "offload_switches.hpp"

namespace hx::provider {

// Asks for the switches that are set in `switches`; a later request overrides an
// earlier one switch by switch.
void RequestOffloadSwitches(const OffloadSwitches& switches);

// The process's binding, after setting the switches requested since the last call.
const offload_binding::ExpoOffload& ProcessOffload() noexcept;

}  // namespace hx::provider
