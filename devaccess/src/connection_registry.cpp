#include "connection_registry.hpp"

#include <pthread.h>

#include <algorithm>
#include <type_traits>
#include <vector>

#include "hx/devaccess/transport.hpp"
#include "hx/platform/mutex.hpp"
#include "shared_channel.hpp"

namespace hx::devaccess {

namespace {

// Lock order: the registry's lock, then a connection's state lock. Both the lock and
// the list pointer are constant-initialised and trivially destroyed, so connections
// of static objects register and unregister whatever the order of static
// destruction; the list exists while a connection does (a library unloaded with none
// open leaves nothing behind).
constinit platform::Mutex gMutex;
static_assert(std::is_trivially_destructible_v<platform::Mutex>);
std::vector<DeviceConnection*>* gConnections GUARDED_BY(gMutex) = nullptr;

// The hooks around fork() hold the locks from one to the other, which the analysis
// cannot follow.
void BeforeFork() NO_THREAD_SAFETY_ANALYSIS {
  gMutex.lock();
  if (gConnections)
    for (DeviceConnection* connection : *gConnections) connection->LockForFork();
}

void AfterForkInParent() NO_THREAD_SAFETY_ANALYSIS {
  if (gConnections)
    for (DeviceConnection* connection : *gConnections) connection->UnlockAfterFork(false);
  gMutex.unlock();
}

void AfterForkInChild() NO_THREAD_SAFETY_ANALYSIS {
  if (gConnections)
    for (DeviceConnection* connection : *gConnections) connection->UnlockAfterFork(true);
  SharedChannel::ForgetParentCalls();
  gMutex.unlock();
}

}  // namespace

void RegisterConnection(DeviceConnection* connection) {
  static const bool installed = ::pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0;
  (void)installed;
  const platform::MutexLock lock(gMutex);
  if (!gConnections) gConnections = new std::vector<DeviceConnection*>;  // NOLINT(cppcoreguidelines-owning-memory)
  gConnections->push_back(connection);
}

void UnregisterConnection(DeviceConnection* connection) {
  const platform::MutexLock lock(gMutex);
  if (!gConnections) return;
  std::erase(*gConnections, connection);
  if (gConnections->empty()) {
    delete gConnections;  // NOLINT(cppcoreguidelines-owning-memory)
    gConnections = nullptr;
  }
}

}  // namespace hx::devaccess
