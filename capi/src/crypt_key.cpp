// CryptGenKey, CryptGetUserKey and CryptDestroyKey.
#include <algorithm>
#include <array>

#include "crypt_objects.hpp"
#include "key_containers.hpp"

namespace hx::capi {

namespace {

using namespace detail;

// Makes, loads and drops key handles. A new key is stored in the container before it gets a
// handle, so a failed write leaves *phKey untouched and no handle behind. CryptGetUserKey reads
// the container's file afresh on each call, so two calls give two handles with separate key
// objects. A key object holds no reference to the context it came from.
constexpr std::array<DWORD, 3> kKeyLengths{512, 1024, 2048};
constexpr DWORD kDefaultKeyLength = 1024;  // when the flags give none
constexpr DWORD kKeyOptionFlags = CRYPT_EXPORTABLE;

HCRYPTKEY AddKey(std::shared_ptr<const RsaKeyPair> key) {
  return Keys().Add(std::make_shared<KeyObject>(KeyObject{std::move(key)}));
}

DWORD GenKey(HCRYPTPROV hProv, ALG_ID algId, DWORD flags, HCRYPTKEY* phKey) {
  const auto context = Providers().Find(hProv);
  if (!context) return NTE_BAD_UID;
  if (phKey == nullptr) return ERROR_INVALID_PARAMETER;
  if (algId != AT_KEYEXCHANGE && algId != CALG_RSA_KEYX) return NTE_BAD_ALGID;
  // 0x02000000 gives 0x0200, which is 512 bits; CRYPT_EXPORTABLE alone gives 0 and so the default
  // of 1024.
  const DWORD requested = flags >> 16;
  const DWORD bits = requested != 0 ? requested : kDefaultKeyLength;
  if (std::find(kKeyLengths.begin(), kKeyLengths.end(), bits) == kKeyLengths.end()) return NTE_BAD_FLAGS;
  if ((flags & 0xFFFF & ~kKeyOptionFlags) != 0) return NTE_BAD_FLAGS;

  std::shared_ptr<const RsaKeyPair> key = RsaKeyPair::Generate(bits);
  if (!key) return NTE_FAIL;
  if (const DWORD error = WriteExchangeKey(context->container, *key); error != 0) return error;
  *phKey = AddKey(std::move(key));
  return 0;
}

DWORD GetUserKey(HCRYPTPROV hProv, DWORD keySpec, HCRYPTKEY* phUserKey) {
  const auto context = Providers().Find(hProv);
  if (!context) return NTE_BAD_UID;
  if (phUserKey == nullptr) return ERROR_INVALID_PARAMETER;
  if (keySpec == AT_SIGNATURE) return NTE_NO_KEY;  // signature keys are never made here
  // CALG_RSA_KEYX, which CryptGenKey takes, is refused here: this parameter is a key kind, not an
  // algorithm.
  if (keySpec != AT_KEYEXCHANGE) return NTE_BAD_KEY;
  std::unique_ptr<const RsaKeyPair> key;
  if (const DWORD error = ReadExchangeKey(context->container, key); error != 0) return error;
  *phUserKey = AddKey(std::move(key));
  return 0;
}

// Only the table's reference goes: a call still using the key keeps it alive, and the container
// keeps its stored copy.
DWORD DestroyKey(HCRYPTKEY hKey) { return Keys().Remove(hKey) ? 0 : NTE_BAD_KEY; }

}  // namespace

BOOL CryptGenKey(HCRYPTPROV hProv, ALG_ID algId, DWORD flags, HCRYPTKEY* phKey) {
  return CryptCall([&] { return GenKey(hProv, algId, flags, phKey); });
}

BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD keySpec, HCRYPTKEY* phUserKey) {
  return CryptCall([&] { return GetUserKey(hProv, keySpec, phUserKey); });
}

BOOL CryptDestroyKey(HCRYPTKEY hKey) {
  return CryptCall([&] { return DestroyKey(hKey); });
}

}  // namespace hx::capi
