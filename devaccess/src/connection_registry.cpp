#include "connection_registry.hpp"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "hx/devaccess/transport.hpp"
#include "shared_channel.hpp"

namespace hx::devaccess {

namespace {

// Lock order: the registry's lock, then a connection's state lock. Both the lock and
// the list pointer are constant-initialised and trivially destroyed, so connections
// of static objects register and unregister whatever the order of static
// destruction; the list exists while a connection does (a library unloaded with none
// open leaves nothing behind).
std::mutex gMutex;
std::vector<DeviceConnection*>* gConnections = nullptr;  // guarded by gMutex

void BeforeFork() {
  gMutex.lock();
  if (gConnections)
    for (DeviceConnection* connection : *gConnections) connection->LockForFork();
}

void AfterForkInParent() {
  if (gConnections)
    for (DeviceConnection* connection : *gConnections) connection->UnlockAfterFork(false);
  gMutex.unlock();
}

void AfterForkInChild() {
  if (gConnections)
    for (DeviceConnection* connection : *gConnections) connection->UnlockAfterFork(true);
  SharedChannel::ForgetParentCalls();
  gMutex.unlock();
}

}  // namespace

void RegisterConnection(DeviceConnection* connection) {
  static const bool installed = ::pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0;
  (void)installed;
  const std::lock_guard lock(gMutex);
  if (!gConnections) gConnections = new std::vector<DeviceConnection*>;  // NOLINT(cppcoreguidelines-owning-memory)
  gConnections->push_back(connection);
}

void UnregisterConnection(DeviceConnection* connection) {
  const std::lock_guard lock(gMutex);
  if (!gConnections) return;
  std::erase(*gConnections, connection);
  if (gConnections->empty()) {
    delete gConnections;  // NOLINT(cppcoreguidelines-owning-memory)
    gConnections = nullptr;
  }
}

}  // namespace hx::devaccess
