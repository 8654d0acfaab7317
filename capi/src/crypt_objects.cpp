// The process's handle tables and the thread's last error.
#include "crypt_objects.hpp"

namespace hx::capi {

namespace {
thread_local DWORD lastError = 0;
}  // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

namespace detail {

// The tables live as long as the process: a handle may still be released from another
// library's static destructor, after this one's statics would be gone.
HandleTable<ProviderContext>& Providers() {
  static auto* const table = new HandleTable<ProviderContext>();  // NOLINT(cppcoreguidelines-owning-memory)
  return *table;
}

HandleTable<KeyObject>& Keys() {
  static auto* const table = new HandleTable<KeyObject>();  // NOLINT(cppcoreguidelines-owning-memory)
  return *table;
}

}  // namespace detail
}  // namespace hx::capi
