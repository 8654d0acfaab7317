/*
 * Loads an SNMP extension library and translates between its C structures and the Oid, Value,
 * Binding and Trap types used by the bridge. Load resolves the entry points, Init starts the
 * agent, and Close ends it at most once per successful Init, in the destructor at the latest.
 * Query gives the agent a list to edit in place and reads the answers back from that same list,
 * while NextTrap fetches one trap per call. Results are copied out, so nothing returned points
 * into the agent's memory.
 */
#include "extension_host.hpp"

#include <chrono>
#include <cstring>
#include <new>

#include "hx/snmpagent/snmp.h"

namespace hx::agentx {

// Load accepts a library only when all four are found, so the calls below need no null checks.
struct ExtensionHost::EntryPoints {
  SnmpExtensionInitFn* init = nullptr;
  SnmpExtensionQueryFn* query = nullptr;
  SnmpExtensionTrapFn* trap = nullptr;
  SnmpExtensionCloseFn* close = nullptr;
};

namespace {

// ToValue passes these two tags through unchanged, so the bridge's comparison with
// kTagNoSuchInstance relies on equal numbers.
static_assert(kTagNoSuchObject == SNMP_EXCEPTION_NOSUCHOBJECT && kTagNoSuchInstance == SNMP_EXCEPTION_NOSUCHINSTANCE);

Oid ToOid(const AsnObjectIdentifier& oid) {
  if (oid.ids == nullptr) return {};
  return Oid(oid.ids, oid.ids + oid.idLength);
}

// An OID in memory from SnmpUtilMemAlloc, as the agent may free or replace it.
AsnObjectIdentifier FromOid(const Oid& oid) {
  // Borrows the arcs of oid just as the source of the copy; the const_cast only satisfies the
  // struct's field type.
  const AsnObjectIdentifier view{static_cast<UINT>(oid.size()), const_cast<UINT*>(oid.data())};
  AsnObjectIdentifier copy{};
  if (SnmpUtilOidCpy(&copy, &view) != SNMPAPI_NOERROR) throw std::bad_alloc();
  return copy;
}

// Counter-like types are read as unsigned: a Counter32 of 4294967295 keeps that value, where the
// signed field would give -1.
Value ToValue(const AsnAny& any) {
  Value value;
  value.type = any.asnType;
  switch (any.asnType) {
    case ASN_INTEGER: value.number = any.asnValue.number; break;
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIMETICKS:
    case ASN_UNSIGNED32: value.number = any.asnValue.unsigned32; break;
    case ASN_OCTETSTRING:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
      // A null stream yields empty bytes whatever its length says.
      if (any.asnValue.string.stream != nullptr) {
        value.bytes.assign(reinterpret_cast<const char*>(any.asnValue.string.stream), any.asnValue.string.length);
      }
      break;
    case ASN_OBJECTIDENTIFIER: value.oid = ToOid(any.asnValue.object); break;
    case SNMP_EXCEPTION_NOSUCHOBJECT:
    case SNMP_EXCEPTION_NOSUCHINSTANCE: break;
    // The payload of an unknown type is not read, so its tag is dropped too.
    default: value.type = kTagNull; break;
  }
  return value;
}

// The result owns its string or OID memory, which the caller must free; OwnedList does so through
// its list.
AsnAny FromValue(const Value& value) {
  AsnAny any{};
  any.asnType = value.type;
  switch (value.type) {
    case kTagInteger: any.asnValue.number = static_cast<AsnInteger32>(value.number); break;
    case kTagCounter32:
    case kTagGauge32:
    case kTagTimeTicks:
    case kTagUnsigned32: any.asnValue.unsigned32 = static_cast<AsnUnsigned32>(value.number); break;
    case kTagOctetString:
    case kTagIpAddress:
    case kTagOpaque: {
      auto* stream = static_cast<BYTE*>(SnmpUtilMemAlloc(static_cast<UINT>(value.bytes.size())));
      if (stream == nullptr) throw std::bad_alloc();
      // An octet string is counted, not terminated.
      std::memcpy(stream, value.bytes.data(), value.bytes.size());  // NOLINT(bugprone-not-null-terminated-result)
      any.asnValue.string = AsnOctetString{stream, static_cast<UINT>(value.bytes.size()), TRUE};
      break;
    }
    case kTagObjectId: any.asnValue.object = FromOid(value.oid); break;
    default: any.asnType = ASN_NULL; break;
  }
  return any;
}

std::vector<Binding> ToBindings(const SnmpVarBindList& list) {
  std::vector<Binding> bindings;
  for (UINT i = 0; list.list != nullptr && i < list.len; ++i) {
    bindings.push_back({ToOid(list.list[i].name), ToValue(list.list[i].value)});
  }
  return bindings;
}

// A binding list the agent may work on in place; freed with the SnmpUtil functions.
class OwnedList {
 public:
  OwnedList() = default;
  explicit OwnedList(const std::vector<Binding>& bindings) {
    if (bindings.empty()) return;
    list_.list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(static_cast<UINT>(bindings.size() * sizeof(SnmpVarBind))));
    if (list_.list == nullptr) throw std::bad_alloc();
    // The destructor does not run when a constructor throws, so the part built so far is freed
    // here.
    try {
      for (const Binding& binding : bindings) {
        // The entry is counted before it is filled, and its value starts as null, so cleanup never
        // follows an unset value. If FromValue throws for the third of five bindings, len is 3 and
        // the last two entries are left alone.
        SnmpVarBind& target = list_.list[list_.len++];
        target.value.asnType = ASN_NULL;
        target.name = FromOid(binding.name);
        target.value = FromValue(binding.value);
      }
    } catch (...) {
      SnmpUtilVarBindListFree(&list_);
      throw;
    }
  }
  ~OwnedList() { SnmpUtilVarBindListFree(&list_); }
  OwnedList(const OwnedList&) = delete;
  OwnedList& operator=(const OwnedList&) = delete;
  SnmpVarBindList& list() { return list_; }

