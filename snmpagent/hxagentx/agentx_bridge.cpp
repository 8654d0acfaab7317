#include "agentx_bridge.hpp"

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>
// clang-format on

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "master_probe.hpp"

namespace hx::agentx {

namespace {

constexpr const char* kAppName = "hxagentx";

// The AgentX timeout the sub-agent opens its session and registers its view with,
// in seconds: the master may give up on a request after this long (Net-SNMP's
// snmpd does after its own agentXTimeout, 1 s by default, and then drops the
// sub-agent's session and its registration). The extension agent answers well
// within it: it waits for the driver at most a fraction of a second
// (snmpagent/src/board_table.hpp), and answers without the driver after that.
constexpr int kAgentxTimeoutSeconds = 1;
constexpr long kMicrosecondsPerSecond = 1'000'000;

const oid kSysUpTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const oid kSnmpTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
const oid kSnmpTraps[] = {1, 3, 6, 1, 6, 3, 1, 1, 5};  // generic traps: .1 coldStart to .6 egpNeighborLoss

Oid NameOf(const netsnmp_variable_list& var) { return Oid(var.name, var.name + var.name_length); }

std::vector<oid> ToNetsnmp(const Oid& name) { return std::vector<oid>(name.begin(), name.end()); }

Value ValueOf(const netsnmp_variable_list& var) {
  Value value;
  value.type = var.type;
  switch (var.type) {
    case ASN_INTEGER: value.number = *var.val.integer; break;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER: value.number = static_cast<std::uint32_t>(*var.val.integer); break;
    case ASN_OCTET_STR:
    case ASN_IPADDRESS:
    case ASN_OPAQUE: value.bytes.assign(reinterpret_cast<const char*>(var.val.string), var.val_len); break;
    case ASN_OBJECT_ID: value.oid.assign(var.val.objid, var.val.objid + var.val_len / sizeof(oid)); break;
    default: value.type = kTagNull; break;
  }
  return value;
}

// Sets var's value; false for a type Net-SNMP cannot carry.
bool SetValue(netsnmp_variable_list* var, const Value& value) {
  switch (value.type) {
    case kTagInteger: {
      const long number = static_cast<long>(value.number);
      return snmp_set_var_typed_value(var, ASN_INTEGER, &number, sizeof number) == 0;
    }
    case kTagCounter32:
    case kTagGauge32:
    case kTagTimeTicks:
    case kTagUnsigned32: {
      const u_long number = static_cast<u_long>(value.number & 0xFFFFFFFFu);
      return snmp_set_var_typed_value(var, value.type, &number, sizeof number) == 0;
    }
    case kTagOctetString:
    case kTagIpAddress:
    case kTagOpaque: return snmp_set_var_typed_value(var, value.type, value.bytes.data(), value.bytes.size()) == 0;
    case kTagObjectId: {
      const std::vector<oid> arcs = ToNetsnmp(value.oid);
      return snmp_set_var_typed_value(var, ASN_OBJECT_ID, arcs.data(), arcs.size() * sizeof(oid)) == 0;
    }
    case kTagNull: return snmp_set_var_typed_value(var, ASN_NULL, nullptr, 0) == 0;
    default: return false;
  }
}

// An SNMPv1 error status from the extension other than noSuchName, as the master
// should answer it.
int ErrorFor(std::int32_t status) {
  switch (status) {
    case SNMP_ERR_TOOBIG: return SNMP_ERR_TOOBIG;
    case SNMP_ERR_BADVALUE: return SNMP_ERR_WRONGVALUE;
    case SNMP_ERR_READONLY: return SNMP_ERR_NOTWRITABLE;
    default: return SNMP_ERR_GENERR;
  }
}

// What Net-SNMP's sub-agent logs when the master answers a registration with an
// error; the log is the only place it tells.
constexpr std::string_view kRegistrationFailed = "registering pdu failed: ";
constexpr long kAgentxDuplicateRegistration = 263;  // RFC 2741

std::string RefusalText(const Oid& view, long agentxError) {
  const std::string text = "snmpd refused to register " + Dotted(view);
  if (agentxError == kAgentxDuplicateRegistration) {
    return text + ": another sub-agent serves it (AgentX duplicateRegistration)";
  }
  return text + " (AgentX error " + std::to_string(agentxError) + ")";
}

}  // namespace

struct AgentxBridge::Callbacks {
  static ExtensionHost& Host(netsnmp_mib_handler* handler) {
    return static_cast<AgentxBridge*>(handler->myvoid)->host_;
  }

