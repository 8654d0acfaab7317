// The CryptoAPI test key: the container "HxDiag" deleted and re-created, and a
// key-exchange key generated with the key flags.
#include "hx/diag/capi_test_key.hpp"

#include <numeric>

#include "hx/diag/diag_page.hpp"
#include "hx/diag/log_format.hpp"

namespace hx::diag {

using namespace capi;

CapiKeyHandle::~CapiKeyHandle() {
  if (key_ != 0) CryptDestroyKey(key_);
}

CapiTestKey::~CapiTestKey() { Release(); }

const std::array<std::uint8_t, CapiTestKey::kReferenceBytes>& CapiTestKey::ReferenceData() {
  static const auto data = [] {
    std::array<std::uint8_t, kReferenceBytes> bytes{};
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
  }();
  return data;
}

void CapiTestKey::Ensure(std::uint32_t bits, CDiagPage& log) {
  const DWORD flags = KeyLengthFlags(bits);
  if (key_ && keyFlags_ == flags) return;
  keyFlags_ = flags;
  Create(log);
}

void CapiTestKey::Release() {
  key_.reset();  // a test still running keeps its reference until it stops
  if (provider_ != 0) CryptReleaseContext(provider_, 0);
  provider_ = 0;
}

void CapiTestKey::Create(CDiagPage& log) {
  // 1, 2. The held key goes, and so does the container, whatever it holds.
  Release();
  HCRYPTPROV deleted = 0;
  CryptAcquireContextA(&deleted, kContainerName, nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
  // 3.
  if (!CryptAcquireContextA(&provider_, kContainerName, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET)) {
    provider_ = 0;
    log.AppendLog(Format("Could not create a new key container. Error %x", GetLastError()));
    return;
  }
  // 4.
  BYTE name[kContainerNameBuffer];
  DWORD nameLength = sizeof name;
  if (!CryptGetProvParam(provider_, PP_CONTAINER, name, &nameLength, 0)) {
    log.AppendLog("A context was acquired or created, but");
    log.AppendLog("an error occurred getting the key container name");
  }
  // 5.
  HCRYPTKEY key = 0;
  if (!CryptGenKey(provider_, AT_KEYEXCHANGE, keyFlags_, &key)) {
    log.AppendLog("Error occurred attempting to create an exchange key");
    log.AppendLog(" ");
    return;
  }
  key_ = std::make_shared<const CapiKeyHandle>(key);
}

}  // namespace hx::diag
