// The offload registration: the "ExpoOffload" value and the two switches, in the ways
// the test tools page, the board test page and the key test use them.
#include "hx/diag/offload_registration.hpp"

#include "hx/diag/sheet.hpp"
#include "hx/offload_binding/expo_offload.hpp"
#include "hx/platform/registry.hpp"

namespace hx::diag {

using platform::Hive;

OffloadRegistration::OffloadRegistration(const CPSheet* sheet) : libraryName_(kOffloadLibraryName) {
  if (sheet == nullptr) return;
  if (!sheet->offloadLibraryName.empty()) libraryName_ = sheet->offloadLibraryName;
  hwAccel_ = sheet->enableHWAccelFn;
  hwAccelPublicKey_ = sheet->enableHWAccelPublicKeyFn;
}

void OffloadRegistration::Call(Switch* fn, bool on, std::optional<bool>& record) {
  if (fn == nullptr) return;  // the entry point is absent
  fn(on ? 1 : 0);
  record = on;
}

bool OffloadRegistration::OpenKey() {
  return platform::RegCreateKey(Hive::LocalMachine, offload_binding::kOffloadRegistryKey);
}

bool OffloadRegistration::WriteValue() const {
  return platform::RegSetValue(Hive::LocalMachine, offload_binding::kOffloadRegistryKey,
                               offload_binding::kExpoOffloadValueName, platform::RegValue::String(libraryName_));
}

OffloadOutcome OffloadRegistration::Register(bool on, std::optional<bool> publicKey) const {
  OffloadOutcome outcome;
  outcome.keyOpened = OpenKey();
  if (!outcome.keyOpened) return outcome;  // no message, no call into the library
  if (on) outcome.valueWritten = WriteValue();
  Call(hwAccel_, on, outcome.hwAccel);
  if (publicKey) Call(hwAccelPublicKey_, *publicKey, outcome.hwAccelPublicKey);
  return outcome;
}

OffloadOutcome OffloadRegistration::ApplyCapiEnable(bool checked) const { return Register(checked, true); }

OffloadOutcome OffloadRegistration::ApplyOffloadSetting(bool on) const { return Register(on, std::nullopt); }

OffloadOutcome OffloadRegistration::ApplyPublicKeySetting(bool on) const {
  OffloadOutcome outcome;
  Call(hwAccelPublicKey_, on, outcome.hwAccelPublicKey);
  return outcome;
}

OffloadOutcome OffloadRegistration::SwitchForKeyTest() const { return Register(true, false); }

OffloadOutcome OffloadRegistration::Restore(const OffloadSettings& saved) const {
  // The restoring calls do not depend on the key: the switches go back even when the
  // registry cannot be written.
  OffloadOutcome outcome;
  if (saved.offload) outcome.valueWritten = WriteValue();
  outcome.keyOpened = outcome.valueWritten;
  Call(hwAccel_, saved.offload, outcome.hwAccel);
  Call(hwAccelPublicKey_, saved.publicKey, outcome.hwAccelPublicKey);
  return outcome;
}

}  // namespace hx::diag
