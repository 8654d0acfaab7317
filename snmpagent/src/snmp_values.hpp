#pragma once
// Writing names and values into variable bindings with the SNMP utility functions,
// and comparing OIDs held as arc arrays.
#include <cstdint>
#include <span>

#include "hx/snmpagent/snmp.h"

namespace hx::snmpagent {

// A non-owning AsnObjectIdentifier over arcs, for comparisons.
AsnObjectIdentifier OidOver(std::span<const UINT> arcs);
int CompareOid(const AsnObjectIdentifier& name, std::span<const UINT> arcs);

// Replaces the binding's name by a copy of arcs; false when memory is short (the
// old name stays).
bool SetName(SnmpVarBind& binding, std::span<const UINT> arcs);

// Replaces the value by a 32-bit word of an integer type (INTEGER, Counter32,
// Gauge32), or by a copy of bytes as an OCTET STRING or IpAddress. The status:
// noError, or genErr when memory is short or the type takes neither.
AsnInteger32 SetWordValue(AsnAny& value, BYTE type, std::uint32_t word);
AsnInteger32 SetBytesValue(AsnAny& value, BYTE type, std::span<const BYTE> bytes);

}  // namespace hx::snmpagent
