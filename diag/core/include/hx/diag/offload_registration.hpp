#pragma once
// The registration of the offload library with CryptoAPI and its two switches in
// this process: the HKLM "Software\Microsoft\Cryptography\Offload" value
// "ExpoOffload" naming the library, and the library's EnableHWAccel and
// EnableHWAccelPublicKey as the sheet bound them at start. The switches act on the
// copy of the library loaded in this process, the copy CryptoAPI offers its
// exponentiations to here.
//
// The test tools page's "CAPI Enable", the board test page's offload commands and the
// hardware throughput page's key test each register in their own way; the ways are
// all here, side by side.
#include <optional>
#include <string>

namespace hx::diag {

class CPSheet;

// The board test page's two offload settings, as the key test saves them.
struct OffloadSettings {
  bool offload = false;    // register the library and switch its hardware use on
  bool publicKey = false;  // offload public-key operations too
};

// What a registration did: whether the key opened, whether the value was written, and
// the value each switch was given (empty when it was not called, or is absent).
struct OffloadOutcome {
  bool keyOpened = false;
  bool valueWritten = false;
  std::optional<bool> hwAccel;
  std::optional<bool> hwAccelPublicKey;
};

class OffloadRegistration {
 public:
  // The sheet's library name and bound entry points; without a sheet (or before its
  // start-up) the suite's library name and no entry points.
  explicit OffloadRegistration(const CPSheet* sheet);

  // "CAPI Enable" (1096) of the test tools page: opens the key, creating it; when it
  // cannot, nothing else happens. Checked: writes the value, EnableHWAccel(1);
  // unchecked: EnableHWAccel(0), the value is left in place. Then
  // EnableHWAccelPublicKey(1) either way.
  OffloadOutcome ApplyCapiEnable(bool checked) const;
  // Command 1055 of the board test page: as "CAPI Enable", without the public-key call.
  OffloadOutcome ApplyOffloadSetting(bool on) const;
  // Command 1062 of the board test page: EnableHWAccelPublicKey alone.
  OffloadOutcome ApplyPublicKeySetting(bool on) const;
  // The key test's start: the checked "CAPI Enable", but with EnableHWAccelPublicKey(0),
  // so that private-key operations go to the board and public-key ones stay in software.
  OffloadOutcome SwitchForKeyTest() const;
  // The key test's end: the saved settings back. Offload on: the value written and
  // EnableHWAccel(1); off: EnableHWAccel(0). EnableHWAccelPublicKey with the saved
  // public-key setting. The value is never removed.
  OffloadOutcome Restore(const OffloadSettings& saved) const;

  const std::string& libraryName() const { return libraryName_; }

 private:
  using Switch = int(int);
  static void Call(Switch* fn, bool on, std::optional<bool>& record);
  // Opens the key as the test tools page does, for query, set-value and
  // create-subkey access, creating it when missing.
  static bool OpenKey();
  bool WriteValue() const;
  // Opens the key; when it opened, the value when `on`, EnableHWAccel(on), and
  // EnableHWAccelPublicKey(publicKey) unless it is empty.
  OffloadOutcome Register(bool on, std::optional<bool> publicKey) const;

  std::string libraryName_;
  Switch* hwAccel_ = nullptr;
  Switch* hwAccelPublicKey_ = nullptr;
};

}  // namespace hx::diag
