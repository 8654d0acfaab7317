#pragma once
// OffloadDhGenerate and OffloadDhAgree: one Diffie-Hellman key request each, through
// the engine's board (its patience, breaker and fork lock) and under its EnableHWAccel
// switch. The numbers are little-endian, each `modulusBytes` long.
#include <cstdint>

#include "offload_engine.hpp"

namespace hx::offload {

struct DhGenerateCall {
  const std::uint8_t* modulus;
  std::uint32_t modulusBytes;
  const std::uint8_t* generator;
  const std::uint8_t* userPrivate;  // null: the board draws x of randomBits bits
  std::uint32_t randomBits;
  std::uint8_t* publicValue;
  std::uint8_t* privateValue;  // may be null when userPrivate is given
};

struct DhAgreeCall {
  const std::uint8_t* modulus;
  std::uint32_t modulusBytes;
  const std::uint8_t* privateValue;
  const std::uint8_t* peerPublic;
  std::uint8_t* sharedKey;
};

// 1 when the outputs hold the values, 0 when nothing was computed (outputs untouched).
// Never throw.
int OffloadDhGenerate(OffloadEngine& engine, const DhGenerateCall& call) noexcept;
int OffloadDhAgree(OffloadEngine& engine, const DhAgreeCall& call) noexcept;

}  // namespace hx::offload
