#pragma once
// What the CryptoAPI handles name, and how a call's body becomes its BOOL result.
#include <memory>
#include <new>
#include <string>

#include "handle_table.hpp"
#include "hx/capi/wincrypt.hpp"
#include "rsa_key_pair.hpp"

namespace hx::capi::detail {

// A context on one key container of the user.
struct ProviderContext {
  std::string container;
};

// A key handle: the key pair it was made for, shared with other handles on it.
struct KeyObject {
  std::shared_ptr<const RsaKeyPair> key;
};

// The process's handles. Kept until the process ends (never destroyed, so that no
// key is freed after OpenSSL has cleaned up at exit).
HandleTable<ProviderContext>& Providers();
HandleTable<KeyObject>& Keys();

// Runs a call's body, which answers 0 or a system error code, and turns the answer
// into the call's result and the thread's last error. Nothing thrown gets out.
template <typename Body>
BOOL CryptCall(Body&& body) noexcept {
  DWORD error = NTE_FAIL;
  try {
    error = body();
  } catch (const std::bad_alloc&) {
    error = NTE_NO_MEMORY;
  } catch (...) {
    error = NTE_FAIL;
  }
  if (error == 0) return TRUE;
  SetLastError(error);
  return FALSE;
}

}  // namespace hx::capi::detail
