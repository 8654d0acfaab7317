/*
 * Plays the part of an SNMP host around libhxagent.so. Loading resolves four entry points; Init
 * then has to succeed before queries and traps, and it supplies the view and the event descriptor
 * that later calls use. Requests own their binding lists, which the agent changes in place, and
 * results are copied into vectors and strings so that tests compare plain values. The trap event
 * is counted separately from fetching traps, so a test can wait for events without draining the
 * queue.
 */
#include "loaded_hxagent.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace hx::snmpagent::testing {

namespace {

// Copies the arcs, so the result stays valid after the identifier is freed.
Arcs ToArcs(const AsnObjectIdentifier& oid) { return Arcs(oid.ids, oid.ids + oid.idLength); }

}  // namespace

// Base({2, 1, 3, 0}) gives 1.3.6.1.4.1.28807.4.1.2.1.3.0.
Arcs Base(std::initializer_list<UINT> tail) {
  Arcs arcs = {1, 3, 6, 1, 4, 1, 28807, 4, 1};
  arcs.insert(arcs.end(), tail);
  return arcs;
}

// The last arc is one above the view's, so this name sorts after every name under the view.
Arcs PastView() { return {1, 3, 6, 1, 4, 1, 28807, 4, 2}; }

std::string Describe(const AsnAny& value) {
  switch (value.asnType) {
    case ASN_INTEGER: return "INTEGER " + std::to_string(value.asnValue.number);
    case ASN_OCTETSTRING:
      // The length decides where the text ends; no terminating zero is relied on.
      return "OCTET STRING \"" +
             std::string(reinterpret_cast<const char*>(value.asnValue.string.stream), value.asnValue.string.length) +
             "\"";
    case ASN_NULL: return "NULL";
    case SNMP_EXCEPTION_NOSUCHOBJECT: return "noSuchObject";
    case SNMP_EXCEPTION_NOSUCHINSTANCE: return "noSuchInstance";
    // An unexpected type shows its number, so a failed comparison tells what came back.
    default: return "type " + std::to_string(value.asnType);
  }
}

Request::Request(const std::vector<Arcs>& names) {
  // Allocated with the SNMP utility functions because the destructor releases the list through
  // them.
  list_.list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(static_cast<UINT>(names.size() * sizeof(SnmpVarBind))));
  for (const Arcs& name : names) {
    SnmpVarBind& binding = list_.list[list_.len++];
    const AsnObjectIdentifier view{static_cast<UINT>(name.size()), const_cast<UINT*>(name.data())};
    // The identifier above only borrows the vector's arcs; this call gives the binding its own
    // copy, which the agent may replace.
    SnmpUtilOidCpy(&binding.name, &view);
    binding.value.asnType = ASN_NULL;
  }
}

Request::~Request() { SnmpUtilVarBindListFree(&list_); }

Arcs Request::Name(std::size_t i) const { return ToArcs(list_.list[i].name); }

// Overwrites the type and number without freeing an earlier value, so use it on a binding that
// holds no string.
void Request::SetInteger(std::size_t i, AsnInteger32 value) {
  list_.list[i].value.asnType = ASN_INTEGER;
  list_.list[i].value.asnValue.number = value;
}

LoadedHxagent::LoadedHxagent() {
  std::string error;
  library_ = platform::SuiteLibrary::Load("libhxagent.so", &error);
  if (!library_) throw std::runtime_error("libhxagent.so does not load: " + error);
  init_ = library_->Function<SnmpExtensionInitFn>("SnmpExtensionInit");
  query_ = library_->Function<SnmpExtensionQueryFn>("SnmpExtensionQuery");
  trap_ = library_->Function<SnmpExtensionTrapFn>("SnmpExtensionTrap");
  close_ = library_->Function<SnmpExtensionCloseFn>("SnmpExtensionClose");
  // All four are checked here, so the other methods can call them without testing for null.
  if (!init_ || !query_ || !trap_ || !close_) throw std::runtime_error("libhxagent.so lacks an entry point");
}