 private:
  SnmpVarBindList list_{nullptr, 0};
};

// Hundredths of a second on a clock that never steps back: 12345 ms gives 1234.
DWORD UptimeReference() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count() / 10);
}

}  // namespace

std::unique_ptr<ExtensionHost> ExtensionHost::Load(std::string_view bareName, std::string* error) {
  auto library = platform::SuiteLibrary::Load(bareName, error);
  if (!library) return nullptr;
  auto entries = std::make_unique<EntryPoints>();
  entries->init = library->Function<SnmpExtensionInitFn>("SnmpExtensionInit");
  entries->query = library->Function<SnmpExtensionQueryFn>("SnmpExtensionQuery");
  entries->trap = library->Function<SnmpExtensionTrapFn>("SnmpExtensionTrap");
  entries->close = library->Function<SnmpExtensionCloseFn>("SnmpExtensionClose");
  if (!entries->init || !entries->query || !entries->trap || !entries->close) {
    if (error) *error = library->path() + " lacks an SnmpExtension entry point";
    return nullptr;
  }
  return std::unique_ptr<ExtensionHost>(new ExtensionHost(std::move(*library), std::move(entries)));
}

ExtensionHost::ExtensionHost(platform::SuiteLibrary library, std::unique_ptr<EntryPoints> entries)
    : library_(std::move(library)), entries_(std::move(entries)) {}

// Runs before the members are destroyed, so library_ is still there for the agent's close call.
ExtensionHost::~ExtensionHost() { Close(); }

// Repeated calls succeed without starting the agent again. After a failure initialised_ stays
// false, so Close will not call the agent.
bool ExtensionHost::Init() {
  if (initialised_) return true;
  HANDLE trapEvent = -1;
  AsnObjectIdentifier view{};
  if (!entries_->init(UptimeReference(), &trapEvent, &view)) return false;
  initialised_ = true;
  view_ = ToOid(view);  // the arcs stay the agent's
  trapEvent_ = trapEvent;
  return true;
}

void ExtensionHost::Close() {
  if (!initialised_) return;
  initialised_ = false;
  // Anything that still needs the descriptor, such as unregistering it, must come before Close.
  trapEvent_ = -1;
  entries_->close();
}

QueryResult ExtensionHost::Query(std::uint8_t requestType, const std::vector<Binding>& bindings) {
  QueryResult result;
  try {
    OwnedList list(bindings);
    // Preset to failure, so an agent that reports success without writing a status still counts as
    // an error.
    AsnInteger32 status = kGenErr;
    AsnInteger32 index = bindings.empty() ? 0 : 1;
    if (!entries_->query(requestType, &list.list(), &status, &index)) return result;
    result.errorStatus = status;
    result.errorIndex = index;
    result.bindings = ToBindings(list.list());
  } catch (const std::bad_alloc&) {
    // Copying the answers can also run out of memory, after the status was stored; the reset keeps
    // a success status from standing without its bindings.
    result = QueryResult{};
  }
  return result;
}

std::optional<Trap> ExtensionHost::NextTrap() {
  // Freed here whatever happens; the agent handed them over.
  struct Outputs {
    AsnObjectIdentifier enterprise{};
    OwnedList bindings;
    ~Outputs() { SnmpUtilOidFree(&enterprise); }
  } out;
  AsnInteger32 genericTrap = 0;
  AsnInteger32 specificTrap = 0;
  AsnTimeticks timeStamp = 0;
  // initialised_ is tested first, so the agent is not asked before Init or after Close.
  if (!initialised_ ||
      !entries_->trap(&out.enterprise, &genericTrap, &specificTrap, &timeStamp, &out.bindings.list())) {
    return std::nullopt;
  }
  // The Trap is built from copies before out is destroyed and frees the agent's memory.
  return Trap{ToOid(out.enterprise), genericTrap, specificTrap, timeStamp, ToBindings(out.bindings.list())};
}

}  // namespace hx::agentx
