#pragma once
// What the offload commands print: the registration as the registry holds it after
// the command, and the switches the command set in its own process.
#include <ostream>
#include <string>

#include "command.hpp"
#include "hx/diag/offload_registration.hpp"
#include "hx/offload_binding/expo_offload.hpp"
#include "hx/platform/registry.hpp"

namespace hx::diag::cli {

// Prints the outcome; false (with a message on err) when the key could not be opened
// or the value that was to be written was not.
inline bool ReportOffload(const OffloadOutcome& outcome, bool valueWanted, CommandContext& context) {
  const std::string key = "HKLM\\" + std::string(offload_binding::kOffloadRegistryKey);
  if (!outcome.keyOpened) {
    context.err << "hxdiag: " << key << " cannot be opened for writing; nothing was changed\n";
    return false;
  }
  if (valueWanted && !outcome.valueWritten) {
    context.err << "hxdiag: \"" << offload_binding::kExpoOffloadValueName << "\" cannot be written under " << key
                << "\n";
    return false;
  }
  const auto value = platform::RegGetValue(platform::Hive::LocalMachine, offload_binding::kOffloadRegistryKey,
                                           offload_binding::kExpoOffloadValueName);
  context.out << "offload: " << key << " \"" << offload_binding::kExpoOffloadValueName
              << "\" = " << (value ? "\"" + value->AsString() + "\"" : std::string("(not set)"))
              << (valueWanted ? "" : " (left as it was)") << "\n";
  std::string switches;
  auto add = [&switches](const char* name, const std::optional<bool>& on) {
    if (!on) return;
    switches += (switches.empty() ? "" : ", ") + std::string(name) + (*on ? "(1)" : "(0)");
  };
  add("EnableHWAccel", outcome.hwAccel);
  add("EnableHWAccelPublicKey", outcome.hwAccelPublicKey);
  if (switches.empty()) {
    context.out << "offload: the offload library is not loaded; no switch was set\n";
  } else {
    context.out << "offload: " << switches << " in this process\n";
  }
  return true;
}

}  // namespace hx::diag::cli
