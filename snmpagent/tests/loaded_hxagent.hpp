#pragma once
// libhxagent.so loaded the way a host loads it, with what a host does around its
// four entry points: binding lists built from OIDs, values read back, the trap event
// waited for.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "hx/platform/library.hpp"
#include "hx/snmpagent/snmp.h"

namespace hx::snmpagent::testing {

using Arcs = std::vector<UINT>;

// 1.3.6.1.4.1.28807.4.1 followed by tail.
Arcs Base(std::initializer_list<UINT> tail = {});
// 1.3.6.1.4.1.28807.4.2: where a GetNext that left the view points.
Arcs PastView();

// "INTEGER 2", "OCTET STRING \"HX600 in bus 2 dev 11\"", "NULL"...
std::string Describe(const AsnAny& value);

// A binding list as the host hands it over (names copied, values NULL unless set).
class Request {
 public:
  explicit Request(const std::vector<Arcs>& names);
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  SnmpVarBindList& list() { return list_; }
  Arcs Name(std::size_t i) const;
  std::string Value(std::size_t i) const { return Describe(list_.list[i].value); }
  void SetInteger(std::size_t i, AsnInteger32 value);

 private:
  SnmpVarBindList list_{};
};

struct Answer {
  AsnInteger32 status;
  AsnInteger32 index;
  bool operator==(const Answer&) const = default;
};

struct Trap {
  Arcs enterprise;
  AsnInteger32 genericTrap;
  AsnInteger32 specificTrap;
  std::vector<std::pair<Arcs, std::string>> bindings;
};

class LoadedHxagent {
 public:
  LoadedHxagent();   // throws when the library or an entry point is missing
  ~LoadedHxagent();  // closes when initialised, then unloads

  bool Init();
  void Close();
  HANDLE trapEvent() const { return trapEvent_; }
  const Arcs& view() const { return view_; }

  Answer Query(BYTE requestType, Request& request);
  // One binding: its answer, name and value.
  struct Single {
    Answer answer;
    Arcs name;
    std::string value;
  };
  Single Query(BYTE requestType, const Arcs& name);
  // GetNext from `from` until a name leaves the view: every (name, value) met.
  std::vector<std::pair<Arcs, std::string>> Walk(const Arcs& from);

  std::optional<Trap> NextTrap();
  // Waits (with a generous deadline, failing the test past it) until the trap event
  // has been set `count` times in all, reading it as the host does.
  void AwaitTrapEvents(std::uint64_t count);

 private:
  std::optional<platform::SuiteLibrary> library_;
  SnmpExtensionInitFn* init_ = nullptr;
  SnmpExtensionQueryFn* query_ = nullptr;
  SnmpExtensionTrapFn* trap_ = nullptr;
  SnmpExtensionCloseFn* close_ = nullptr;
  bool initialised_ = false;
  HANDLE trapEvent_ = -1;
  Arcs view_;
  std::uint64_t trapEventsSeen_ = 0;
};

}  // namespace hx::snmpagent::testing
