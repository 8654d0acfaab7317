#pragma once
// What passes between the extension agent's side of hxagentx and its Net-SNMP side,
// in plain C++ so that neither side sees the other's headers. Types and request
// kinds carry their BER tags, which both sides share.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hx::agentx {

using Oid = std::vector<std::uint32_t>;

// BER tags of the value types.
inline constexpr std::uint8_t kTagInteger = 0x02;
inline constexpr std::uint8_t kTagOctetString = 0x04;
inline constexpr std::uint8_t kTagNull = 0x05;
inline constexpr std::uint8_t kTagObjectId = 0x06;
inline constexpr std::uint8_t kTagIpAddress = 0x40;
inline constexpr std::uint8_t kTagCounter32 = 0x41;
inline constexpr std::uint8_t kTagGauge32 = 0x42;
inline constexpr std::uint8_t kTagTimeTicks = 0x43;
inline constexpr std::uint8_t kTagOpaque = 0x44;
inline constexpr std::uint8_t kTagUnsigned32 = 0x47;
// SNMPv2 exceptions: why a Get found no value.
inline constexpr std::uint8_t kTagNoSuchObject = 0x80;
inline constexpr std::uint8_t kTagNoSuchInstance = 0x81;

// Request kinds (PDU tags).
inline constexpr std::uint8_t kRequestGet = 0xA0;
inline constexpr std::uint8_t kRequestGetNext = 0xA1;
inline constexpr std::uint8_t kRequestSet = 0xA3;

// SNMPv1 error statuses an extension agent answers with.
inline constexpr std::int32_t kNoError = 0;
inline constexpr std::int32_t kNoSuchName = 2;
inline constexpr std::int32_t kGenErr = 5;

struct Value {
  std::uint8_t type = kTagNull;
  std::int64_t number = 0;  // integer types
  std::string bytes;        // OCTET STRING, IpAddress, Opaque
  Oid oid;                  // OBJECT IDENTIFIER
};

struct Binding {
  Oid name;
  Value value;
};

struct QueryResult {
  std::int32_t errorStatus = kGenErr;
  std::int32_t errorIndex = 0;  // 1-based
  std::vector<Binding> bindings;
};

struct Trap {
  Oid enterprise;
  std::int32_t genericTrap = 0;
  std::int32_t specificTrap = 0;
  std::uint32_t timeStamp = 0;  // hundredths of a second
  std::vector<Binding> bindings;
};

// "1.3.6.1.4.1.28807.4.1"
inline std::string Dotted(const Oid& oid) {
  std::string text;
  for (std::uint32_t arc : oid) text += (text.empty() ? "" : ".") + std::to_string(arc);
  return text;
}

// True when name lies in the subtree prefix (or is prefix itself).
inline bool InSubtree(const Oid& name, const Oid& prefix) {
  return name.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), name.begin());
}

}  // namespace hx::agentx
