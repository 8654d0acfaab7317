// The variable table and its query handlers and getters.
#include <cstring>

#include "mib_view.hpp"
#include "snmp_values.hpp"

namespace hx::snmpagent {

namespace {

// The arcs are relative to the view: Column(3, ...) is named view.2.1.3, and its cell for the
// board with index 0 is view.2.1.3.0.
constexpr MibVariable Column(UINT column, BYTE type, std::uint32_t selector) {
  return MibVariable{{2, 1, column}, 3, type, Access::ReadOnly, QueryHandler::Table, selector};
}

// Keep the entries in ascending OID order: DispatchBinding takes the first one that claims a
// binding, and GetNext relies on that being the nearest name above. The scalar counts only one of
// its arcs, so its name is view.1.
constexpr std::array<MibVariable, 12> kVariables = {
    MibVariable{{1, 0, 0}, 1, ASN_INTEGER, Access::ReadOnly, QueryHandler::Scalar, 0},  // hxBoardCount
    Column(1, ASN_INTEGER, kSelectIndex),                                               // hxBoardIndex
    Column(2, ASN_OCTETSTRING, kSelectName),                                            // hxDevName
    Column(3, ASN_INTEGER, kSelectFirstStatistic + 0),                                  // hxKeyOps
    Column(4, ASN_INTEGER, kSelectFirstStatistic + 1),                                  // hxKeyErrs
    Column(5, ASN_INTEGER, kSelectFirstStatistic + 2),                                  // hxBitsEncrypted
    Column(6, ASN_INTEGER, kSelectFirstStatistic + 3),                                  // hxBitsDecrypted
    Column(7, ASN_INTEGER, kSelectFirstStatistic + 4),                                  // hxBlocksEncrypted
    Column(8, ASN_INTEGER, kSelectFirstStatistic + 5),                                  // hxBlocksDecrypted
    Column(9, ASN_INTEGER, kSelectFirstStatistic + 6),                                  // hxCryptoErrs
    Column(10, ASN_INTEGER, kSelectFirstStatistic + 7),                                 // hxSelfTestErrs
    Column(11, ASN_INTEGER, kSelectFirstStatistic + 8),                                 // hxBoardStatus
};

bool Readable(Access access) { return access == Access::ReadOnly || access == Access::ReadWrite; }

// The full OID of a variable, and of one of its rows: view, relative arcs, row index.
class FullOid {
 public:
  explicit FullOid(const MibVariable& variable) {
    for (UINT arc : kViewArcs) Add(arc);
    for (UINT i = 0; i < variable.arcCount; ++i) Add(variable.arcs[i]);
  }
  FullOid(const MibVariable& variable, UINT row) : FullOid(variable) { Add(row); }
  std::span<const UINT> arcs() const { return {arcs_.data(), length_}; }

