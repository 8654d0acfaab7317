#pragma once
// The sub-agent's MIB: the view 1.3.6.1.4.1.28807.4.1 with hxBoardCount (served at
// base.1 itself, no .0 arc) and hxBoardTable (base.2.1.column.row), and the way
// Get, GetNext and Set requests are answered from it.
#include <array>
#include <cstdint>
#include <span>

#include "board_table.hpp"
#include "hx/snmpagent/snmp.h"

namespace hx::snmpagent {

inline constexpr std::array<UINT, 9> kViewArcs = {1, 3, 6, 1, 4, 1, 28807, 4, 1};
// Where a GetNext that walked past the view points: the view with its last arc
// increased by one.
inline constexpr std::array<UINT, 9> kPastViewArcs = [] {
  auto arcs = kViewArcs;
  ++arcs.back();
  return arcs;
}();

enum class Access { ReadOnly, WriteOnly, ReadWrite };
enum class QueryHandler { Scalar, Table };

// Column selectors: which field of a row a column serves.
inline constexpr std::uint32_t kSelectIndex = 0;
inline constexpr std::uint32_t kSelectName = 1;
inline constexpr std::uint32_t kSelectFirstStatistic = 3;  // 3 to 11: statistics words 1 to 9

struct MibVariable {
  std::array<UINT, 3> arcs;  // relative to the view: 1 for the scalar, 2.1.c for column c
  UINT arcCount;
  BYTE type;
  Access access;
  QueryHandler handler;
  std::uint32_t selector;  // columns only
};

// The 12 variables in OID order: hxBoardCount, then columns 1 to 11.
std::span<const MibVariable> MibVariables();

// One binding: the status of the variable that claims it, noSuchName when none does.
// A Get that none claims gets the value SNMP_EXCEPTION_NOSUCHINSTANCE when its name
// lies under one of the variables (a row the table does not have, hxBoardCount.0),
// SNMP_EXCEPTION_NOSUCHOBJECT otherwise.
AsnInteger32 DispatchBinding(BoardTable& table, BYTE request, SnmpVarBind& binding);

// Every binding in list order until the first error, whose status and 1-based index
// are reported; a GetNext that walks past the view is turned to kPastViewArcs with
// noError, so that the host goes on in the next subtree.
void AnswerQuery(BoardTable& table, BYTE request, SnmpVarBindList& bindings, AsnInteger32& errorStatus,
                 AsnInteger32& errorIndex);

}  // namespace hx::snmpagent
