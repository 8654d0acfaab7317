// A request's bindings, one after the other.
#include "mib_view.hpp"
#include "snmp_values.hpp"

namespace hx::snmpagent {

void AnswerQuery(BoardTable& table, BYTE request, SnmpVarBindList& bindings, AsnInteger32& errorStatus,
                 AsnInteger32& errorIndex) {
  errorStatus = SNMP_ERRORSTATUS_NOERROR;
  errorIndex = 0;
  for (UINT j = 0; j < bindings.len; ++j) {
    SnmpVarBind& binding = bindings.list[j];
    AsnInteger32 status = DispatchBinding(table, request, binding);
    if (status == SNMP_ERRORSTATUS_NOSUCHNAME && request == SNMP_PDU_GETNEXT) {
      // Walked past the end of this view: the host goes on in the next one. The
      // value stays as it was.
      status = SetName(binding, kPastViewArcs) ? SNMP_ERRORSTATUS_NOERROR : SNMP_ERRORSTATUS_GENERR;
    }
    if (status != SNMP_ERRORSTATUS_NOERROR) {
      errorStatus = status;
      errorIndex = static_cast<AsnInteger32>(j + 1);
      return;
    }
  }
}

}  // namespace hx::snmpagent
