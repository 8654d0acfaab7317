#pragma once
// The sub-agent between SnmpExtensionInit and SnmpExtensionClose: the bound
// management library, the board table and the trap channel.
#include <memory>
#include <string>

#include "board_table.hpp"
#include "hx/snmpagent/snmp.h"
#include "tmx_binding.hpp"
#include "trap_builder.hpp"
#include "trap_channel.hpp"

namespace hx::snmpagent {

class Subagent {
 public:
  // SnmpExtensionInit's steps: binds libtmx_hx (refusing a version below 1.3.3),
  // builds the board table (which starts the library's event delivery), makes the
  // trap channel and registers for event codes 1 to 4. Null, with *error set and
  // nothing left running, when it refuses.
  static std::unique_ptr<Subagent> Start(std::string* error);
  // SnmpExtensionClose's steps: releases the board table, stops the library's event
  // delivery, then drops the events still queued and the trap event.
  ~Subagent();
  Subagent(const Subagent&) = delete;
  Subagent& operator=(const Subagent&) = delete;

  static AsnObjectIdentifier View();
  HANDLE trapEvent() const { return traps_->event(); }

  void Query(BYTE request, SnmpVarBindList& bindings, AsnInteger32& errorStatus, AsnInteger32& errorIndex);
  // The next trap, false when none waits. An event whose trap cannot be built for
  // want of memory is skipped.
  bool NextTrap(const TrapOutputs& out);

 private:
  explicit Subagent(TmxBinding tmx) : tmx_(std::move(tmx)), table_(tmx_) {}

  TmxBinding tmx_;
  BoardTable table_;
  std::unique_ptr<TrapChannel> traps_;
};

}  // namespace hx::snmpagent
