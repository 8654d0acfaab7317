// CryptAcquireContextA, CryptReleaseContext and CryptGetProvParam.
#include <algorithm>
#include <optional>
#include <string_view>

#include "container_name.hpp"
#include "crypt_objects.hpp"
#include "key_containers.hpp"

namespace hx::capi {

namespace {

using namespace detail;

// Each exported call runs its body through CryptCall, which turns the returned code into a BOOL
// and the thread's last error. A context holds just a container name in the Providers table; key
// calls later reach the container's file through that name. Acquiring checks the arguments, then
// the name, then the container's file, and writes *phProv only once all of that has succeeded.
DWORD AcquireContext(HCRYPTPROV* phProv, LPCSTR container, LPCSTR provider, DWORD provType, DWORD flags) {
  if (phProv == nullptr) return ERROR_INVALID_PARAMETER;
  if (provider != nullptr && std::string_view(provider) != MS_DEF_PROV_A) return NTE_KEYSET_NOT_DEF;
  if (provType != PROV_RSA_FULL) return NTE_PROV_TYPE_NOT_DEF;
  // CRYPT_SILENT is dropped before matching, so 0x48 acts as CRYPT_NEWKEYSET, while 0x18 (create
  // and delete together) and CRYPT_MACHINE_KEYSET are refused.
  const DWORD action = flags & ~CRYPT_SILENT;  // no dialogs are ever shown
  if (action != 0 && action != CRYPT_NEWKEYSET && action != CRYPT_DELETEKEYSET) return NTE_BAD_FLAGS;

  const std::optional<std::string> name =
      container != nullptr && *container != '\0' ? std::optional<std::string>(container) : DefaultContainerName();
  // The login name is screened like a caller's name, since either becomes a file name in the key
  // folder.
  if (!name || !IsValidContainerName(*name)) return NTE_BAD_KEYSET_PARAM;

  if (action == CRYPT_DELETEKEYSET) {
    if (const DWORD error = DeleteContainer(*name); error != 0) return error;
    *phProv = 0;
    return 0;
  }
  const DWORD error = action == CRYPT_NEWKEYSET ? CreateContainer(*name) : CheckContainer(*name);
  if (error != 0) return error;
  *phProv = Providers().Add(std::make_shared<ProviderContext>(ProviderContext{*name}));
  return 0;
}

DWORD ReleaseContext(HCRYPTPROV hProv, DWORD flags) {
  if (!Providers().Remove(hProv)) return NTE_BAD_UID;
  return flags == 0 ? 0 : NTE_BAD_FLAGS;
}

DWORD GetProvParam(HCRYPTPROV hProv, DWORD param, BYTE* pbData, DWORD* pdwDataLen, DWORD flags) {
  const auto context = Providers().Find(hProv);
  if (!context) return NTE_BAD_UID;
  if (flags != 0) return NTE_BAD_FLAGS;
  if (pdwDataLen == nullptr) return ERROR_INVALID_PARAMETER;
  if (param != PP_CONTAINER) return NTE_BAD_TYPE;

  const std::string& name = context->container;
  const auto needed = static_cast<DWORD>(name.size() + 1);
  // The caller's size is read before the needed one overwrites it. For the name "alice" 6 bytes
  // are needed, so a room of 5 gives ERROR_MORE_DATA.
  const DWORD room = *pdwDataLen;
  *pdwDataLen = needed;
  if (pbData == nullptr) return 0;
  if (room < needed) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), pbData);
  pbData[name.size()] = 0;
  return 0;
}

}  // namespace

BOOL CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR container, LPCSTR provider, DWORD provType, DWORD flags) {
  return CryptCall([&] { return AcquireContext(phProv, container, provider, provType, flags); });
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD flags) {
  return CryptCall([&] { return ReleaseContext(hProv, flags); });
}

BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD param, BYTE* pbData, DWORD* pdwDataLen, DWORD flags) {
  return CryptCall([&] { return GetProvParam(hProv, param, pbData, pdwDataLen, flags); });
}

}  // namespace hx::capi
