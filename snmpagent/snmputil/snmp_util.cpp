// The SNMP utility functions of the extension-agent interface. Memory is the C
// heap's, so that an agent and its host, each with its own copy of these functions,
// free what the other allocated.
#include <cstdlib>
#include <cstring>

#include "hx/snmpagent/snmp.h"

namespace {
// Far more arcs than any OID has (SNMP allows 128); keeps sizes from overflowing.
constexpr UINT kMaxArcs = 0xFFFF;
}  // namespace

extern "C" {

// The SNMP API's own allocator: what it returns, the caller (or the master agent)
// frees with SnmpUtilMemFree.
void* SnmpUtilMemAlloc(UINT bytes) {
  return std::calloc(1, bytes == 0 ? 1 : bytes);  // NOLINT(cppcoreguidelines-owning-memory)
}

void SnmpUtilMemFree(void* memory) {
  std::free(memory);  // NOLINT(cppcoreguidelines-owning-memory)
}

SNMPAPI SnmpUtilOidCpy(AsnObjectIdentifier* dst, const AsnObjectIdentifier* src) {
  if (dst == nullptr || src == nullptr) return SNMPAPI_ERROR;
  if (src->idLength == 0 || src->ids == nullptr) {
    dst->ids = nullptr;
    dst->idLength = 0;
    return SNMPAPI_NOERROR;
  }
  if (src->idLength > kMaxArcs) return SNMPAPI_ERROR;
  auto* ids = static_cast<UINT*>(SnmpUtilMemAlloc(src->idLength * sizeof(UINT)));
  if (ids == nullptr) return SNMPAPI_ERROR;
  std::memcpy(ids, src->ids, src->idLength * sizeof(UINT));
  dst->ids = ids;
  dst->idLength = src->idLength;
  return SNMPAPI_NOERROR;
}

SNMPAPI SnmpUtilOidAppend(AsnObjectIdentifier* dst, const AsnObjectIdentifier* src) {
  if (dst == nullptr || src == nullptr) return SNMPAPI_ERROR;
  if (src->idLength == 0) return SNMPAPI_NOERROR;
  if (src->ids == nullptr || src->idLength > kMaxArcs || dst->idLength > kMaxArcs) return SNMPAPI_ERROR;
  const UINT length = dst->idLength + src->idLength;
  auto* ids = static_cast<UINT*>(SnmpUtilMemAlloc(length * sizeof(UINT)));
  if (ids == nullptr) return SNMPAPI_ERROR;
  if (dst->idLength != 0) std::memcpy(ids, dst->ids, dst->idLength * sizeof(UINT));
  std::memcpy(ids + dst->idLength, src->ids, src->idLength * sizeof(UINT));
  SnmpUtilMemFree(dst->ids);
  dst->ids = ids;
  dst->idLength = length;
  return SNMPAPI_NOERROR;
}

int SnmpUtilOidNCmp(const AsnObjectIdentifier* a, const AsnObjectIdentifier* b, UINT n) {
  const UINT la = a->idLength < n ? a->idLength : n;
  const UINT lb = b->idLength < n ? b->idLength : n;
  const UINT common = la < lb ? la : lb;
  for (UINT i = 0; i < common; ++i) {
    if (a->ids[i] != b->ids[i]) return a->ids[i] < b->ids[i] ? -1 : 1;
  }
  if (la == lb) return 0;
  return la < lb ? -1 : 1;
}

int SnmpUtilOidCmp(const AsnObjectIdentifier* a, const AsnObjectIdentifier* b) {
  const UINT longer = a->idLength > b->idLength ? a->idLength : b->idLength;
  return SnmpUtilOidNCmp(a, b, longer);
}

void SnmpUtilOidFree(AsnObjectIdentifier* oid) {
  if (oid == nullptr) return;
  SnmpUtilMemFree(oid->ids);
  oid->ids = nullptr;
  oid->idLength = 0;
}

void SnmpUtilAsnAnyFree(AsnAny* any) {
  if (any == nullptr) return;
  switch (any->asnType) {
    case ASN_OCTETSTRING:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
      if (any->asnValue.string.dynamic) SnmpUtilMemFree(any->asnValue.string.stream);
      break;
    case ASN_OBJECTIDENTIFIER: SnmpUtilOidFree(&any->asnValue.object); break;
    default: break;
  }
  std::memset(&any->asnValue, 0, sizeof any->asnValue);
  any->asnType = ASN_NULL;
}

void SnmpUtilVarBindFree(SnmpVarBind* binding) {
  if (binding == nullptr) return;
  SnmpUtilOidFree(&binding->name);
  SnmpUtilAsnAnyFree(&binding->value);
}

void SnmpUtilVarBindListFree(SnmpVarBindList* list) {
  if (list == nullptr) return;
  for (UINT i = 0; list->list != nullptr && i < list->len; ++i) SnmpUtilVarBindFree(&list->list[i]);
  SnmpUtilMemFree(list->list);
  list->list = nullptr;
  list->len = 0;
}

}  // extern "C"
