#pragma once
// One queued event as an SNMPv1 trap: enterprise 1.3.6.1.4.1.28807.4.2, generic 6
// (enterpriseSpecific), specific 1, and two bindings: hxTrapDevName (the board's
// location text, OCTET STRING) and hxTrapCause (the event code, INTEGER).
#include <array>

#include "hx/snmpagent/snmp.h"
#include "trap_queue.hpp"

namespace hx::snmpagent {

inline constexpr std::array<UINT, 9> kTrapEnterpriseArcs = {1, 3, 6, 1, 4, 1, 28807, 4, 2};
inline constexpr std::array<UINT, 10> kTrapDevNameArcs = {1, 3, 6, 1, 4, 1, 28807, 4, 2, 1};
inline constexpr std::array<UINT, 10> kTrapCauseArcs = {1, 3, 6, 1, 4, 1, 28807, 4, 2, 2};
inline constexpr AsnInteger32 kSpecificTrap = 1;

struct TrapOutputs {
  AsnObjectIdentifier* enterprise;
  AsnInteger32* genericTrap;
  AsnInteger32* specificTrap;
  AsnTimeticks* timeStamp;
  SnmpVarBindList* bindings;
};

// Fills the outputs (memory from SnmpUtilMemAlloc, the host's to free). False, with
// nothing allocated left behind, when memory is short.
bool BuildTrap(const TrapEntry& entry, AsnTimeticks timeStamp, const TrapOutputs& out);

}  // namespace hx::snmpagent