  // Asks the extension for exactly the request's name; on noError the request holds
  // its value. The status otherwise, and for noSuchName the exception that answers
  // it: noSuchInstance when the extension says that the name lies under one of its
  // objects, noSuchObject otherwise.
  static std::int32_t TryGet(ExtensionHost& host, netsnmp_request_info* request, int* missing = nullptr) {
    const QueryResult result = host.Query(kRequestGet, {{NameOf(*request->requestvb), {}}});
    if (result.errorStatus != kNoError) {
      const bool instance = result.bindings.size() == 1 && result.bindings[0].value.type == kTagNoSuchInstance;
      if (missing != nullptr) *missing = instance ? SNMP_NOSUCHINSTANCE : SNMP_NOSUCHOBJECT;
      return result.errorStatus;
    }
    if (result.bindings.size() != 1 || !SetValue(request->requestvb, result.bindings[0].value)) return kGenErr;
    return kNoError;
  }

  // A Get: the extension's value, or an exception (noSuchObject, noSuchInstance) or error.
  static void Get(ExtensionHost& host, netsnmp_agent_request_info* info, netsnmp_request_info* request) {
    int missing = SNMP_NOSUCHOBJECT;
    const std::int32_t status = TryGet(host, request, &missing);
    if (status == kNoSuchName) {
      netsnmp_set_request_error(info, request, missing);
    } else if (status != kNoError) {
      netsnmp_set_request_error(info, request, ErrorFor(status));
    }
  }

  // A GetNext (GetBulk arrives as a series of them): the extension's next name and
  // value when it lies in this registration, else nothing, so that the agent goes on
  // in the next subtree.
  static void GetNext(ExtensionHost& host, const Oid& view, netsnmp_agent_request_info* info,
                      netsnmp_request_info* request) {
    // The agent may have moved the name to the start of the registration, which then
    // counts itself.
    if (request->inclusive && TryGet(host, request) == kNoError) return;
    const Oid name = NameOf(*request->requestvb);
    const QueryResult result = host.Query(kRequestGetNext, {{name, {}}});
    if (result.errorStatus == kNoSuchName) return;  // past the view
    if (result.errorStatus != kNoError || result.bindings.size() != 1) {
      netsnmp_set_request_error(info, request, SNMP_ERR_GENERR);
      return;
    }
    const Binding& next = result.bindings[0];
    if (!InSubtree(next.name, view) || next.name <= name) return;  // left the view
    const std::vector<oid> arcs = ToNetsnmp(next.name);
    if (snmp_set_var_objid(request->requestvb, arcs.data(), arcs.size()) != 0 ||
        !SetValue(request->requestvb, next.value)) {
      netsnmp_set_request_error(info, request, SNMP_ERR_GENERR);
    }
  }

  // A Set, in its first phase: the extension takes it or refuses it there. Its one
  // answer for a name it does not take, noSuchName, becomes notWritable for a name
  // that has a value and noCreation for one that has none (and can have none: the
  // extension creates nothing).
  static void Set(ExtensionHost& host, netsnmp_agent_request_info* info, netsnmp_request_info* request) {
    const Oid name = NameOf(*request->requestvb);
    const QueryResult result = host.Query(kRequestSet, {{name, ValueOf(*request->requestvb)}});
    if (result.errorStatus == kNoError) return;
    int error = ErrorFor(result.errorStatus);
    if (result.errorStatus == kNoSuchName) {
      const bool exists = host.Query(kRequestGet, {{name, {}}}).errorStatus == kNoError;
      error = exists ? SNMP_ERR_NOTWRITABLE : SNMP_ERR_NOCREATION;
    }
    netsnmp_set_request_error(info, request, error);
  }

  static int Handle(netsnmp_mib_handler* handler, netsnmp_handler_registration* registration,
                    netsnmp_agent_request_info* info, netsnmp_request_info* requests) {
    ExtensionHost& host = Host(handler);
    const Oid view(registration->rootoid, registration->rootoid + registration->rootoid_len);
    for (netsnmp_request_info* request = requests; request != nullptr; request = request->next) {
      if (request->processed) continue;
      switch (info->mode) {
        case MODE_GET: Get(host, info, request); break;
        case MODE_GETNEXT: GetNext(host, view, info, request); break;
        case MODE_SET_RESERVE1: Set(host, info, request); break;
        default: break;  // the later phases of a Set have nothing left to do
      }
    }
    return SNMP_ERR_NOERROR;
  }

