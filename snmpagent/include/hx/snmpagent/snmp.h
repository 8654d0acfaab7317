/* The SNMP extension-agent interface: the small part of the Windows SNMP types and
 * SNMP utility functions that the sub-agent and its host use, with the same names,
 * layouts and rules.
 *
 * Memory that crosses between an extension agent and its host (OID arcs, octet
 * strings, variable-binding lists) comes from SnmpUtilMemAlloc and goes back with
 * SnmpUtilMemFree or the SnmpUtil...Free functions. */
#ifndef HX_SNMPAGENT_SNMP_H
#define HX_SNMPAGENT_SNMP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint32_t UINT;
typedef uint32_t DWORD;
typedef int32_t SNMPAPI;
/* An event object: an eventfd descriptor, readable while the event is set. Reading
 * it resets the event. */
typedef int HANDLE;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#define SNMPAPI_NOERROR 1
#define SNMPAPI_ERROR 0

typedef int32_t AsnInteger32;
typedef uint32_t AsnUnsigned32;
typedef uint32_t AsnCounter32;
typedef uint32_t AsnGauge32;
typedef uint32_t AsnTimeticks;

typedef struct AsnOctetString {
  BYTE* stream;
  UINT length;
  BOOL dynamic; /* stream is from SnmpUtilMemAlloc and freed with the value */
} AsnOctetString;

typedef struct AsnObjectIdentifier {
  UINT idLength;
  UINT* ids; /* from SnmpUtilMemAlloc */
} AsnObjectIdentifier;

typedef AsnOctetString AsnIPAddress;
typedef AsnOctetString AsnOpaque;
typedef AsnObjectIdentifier AsnObjectName;

typedef struct AsnAny {
  BYTE asnType;
  union {
    AsnInteger32 number;
    AsnUnsigned32 unsigned32;
    AsnOctetString string;
    AsnObjectIdentifier object;
    AsnIPAddress address;
    AsnCounter32 counter;
    AsnGauge32 gauge;
    AsnTimeticks ticks;
    AsnOpaque arbitrary;
  } asnValue;
} AsnAny;
typedef AsnAny AsnObjectSyntax;

typedef struct SnmpVarBind {
  AsnObjectName name;
  AsnObjectSyntax value;
} SnmpVarBind;

typedef struct SnmpVarBindList {
  SnmpVarBind* list; /* from SnmpUtilMemAlloc */
  UINT len;
} SnmpVarBindList;

/* ASN.1 types of AsnAny.asnType. */
#define ASN_INTEGER 0x02
#define ASN_INTEGER32 ASN_INTEGER
#define ASN_OCTETSTRING 0x04
#define ASN_NULL 0x05
#define ASN_OBJECTIDENTIFIER 0x06
#define ASN_IPADDRESS 0x40
#define ASN_COUNTER32 0x41
#define ASN_GAUGE32 0x42
#define ASN_TIMETICKS 0x43
#define ASN_OPAQUE 0x44
#define ASN_UNSIGNED32 0x47
/* SNMPv2 exceptions as value types. On a Get that it answers noSuchName, an agent
 * may set the binding's value to one of them, to tell a host that answers SNMPv2
 * managers why the name has no value: no object of the agent's MIB has it, or the
 * object exists but not this instance of it (a missing row of a table, say). */
#define SNMP_EXCEPTION_NOSUCHOBJECT 0x80
#define SNMP_EXCEPTION_NOSUCHINSTANCE 0x81

/* Request types as the host passes them. */
#define SNMP_PDU_GET 0xA0
#define SNMP_PDU_GETNEXT 0xA1
#define SNMP_PDU_RESPONSE 0xA2
#define SNMP_PDU_SET 0xA3
#define SNMP_PDU_GETBULK 0xA5

/* SNMPv1 error statuses. */
#define SNMP_ERRORSTATUS_NOERROR 0
#define SNMP_ERRORSTATUS_TOOBIG 1
#define SNMP_ERRORSTATUS_NOSUCHNAME 2
#define SNMP_ERRORSTATUS_BADVALUE 3
#define SNMP_ERRORSTATUS_READONLY 4
#define SNMP_ERRORSTATUS_GENERR 5

/* Generic trap numbers. */
#define SNMP_GENERICTRAP_COLDSTART 0
#define SNMP_GENERICTRAP_WARMSTART 1
#define SNMP_GENERICTRAP_LINKDOWN 2
#define SNMP_GENERICTRAP_LINKUP 3
#define SNMP_GENERICTRAP_AUTHFAILURE 4
#define SNMP_GENERICTRAP_EGPNEIGHLOSS 5
#define SNMP_GENERICTRAP_ENTERSPECIFIC 6

/* Zero-filled memory; null when none can be had. */
void* SnmpUtilMemAlloc(UINT bytes);
void SnmpUtilMemFree(void* memory);

/* dst becomes a deep copy of src (dst's old arcs are not freed). */
SNMPAPI SnmpUtilOidCpy(AsnObjectIdentifier* dst, const AsnObjectIdentifier* src);
/* Appends src's arcs to dst. */
SNMPAPI SnmpUtilOidAppend(AsnObjectIdentifier* dst, const AsnObjectIdentifier* src);
/* Compares arc by arc as unsigned numbers; a prefix compares lower: <0, 0, >0. */
int SnmpUtilOidCmp(const AsnObjectIdentifier* a, const AsnObjectIdentifier* b);
/* The same over the first n arcs only. */
int SnmpUtilOidNCmp(const AsnObjectIdentifier* a, const AsnObjectIdentifier* b, UINT n);
/* Frees the arcs and leaves an empty OID. */
void SnmpUtilOidFree(AsnObjectIdentifier* oid);

/* Frees what a value owns (a dynamic string, an OID) and leaves ASN_NULL. */
void SnmpUtilAsnAnyFree(AsnAny* any);
void SnmpUtilVarBindFree(SnmpVarBind* binding);
/* Frees every binding and the list's array, and leaves an empty list. */
void SnmpUtilVarBindListFree(SnmpVarBindList* list);

/* The extension agent's entry points, as the host binds them by name.
 *
 * SnmpExtensionInit: TRUE when the agent is ready. *trapEvent receives the event the
 *   agent sets when it has traps; *supportedView the OID of the subtree it serves,
 *   whose arcs stay the agent's (the host copies them, valid until Close).
 * SnmpExtensionQuery: answers a Get, GetNext or Set for every binding of the list in
 *   place (names and values, from SnmpUtilMemAlloc; the host frees the list). The
 *   outcome is in *errorStatus and *errorIndex (1-based binding); the binding of a
 *   Get answered noSuchName may carry an SNMP_EXCEPTION_... value.
 * SnmpExtensionTrap: TRUE with the next trap, FALSE when there is none. The host frees
 *   *enterprise with SnmpUtilOidFree and *bindings with SnmpUtilVarBindListFree.
 * SnmpExtensionClose: releases the agent's state. */
typedef BOOL SnmpExtensionInitFn(DWORD uptimeReference, HANDLE* trapEvent, AsnObjectIdentifier* supportedView);
typedef BOOL SnmpExtensionQueryFn(BYTE requestType, SnmpVarBindList* bindings, AsnInteger32* errorStatus,
                                  AsnInteger32* errorIndex);
typedef BOOL SnmpExtensionTrapFn(AsnObjectIdentifier* enterprise, AsnInteger32* genericTrap, AsnInteger32* specificTrap,
                                 AsnTimeticks* timeStamp, SnmpVarBindList* bindings);
typedef void SnmpExtensionCloseFn(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* HX_SNMPAGENT_SNMP_H */
