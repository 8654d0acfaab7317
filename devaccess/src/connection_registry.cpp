#include "connection_registry.hpp"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "hx/devaccess/transport.hpp"
#include "shared_channel.hpp"

namespace hx::devaccess {

namespace {

// Lock order: the registry's lock, then a connection's state lock.
struct Registry {
  std::mutex mutex;
  std::vector<DeviceConnection*> connections;  // guarded by mutex
};

Registry& TheRegistry() {
  // Never destroyed: connections of static objects may close after it would be.
  static auto* const registry = new Registry;  // NOLINT(cppcoreguidelines-owning-memory)
  return *registry;
}

void BeforeFork() {
  Registry& registry = TheRegistry();
  registry.mutex.lock();
  for (DeviceConnection* connection : registry.connections) connection->LockForFork();
}

void AfterForkInParent() {
  Registry& registry = TheRegistry();
  for (DeviceConnection* connection : registry.connections) connection->UnlockAfterFork(false);
  registry.mutex.unlock();
}

void AfterForkInChild() {
  Registry& registry = TheRegistry();
  for (DeviceConnection* connection : registry.connections) connection->UnlockAfterFork(true);
  SharedChannel::ForgetParentCalls();
  registry.mutex.unlock();
}

}  // namespace

void RegisterConnection(DeviceConnection* connection) {
  static const bool installed = ::pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0;
  (void)installed;
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  registry.connections.push_back(connection);
}

void UnregisterConnection(DeviceConnection* connection) {
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  auto& all = registry.connections;
  all.erase(std::remove(all.begin(), all.end(), connection), all.end());
}

}  // namespace hx::devaccess
