#pragma once
// Every DeviceConnection open in this process, so that a child made by fork() never
// calls through a session of its parent's.
//
// A session's connections and shared region belong to the process that opened it:
// the region's slots are handed out by that process's memory, and a connection's
// frames by whoever reads first, so a child that used them would take its parent's
// (or a sibling's) answers as its own. Around fork() the registry holds every
// connection's state lock, so the child inherits it whole; the child then forgets the
// sessions (closing its copies of their descriptors, which leaves the parent's
// session as it is) and opens its own on its first call.
namespace hx::devaccess {

class DeviceConnection;

void RegisterConnection(DeviceConnection* connection);
void UnregisterConnection(DeviceConnection* connection);

}  // namespace hx::devaccess
