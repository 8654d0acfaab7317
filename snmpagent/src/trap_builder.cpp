/*
 * A trap is assembled in local variables and handed to the outputs only when no step can fail any
 * more, so a false return leaves the outputs untouched.
 */
#include "trap_builder.hpp"

#include <cstring>

#include "snmp_values.hpp"

namespace hx::snmpagent {

bool BuildTrap(const TrapEntry& entry, AsnTimeticks timeStamp, const TrapOutputs& out) {
  AsnObjectIdentifier enterprise{};
  const AsnObjectIdentifier enterpriseSource = OidOver(kTrapEnterpriseArcs);
  if (SnmpUtilOidCpy(&enterprise, &enterpriseSource) != SNMPAPI_NOERROR) return false;

  SnmpVarBindList list{static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(2 * sizeof(SnmpVarBind))), 2};
  if (list.list == nullptr) {
    SnmpUtilOidFree(&enterprise);
    return false;
  }
  // A null type holds no memory, so freeing a value that was not yet set, here or on the failure
  // path, releases nothing.
  for (SnmpVarBind& binding : std::span(list.list, 2)) binding.value.asnType = ASN_NULL;
  // The length is bounded by the field and leaves out the terminating zero, which does not belong
  // in the OCTET STRING.
  const std::size_t textLength = ::strnlen(entry.text.data(), entry.text.size());
  const bool complete =
      SetName(list.list[0], kTrapDevNameArcs) &&
      SetBytesValue(list.list[0].value, ASN_OCTETSTRING,
                    {reinterpret_cast<const BYTE*>(entry.text.data()), textLength}) == SNMP_ERRORSTATUS_NOERROR &&
      SetName(list.list[1], kTrapCauseArcs) &&
      SetWordValue(list.list[1].value, ASN_INTEGER, entry.eventCode) == SNMP_ERRORSTATUS_NOERROR;
  if (!complete) {
    SnmpUtilVarBindListFree(&list);
    SnmpUtilOidFree(&enterprise);
    return false;
  }
  *out.enterprise = enterprise;
  *out.genericTrap = SNMP_GENERICTRAP_ENTERSPECIFIC;
  *out.specificTrap = kSpecificTrap;
  *out.timeStamp = timeStamp;
  *out.bindings = list;
  return true;
}

}  // namespace hx::snmpagent