// Close runs before the members are destroyed, while the library that holds its code is still
// loaded.
LoadedHxagent::~LoadedHxagent() { Close(); }

bool LoadedHxagent::Init() {
  AsnObjectIdentifier view{};
  HANDLE event = -1;
  initialised_ = init_(0, &event, &view) == TRUE;
  // The descriptor and the view are taken over only on success; after a failure the earlier ones
  // stay.
  if (initialised_) {
    trapEvent_ = event;
    view_ = ToArcs(view);
  }
  return initialised_;
}

void LoadedHxagent::Close() {
  // Makes a second call harmless, so a test may close by hand and leave the rest to the
  // destructor.
  if (!initialised_) return;
  initialised_ = false;
  close_();
}

Answer LoadedHxagent::Query(BYTE requestType, Request& request) {
  // Starts from values that match no expected answer, so an agent that fills in nothing is
  // noticed.
  Answer answer{-1, -1};
  EXPECT_EQ(query_(requestType, &request.list(), &answer.status, &answer.index), TRUE);
  return answer;
}

LoadedHxagent::Single LoadedHxagent::Query(BYTE requestType, const Arcs& name) {
  Request request({name});
  const Answer answer = Query(requestType, request);
  return {answer, request.Name(0), request.Value(0)};
}

std::vector<std::pair<Arcs, std::string>> LoadedHxagent::Walk(const Arcs& from) {
  std::vector<std::pair<Arcs, std::string>> seen;
  Arcs name = from;
  // The bound ends the walk even if the agent keeps returning names without reaching the end of
  // the view.
  for (int guard = 0; guard < 1000; ++guard) {
    const Single next = Query(SNMP_PDU_GETNEXT, name);
    EXPECT_EQ(next.answer, (Answer{SNMP_ERRORSTATUS_NOERROR, 0}));
    if (next.name == PastView() || next.answer.status != SNMP_ERRORSTATUS_NOERROR) break;
    // Vectors compare arc by arc, with a prefix first, which is also the order of OIDs.
    EXPECT_GT(next.name, name) << "a walk must move forward";
    seen.emplace_back(next.name, next.value);
    name = next.name;
  }
  return seen;
}

std::optional<Trap> LoadedHxagent::NextTrap() {
  AsnObjectIdentifier enterprise{};
  AsnInteger32 genericTrap = 0, specificTrap = 0;
  AsnTimeticks stamp = 0;
  SnmpVarBindList bindings{};
  if (trap_(&enterprise, &genericTrap, &specificTrap, &stamp, &bindings) != TRUE) return std::nullopt;
  // Everything is copied out first, because the two calls below free what the agent handed over.
  Trap trap{ToArcs(enterprise), genericTrap, specificTrap, {}};
  for (UINT i = 0; i < bindings.len; ++i) {
    trap.bindings.emplace_back(ToArcs(bindings.list[i].name), Describe(bindings.list[i].value));
  }
  SnmpUtilOidFree(&enterprise);
  SnmpUtilVarBindListFree(&bindings);
  return trap;
}

// The count covers the life of this object: after waiting for 1, waiting for one more event means
// asking for 2.
void LoadedHxagent::AwaitTrapEvents(std::uint64_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (trapEventsSeen_ < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ADD_FAILURE() << "the trap event was set " << trapEventsSeen_ << " times, expected " << count;
      return;
    }
    pollfd fd{trapEvent_, POLLIN, 0};
    // A timeout or an interrupted wait goes back to the loop, where the deadline decides.
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    std::uint64_t sets = 0;
    // One read takes the sum of all sets since the last, so 25 events may arrive in a single read
    // or in several.
    if (::read(trapEvent_, &sets, sizeof sets) == sizeof sets) trapEventsSeen_ += sets;
  }
}

}  // namespace hx::snmpagent::testing