  // The traps are taken after the agent library has handled everything else that
  // this round brought: a master that went away meanwhile is known to be away then.
  static void TrapEventReady(int fd, void* bridge) {
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    static_cast<AgentxBridge*>(bridge)->trapsReady_ = true;
  }

  // A session with the master opened (at the start, or again after the master was
  // away) or ended.
  static int MasterConnected(int, int, void*, void* bridge) {
    static_cast<AgentxBridge*>(bridge)->connected_ = true;
    return SNMPERR_SUCCESS;
  }
  static int MasterLost(int, int, void*, void* bridge) {
    static_cast<AgentxBridge*>(bridge)->connected_ = false;
    return SNMPERR_SUCCESS;
  }

  // Every message the library logs at LOG_ERR or above: a registration the master
  // refused is told there.
  static int Logged(int, int, void* message, void* bridge) {
    const auto* logged = static_cast<const snmp_log_message*>(message);
    if (logged == nullptr || logged->msg == nullptr) return SNMPERR_SUCCESS;
    const std::string_view text(logged->msg);
    const std::size_t at = text.find(kRegistrationFailed);
    if (at != std::string_view::npos) {
      auto* self = static_cast<AgentxBridge*>(bridge);
      const long error = std::strtol(logged->msg + at + kRegistrationFailed.size(), nullptr, 10);
      self->refusal_ = RefusalText(self->host_.view(), error);
    }
    return SNMPERR_SUCCESS;
  }

  static void StopRequested(int fd, void* bridge) {
    char byte;
    while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    static_cast<AgentxBridge*>(bridge)->stop_ = true;
  }
};

namespace {

// The library callbacks the bridge registers, with itself as their argument.
struct LibraryCallback {
  int major;
  int minor;
  SNMPCallback* function;
};
const LibraryCallback kCallbacks[] = {
    {SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, &AgentxBridge::Callbacks::Logged},
    {SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_START, &AgentxBridge::Callbacks::MasterConnected},
    {SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_STOP, &AgentxBridge::Callbacks::MasterLost},
};

}  // namespace

AgentxBridge::AgentxBridge(ExtensionHost& host, const AgentxSettings& settings) : host_(host) {
  if (settings.logToStderr) {
    snmp_enable_stderrlog();
  } else {
    snmp_enable_syslog_ident(kAppName, LOG_DAEMON);
  }
  // The sub-agent names no object: loading MIB modules would only cost start-up time
  // and, where modules are missing, a page of warnings.
  ::setenv("MIBS", "", 1);  // NOLINT(concurrency-mt-unsafe): before the sub-agent starts a thread
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
  // The library's own warning names no reason; the bridge says why below.
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_NO_CONNECTION_WARNINGS, 1);
  if (!settings.socket.empty()) {
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, settings.socket.c_str());
  }
  // The sub-agent keeps no state of its own between runs.
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
  if (init_agent(kAppName) != 0) throw std::runtime_error("Net-SNMP's agent library does not start");
  // After init_agent, which sets its own defaults.
  netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL, settings.pingInterval);
  netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_TIMEOUT,
                     static_cast<int>(kAgentxTimeoutSeconds * kMicrosecondsPerSecond));
  for (const LibraryCallback& callback : kCallbacks) {
    snmp_register_callback(callback.major, callback.minor, callback.function, this);
  }
  netsnmp_register_loghandler(NETSNMP_LOGHANDLER_CALLBACK, LOG_ERR);

  const std::vector<oid> view = ToNetsnmp(host_.view());
  netsnmp_handler_registration* registration =
      netsnmp_create_handler_registration("hxagent", &Callbacks::Handle, view.data(), view.size(), HANDLER_CAN_RWRITE);
  if (registration == nullptr) {
    ShutDown();
    throw std::runtime_error("cannot register the extension's view");
  }
  registration->handler->myvoid = this;
  registration->timeout = kAgentxTimeoutSeconds;
  if (netsnmp_register_handler(registration) != MIB_REGISTERED_OK) {
    ShutDown();
    throw std::runtime_error("cannot register the extension's view");
  }
  init_snmp(kAppName);  // connects to the master, which learns the registration
  if (!refusal_.empty()) {
    ShutDown();
    throw std::runtime_error(refusal_);
  }
  if (host_.trapEvent() >= 0) register_readfd(host_.trapEvent(), &Callbacks::TrapEventReady, this);
  if (!connected_) {
    const std::string address = settings.socket.empty() ? NETSNMP_AGENTX_SOCKET : settings.socket;
    const std::string reason = MasterUnreachableReason(address);
    const std::string because = reason.empty() ? std::string() : " (" + reason + ")";
    snmp_log(LOG_WARNING, "hxagentx: snmpd does not answer at its AgentX socket %s%s; trying again every %d s\n",
             address.c_str(), because.c_str(), settings.pingInterval);
  }
  snmp_log(LOG_INFO, "hxagentx: serving %s\n", Dotted(host_.view()).c_str());
}

