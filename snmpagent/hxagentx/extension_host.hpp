#pragma once
// An SNMP extension agent loaded the way the Windows SNMP service loads one: its four
// entry points bound by name, Init once, Query per request, Trap until there is no
// more, Close at the end.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host_types.hpp"
#include "hx/platform/library.hpp"

namespace hx::agentx {

class ExtensionHost {
 public:
  // Loads the agent by bare file name from the suite's library folder. Null, with
  // *error set, when it does not load or lacks an entry point.
  static std::unique_ptr<ExtensionHost> Load(std::string_view bareName, std::string* error);
  ~ExtensionHost();  // closes the agent when it was initialised

  // SnmpExtensionInit; false when the agent refuses to run.
  bool Init();
  void Close();

  const Oid& view() const { return view_; }
  int trapEvent() const { return trapEvent_; }

  // One request through SnmpExtensionQuery; the bindings as the agent left them.
  QueryResult Query(std::uint8_t requestType, const std::vector<Binding>& bindings);
  // The next trap from SnmpExtensionTrap, empty when it has none.
  std::optional<Trap> NextTrap();

 private:
  struct EntryPoints;
  ExtensionHost(platform::SuiteLibrary library, std::unique_ptr<EntryPoints> entries);

  platform::SuiteLibrary library_;
  std::unique_ptr<EntryPoints> entries_;
  bool initialised_ = false;
  Oid view_;
  int trapEvent_ = -1;
};

}  // namespace hx::agentx