 private:
  void Add(UINT arc) { arcs_[length_++] = arc; }
  // Room for the view, three relative arcs and a row index. Add does not check the bound, so a
  // variable with more arcs needs a larger array.
  std::array<UINT, kViewArcs.size() + 4> arcs_{};
  std::size_t length_ = 0;
};

// Reading the count re-reads the board list, so this is also what brings new boards into the
// columns. Rebuild takes the table's non-recursive mutex, so this must not be called from inside
// WithLock.
AsnInteger32 CountGetter(const MibVariable& variable, BoardTable& table, AsnAny& value) {
  if (!Readable(variable.access)) return SNMP_ERRORSTATUS_NOSUCHNAME;
  return SetWordValue(value, variable.type, table.Rebuild());
}

// The rows' counters were refreshed for this binding before the row search.
AsnInteger32 ColumnGetter(const MibVariable& variable, const BoardTable::Locked& table, std::size_t rowIndex,
                          AsnAny& value) {
  if (!Readable(variable.access)) return SNMP_ERRORSTATUS_NOSUCHNAME;
  const BoardRow& row = table.rows()[rowIndex];
  const std::uint32_t selector = variable.selector;
  const bool isName = selector == kSelectName;
  std::uint32_t word = 0;
  if (selector == kSelectIndex) {
    word = row.index;
  } else if (selector >= kSelectFirstStatistic && selector < kSelectFirstStatistic + kStatisticsWords) {
    word = row.statistics[selector - kSelectFirstStatistic];
  } else if (!isName) {
    return SNMP_ERRORSTATUS_NOSUCHNAME;
  }
  switch (variable.type) {
    case ASN_INTEGER:
    case ASN_COUNTER32:
    case ASN_GAUGE32: return isName ? SNMP_ERRORSTATUS_GENERR : SetWordValue(value, variable.type, word);
    case ASN_OCTETSTRING:
    case ASN_IPADDRESS: {
      if (isName) {
        const std::size_t length = ::strnlen(row.name.data(), row.name.size());
        return SetBytesValue(value, variable.type, {reinterpret_cast<const BYTE*>(row.name.data()), length});
      }
      BYTE bytes[sizeof word];
      std::memcpy(bytes, &word, sizeof word);
      return SetBytesValue(value, variable.type, bytes);
    }
    default: return SNMP_ERRORSTATUS_GENERR;
  }
}

// Claims a Get of the scalar's own OID, or a GetNext from anything below it.
bool ScalarQuery(const MibVariable& variable, BoardTable& table, BYTE request, SnmpVarBind& binding,
                 AsnInteger32& status) {
  const FullOid full(variable);
  const int order = CompareOid(binding.name, full.arcs());
  if (order == 0 && request == SNMP_PDU_GET) {
    status = CountGetter(variable, table, binding.value);
    return true;
  }
  // Strictly below: a GetNext from the scalar's own name is left unclaimed here and goes on to the
  // first column.
  if (order < 0 && request == SNMP_PDU_GETNEXT) {
    // The binding is renamed before the value is read, since the answer to a GetNext carries the
    // name that was found.
    status = SetName(binding, full.arcs()) ? CountGetter(variable, table, binding.value) : SNMP_ERRORSTATUS_GENERR;
    return true;
  }
  return false;
}

// Claims a Get of one of the column's cells, or a GetNext from anything below one.
bool TableQuery(const MibVariable& variable, const BoardTable::Locked& locked, BYTE request, SnmpVarBind& binding,
                AsnInteger32& status) {
  const auto& rows = locked.rows();
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const FullOid full(variable, rows[k].index);
    const int order = CompareOid(binding.name, full.arcs());
    if (request == SNMP_PDU_GET ? order != 0 : order >= 0) continue;
    if (request == SNMP_PDU_GETNEXT && !SetName(binding, full.arcs())) {
      status = SNMP_ERRORSTATUS_GENERR;
    } else {
      status = ColumnGetter(variable, locked, k, binding.value);
    }
    return true;
  }
  return false;
}

// The columns in order, under the table lock, the rows' counters refreshed once for
// the binding before the row search (so that the search meets the rows of the
// library's list as it stands now).
bool TableColumnsQuery(BoardTable& table, BYTE request, SnmpVarBind& binding, AsnInteger32& status) {
  if (request != SNMP_PDU_GET && request != SNMP_PDU_GETNEXT) return false;
  return table.WithLock([&](const BoardTable::Locked& locked) {
    locked.RefreshStatistics();
    for (const MibVariable& variable : kVariables) {
      if (variable.handler == QueryHandler::Table && TableQuery(variable, locked, request, binding, status)) {
        return true;
      }
    }
    return false;
  });
}

// True when the name is a variable's OID or lies under it: an instance of that
// variable, whether or not the instance exists.
bool UnderAVariable(const AsnObjectIdentifier& name) {
  for (const MibVariable& variable : kVariables) {
    const FullOid full(variable);
    const AsnObjectIdentifier prefix = OidOver(full.arcs());
    if (name.idLength >= prefix.idLength && SnmpUtilOidNCmp(&name, &prefix, prefix.idLength) == 0) return true;
  }
  return false;
}

}  // namespace

std::span<const MibVariable> MibVariables() { return kVariables; }

AsnInteger32 DispatchBinding(BoardTable& table, BYTE request, SnmpVarBind& binding) {
  // The scalar comes first in the variable table, then the columns.
  AsnInteger32 status = SNMP_ERRORSTATUS_NOERROR;
  for (const MibVariable& variable : kVariables) {
    if (variable.handler == QueryHandler::Scalar && ScalarQuery(variable, table, request, binding, status)) {
      return status;
    }
  }
  if (TableColumnsQuery(table, request, binding, status)) return status;
  if (request == SNMP_PDU_GET) {
    SnmpUtilAsnAnyFree(&binding.value);
    binding.value.asnType = UnderAVariable(binding.name) ? SNMP_EXCEPTION_NOSUCHINSTANCE : SNMP_EXCEPTION_NOSUCHOBJECT;
  }
  return SNMP_ERRORSTATUS_NOSUCHNAME;
}

}  // namespace hx::snmpagent