AgentxBridge::~AgentxBridge() {
  if (host_.trapEvent() >= 0) unregister_readfd(host_.trapEvent());
  // No unregistration of the view: the master matches one by its subtree, not by
  // the session that registered it, so that a sub-agent whose registration was
  // refused would end another one's. Closing the session ends exactly this one's.
  ShutDown();
}

void AgentxBridge::ShutDown() {
  // The library frees the arguments of the callbacks it still has at its shutdown.
  for (const LibraryCallback& callback : kCallbacks) {
    snmp_unregister_callback(callback.major, callback.minor, callback.function, this, 1);
  }
  snmp_shutdown(kAppName);
}

bool AgentxBridge::Serve(int stopFd) {
  register_readfd(stopFd, &Callbacks::StopRequested, this);
  while (!stop_ && refusal_.empty()) {
    agent_check_and_process(1);
    ForwardTraps();
  }
  unregister_readfd(stopFd);
  if (refusal_.empty()) return true;
  snmp_log(LOG_ERR, "hxagentx: %s\n", refusal_.c_str());
  return false;
}

void AgentxBridge::ForwardTraps() {
  if (trapsReady_) {
    trapsReady_ = false;
    while (std::optional<Trap> trap = host_.NextTrap()) {
      if (!connected_ && backlog_.empty()) {
        snmp_log(LOG_WARNING, "hxagentx: snmpd is away: traps wait for snmpd, at most %zu\n", backlog_.capacity());
      }
      trapsWaited_ = trapsWaited_ || !connected_;
      if (backlog_.Push(std::move(*trap)) && !dropLogged_) {
        snmp_log(LOG_WARNING, "hxagentx: %zu traps wait for snmpd: the oldest is dropped for each new one\n",
                 backlog_.capacity());
        dropLogged_ = true;
      }
    }
  }
  if (!connected_ || backlog_.empty()) return;
  if (trapsWaited_) {
    const std::uint64_t dropped = backlog_.TakeDropped();
    snmp_log(LOG_INFO, "hxagentx: snmpd is back: sending the %zu traps that waited (%llu older ones dropped)\n",
             backlog_.size(), static_cast<unsigned long long>(dropped));
    trapsWaited_ = false;
    dropLogged_ = false;
  }
  while (std::optional<Trap> trap = backlog_.Pop()) Send(*trap);
}

void AgentxBridge::Send(const Trap& trap) {
  // The notification an SNMPv1 trap turns into (RFC 3584): sysUpTime.0 (the
  // trap's time stamp), snmpTrapOID.0 (enterprise.0.specific, or the generic
  // trap), then the trap's own bindings. The master turns it back into the same
  // SNMPv1 trap for v1 receivers.
  netsnmp_variable_list* vars = nullptr;
  const u_long ticks = trap.timeStamp;
  snmp_varlist_add_variable(&vars, kSysUpTime, OID_LENGTH(kSysUpTime), ASN_TIMETICKS, &ticks, sizeof ticks);
  std::vector<oid> trapOid;
  if (trap.genericTrap == SNMP_TRAP_ENTERPRISESPECIFIC) {
    trapOid = ToNetsnmp(trap.enterprise);
    trapOid.push_back(0);
    trapOid.push_back(static_cast<oid>(trap.specificTrap));
  } else {
    trapOid.assign(std::begin(kSnmpTraps), std::end(kSnmpTraps));
    trapOid.push_back(static_cast<oid>(trap.genericTrap) + 1);
  }
  snmp_varlist_add_variable(&vars, kSnmpTrapOid, OID_LENGTH(kSnmpTrapOid), ASN_OBJECT_ID, trapOid.data(),
                            trapOid.size() * sizeof(oid));
  for (const Binding& binding : trap.bindings) {
    const std::vector<oid> name = ToNetsnmp(binding.name);
    netsnmp_variable_list* var = snmp_varlist_add_variable(&vars, name.data(), name.size(), ASN_NULL, nullptr, 0);
    if (var != nullptr) SetValue(var, binding.value);
  }
  send_v2trap(vars);
  snmp_free_varbind(vars);
}

}  // namespace hx::agentx
