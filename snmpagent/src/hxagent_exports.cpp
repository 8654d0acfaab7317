// libhxagent's four entry points of the SNMP extension-agent interface. The host
// calls Init once, then Query and Trap from its threads, then Close; unloading the
// library closes as well. No exception leaves an entry point.
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "hx/platform/debug_output.hpp"
#include "hx/snmpagent/snmp.h"
#include "subagent.hpp"

#define HXAGENT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using hx::snmpagent::Subagent;

std::shared_mutex gMutex;  // exclusive for Init and Close, shared for the rest
std::unique_ptr<Subagent> gAgent;

}  // namespace

HXAGENT_EXPORT BOOL SnmpExtensionInit(DWORD /*uptimeReference*/, HANDLE* trapEvent,
                                      AsnObjectIdentifier* supportedView) {
  if (trapEvent == nullptr || supportedView == nullptr) return FALSE;
  try {
    std::unique_lock lock(gMutex);
    gAgent.reset();  // a second Init starts afresh
    std::string error;
    std::unique_ptr<Subagent> agent = Subagent::Start(&error);
    if (!agent) {
      hx::platform::DebugOutput("hxagent: not started: " + error);
      return FALSE;
    }
    *trapEvent = agent->trapEvent();
    *supportedView = Subagent::View();
    gAgent = std::move(agent);
    return TRUE;
  } catch (...) {
    hx::platform::DebugOutput("hxagent: not started: unexpected failure");
    return FALSE;
  }
}

HXAGENT_EXPORT BOOL SnmpExtensionQuery(BYTE requestType, SnmpVarBindList* bindings, AsnInteger32* errorStatus,
                                       AsnInteger32* errorIndex) {
  if (bindings == nullptr || errorStatus == nullptr || errorIndex == nullptr) return FALSE;
  try {
    std::shared_lock lock(gMutex);
    if (gAgent) {
      gAgent->Query(requestType, *bindings, *errorStatus, *errorIndex);
      return TRUE;
    }
  } catch (...) {
  }
  *errorStatus = SNMP_ERRORSTATUS_GENERR;
  *errorIndex = bindings->len != 0 ? 1 : 0;
  return TRUE;
}

HXAGENT_EXPORT BOOL SnmpExtensionTrap(AsnObjectIdentifier* enterprise, AsnInteger32* genericTrap,
                                      AsnInteger32* specificTrap, AsnTimeticks* timeStamp, SnmpVarBindList* bindings) {
  if (enterprise == nullptr || genericTrap == nullptr || specificTrap == nullptr || timeStamp == nullptr ||
      bindings == nullptr) {
    return FALSE;
  }
  try {
    std::shared_lock lock(gMutex);
    return gAgent && gAgent->NextTrap({enterprise, genericTrap, specificTrap, timeStamp, bindings}) ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

HXAGENT_EXPORT void SnmpExtensionClose(void) {
  try {
    std::unique_lock lock(gMutex);
    gAgent.reset();
  } catch (...) {
  }
}
