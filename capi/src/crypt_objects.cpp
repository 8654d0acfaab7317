// The process's handle tables and the thread's last error.
#include "crypt_objects.hpp"

namespace hx::capi {

namespace {
thread_local DWORD lastError = 0;
}  // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

namespace detail {

HandleTable<ProviderContext>& Providers() {
  static auto* const table = new HandleTable<ProviderContext>();
  return *table;
}

HandleTable<KeyObject>& Keys() {
  static auto* const table = new HandleTable<KeyObject>();
  return *table;
}

}  // namespace detail
}  // namespace hx::capi
