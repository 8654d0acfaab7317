#pragma once
// The board test page's CryptoAPI test key: an RSA key-exchange key in the key
// container "HxDiag" of the default provider, re-created whenever a test asks for
// another length, and the reference data the tests compare their decryptions with.
// The container stays in the user's key store after the program ends.
#include <array>
#include <cstdint>
#include <memory>

#include "hx/capi/wincrypt.hpp"

namespace hx::diag {

class CDiagPage;

// One CryptoAPI key handle, destroyed when its last user lets it go: a test that is
// still running keeps its key even when another test re-creates the page's key.
class CapiKeyHandle {
 public:
  explicit CapiKeyHandle(capi::HCRYPTKEY key) : key_(key) {}
  ~CapiKeyHandle();
  CapiKeyHandle(const CapiKeyHandle&) = delete;
  CapiKeyHandle& operator=(const CapiKeyHandle&) = delete;
  capi::HCRYPTKEY get() const { return key_; }

 private:
  capi::HCRYPTKEY key_;
};

class CapiTestKey {
 public:
  static constexpr const char* kContainerName = "HxDiag";
  static constexpr std::size_t kReferenceBytes = 256;
  static constexpr std::size_t kContainerNameBuffer = 100;

  CapiTestKey() = default;
  ~CapiTestKey();  // destroys the key and releases the context; the container stays
  CapiTestKey(const CapiTestKey&) = delete;
  CapiTestKey& operator=(const CapiTestKey&) = delete;

  // Sets the key flags to `bits` (in their upper 16 bits) and re-creates the key, unless
  // a key made with those flags is held already. Messages go to the page's log.
  void Ensure(std::uint32_t bits, CDiagPage& log);

  // The held key (null when none: never created, or its creation failed).
  std::shared_ptr<const CapiKeyHandle> key() const { return key_; }
  capi::DWORD keyFlags() const { return keyFlags_; }

  // The reference data: the bytes 0 to 255. The tests fill it the same way every
  // time (0 to 127 for the CryptoAPI throughput test, 0 to 255 for the key test), so
  // it is one constant, read by any number of workers at once.
  static const std::array<std::uint8_t, kReferenceBytes>& ReferenceData();

 private:
  void Create(CDiagPage& log);
  void Release();

  capi::HCRYPTPROV provider_ = 0;
  std::shared_ptr<const CapiKeyHandle> key_;
  capi::DWORD keyFlags_ = 0;
};

}  // namespace hx::diag
