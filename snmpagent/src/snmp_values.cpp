/*
 * Names and values are written in the order build, free, replace: new memory is obtained before
 * the old is released, so a call that fails leaves the binding as it was.
 */
#include "snmp_values.hpp"

#include <cstring>

namespace hx::snmpagent {

AsnObjectIdentifier OidOver(std::span<const UINT> arcs) {
  // The struct has no const pointer, hence the cast. The result borrows the arcs, so it must not
  // outlive them or reach SnmpUtilOidFree.
  return AsnObjectIdentifier{static_cast<UINT>(arcs.size()), const_cast<UINT*>(arcs.data())};
}

int CompareOid(const AsnObjectIdentifier& name, std::span<const UINT> arcs) {
  const AsnObjectIdentifier other = OidOver(arcs);
  return SnmpUtilOidCmp(&name, &other);
}

bool SetName(SnmpVarBind& binding, std::span<const UINT> arcs) {
  const AsnObjectIdentifier source = OidOver(arcs);
  AsnObjectIdentifier copy{};
  if (SnmpUtilOidCpy(&copy, &source) != SNMPAPI_NOERROR) return false;
  SnmpUtilOidFree(&binding.name);
  binding.name = copy;
  return true;
}

AsnInteger32 SetWordValue(AsnAny& value, BYTE type, std::uint32_t word) {
  switch (type) {
    case ASN_INTEGER:
      SnmpUtilAsnAnyFree(&value);
      value.asnValue.number = static_cast<AsnInteger32>(word);  // the word's bits, unchanged
      break;
    case ASN_COUNTER32:
      SnmpUtilAsnAnyFree(&value);
      value.asnValue.counter = word;
      break;
    case ASN_GAUGE32:
      SnmpUtilAsnAnyFree(&value);
      value.asnValue.gauge = word;
      break;
    // Returns before anything is freed, so an unsuitable type leaves the old value in place.
    default: return SNMP_ERRORSTATUS_GENERR;
  }
  // Set only after the free, which goes by the old type to know what to release.
  value.asnType = type;
  return SNMP_ERRORSTATUS_NOERROR;
}

AsnInteger32 SetBytesValue(AsnAny& value, BYTE type, std::span<const BYTE> bytes) {
  if (type != ASN_OCTETSTRING && type != ASN_IPADDRESS) return SNMP_ERRORSTATUS_GENERR;
  auto* stream = static_cast<BYTE*>(SnmpUtilMemAlloc(static_cast<UINT>(bytes.size())));
  if (stream == nullptr) return SNMP_ERRORSTATUS_GENERR;
  if (!bytes.empty()) std::memcpy(stream, bytes.data(), bytes.size());
  SnmpUtilAsnAnyFree(&value);
  value.asnType = type;
  // TRUE marks the stream as allocated, so that a later SnmpUtilAsnAnyFree releases it.
  value.asnValue.string = AsnOctetString{stream, static_cast<UINT>(bytes.size()), TRUE};
  return SNMP_ERRORSTATUS_NOERROR;
}

}  // namespace hx::snmpagent
