#pragma once
// The trap event handed to the host: an eventfd that becomes readable when set. The
// host's read of it resets it, so several sets before that read wake it once.
#include "hx/snmpagent/snmp.h"

namespace hx::snmpagent {

class TrapEvent {
 public:
  TrapEvent();  // not set; valid() is false when no descriptor could be had
  ~TrapEvent();
  TrapEvent(const TrapEvent&) = delete;
  TrapEvent& operator=(const TrapEvent&) = delete;

  bool valid() const { return fd_ >= 0; }
  HANDLE handle() const { return fd_; }
  bool Set();

 private:
  int fd_ = -1;
};

}  // namespace hx::snmpagent
