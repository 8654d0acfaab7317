#pragma once
// The driver's sixteen control codes (device type 0x22, method "neither", any access)
// and, in one table, everything the client library and the driver decide by code: a
// code's name, its records on the wire, where their pointers are, and how it is
// carried and answered. Whatever depends on a code reads its row; nothing else
// switches on a code. A new code is one row here (docs/hxboardd.md lists the rest).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hx/devaccess/records.hpp"

namespace hx::devaccess {

constexpr std::uint32_t HxControlCode(std::uint32_t function) { return 0x220000u + function * 4u + 3u; }

inline constexpr std::uint32_t IOCTL_HX_CRYPTO_REQUEST = HxControlCode(0x800);    // 0x222003
inline constexpr std::uint32_t IOCTL_HX_KEY_REQUEST = HxControlCode(0x801);       // 0x222007
inline constexpr std::uint32_t IOCTL_HX_SELF_TEST = HxControlCode(0x802);         // 0x22200B
inline constexpr std::uint32_t IOCTL_HX_GET_DEVICE_INFO = HxControlCode(0x803);   // 0x22200F
inline constexpr std::uint32_t IOCTL_HX_RNG_GENERATE = HxControlCode(0x805);      // 0x222017
inline constexpr std::uint32_t IOCTL_HX_MATH_REQUEST = HxControlCode(0x806);      // 0x22201B
inline constexpr std::uint32_t IOCTL_HX_GET_STATISTICS = HxControlCode(0x807);    // 0x22201F
inline constexpr std::uint32_t IOCTL_HX_RESET = HxControlCode(0x808);             // 0x222023
inline constexpr std::uint32_t IOCTL_HX_GET_PCI_CONFIG = HxControlCode(0x809);    // 0x222027
inline constexpr std::uint32_t IOCTL_HX_PACKET_REQUEST = HxControlCode(0x80C);    // 0x222033
inline constexpr std::uint32_t IOCTL_HX_PACKET_SETUP = HxControlCode(0x80D);      // 0x222037
inline constexpr std::uint32_t IOCTL_HX_GET_LOCATION = HxControlCode(0x810);      // 0x222043
inline constexpr std::uint32_t IOCTL_HX_GET_BOARD_COUNT = HxControlCode(0x811);   // 0x222047
inline constexpr std::uint32_t IOCTL_HX_WAIT_EVENT = HxControlCode(0x812);        // 0x22204B
inline constexpr std::uint32_t IOCTL_HX_CANCEL_EVENT = HxControlCode(0x813);      // 0x22204F
inline constexpr std::uint32_t IOCTL_HX_SIMULATE_FAILURE = HxControlCode(0x814);  // 0x222053

static_assert(IOCTL_HX_CRYPTO_REQUEST == 0x222003 && IOCTL_HX_SIMULATE_FAILURE == 0x222053);

// How the input record of a code carries pointers (their documented 32-bit layouts
// are in wire_layout.hpp).
enum class RecordLayout : std::uint8_t {
  Plain,        // no pointers: the record's bytes travel as they are
  Key,          // HxKeyRequest: ten slots whose use the opcode's row of kKeyOperations gives
  Math,         // HxMathRequest: four operands and a result
  Rng,          // HxRngRequest: one output area
  Packet,       // HxPacketRequest: six areas
  PacketSetup,  // HxPacketSetup: two areas
  Crypto,       // HxCryptoRequest: a fixed part, then the input and output areas
};

// How a code is carried and answered, beyond running its handler.
enum ControlFlag : std::uint32_t {
  kComputes = 1u << 0,     // computes on a board: the driver hands it to a worker, off its event loop
  kSocketOnly = 1u << 1,   // never carried by a shared-region slot (the driver refuses it there)
  kNoDeadline = 1u << 2,   // the caller waits for its answer without a deadline
  kAwaitsEvent = 1u << 3,  // answered when an event comes: the driver starts it on its event hub
};

struct ControlCodeInfo {
  std::uint32_t code;
  std::string_view name;
  // The input record as documented: its layout and least size on the wire. A Plain
  // record's size is 0: it is short (a board number, a statistics query) or absent.
  RecordLayout layout;
  std::uint32_t recordSize;
  // The record a successful call writes to the output area (0: none).
  std::uint32_t replySize;
  std::uint32_t flags;  // ControlFlag bits
  constexpr bool Has(ControlFlag flag) const { return (flags & flag) != 0; }
};

// The dispatch table: one row per code.
// clang-format off
inline constexpr std::array<ControlCodeInfo, 16> kControlCodes = {{
    {IOCTL_HX_CRYPTO_REQUEST,   "IOCTL_HX_CRYPTO_REQUEST",   RecordLayout::Crypto,      kHxCryptoRequestSize, kHxResultSize, kComputes},
    {IOCTL_HX_KEY_REQUEST,      "IOCTL_HX_KEY_REQUEST",      RecordLayout::Key,         kHxKeyRequestSize,    kHxResultSize, kComputes},
    {IOCTL_HX_SELF_TEST,        "IOCTL_HX_SELF_TEST",        RecordLayout::Plain,       0,                    kHxResultSize, kComputes},
    {IOCTL_HX_GET_DEVICE_INFO,  "IOCTL_HX_GET_DEVICE_INFO",  RecordLayout::Plain,       0,                    kHxDeviceInfoSize, 0},
    {IOCTL_HX_RNG_GENERATE,     "IOCTL_HX_RNG_GENERATE",     RecordLayout::Rng,         kHxRngRequestSize,    kHxResultSize, kComputes},
    {IOCTL_HX_MATH_REQUEST,     "IOCTL_HX_MATH_REQUEST",     RecordLayout::Math,        kHxMathRequestSize,   kHxResultSize, kComputes},
    {IOCTL_HX_GET_STATISTICS,   "IOCTL_HX_GET_STATISTICS",   RecordLayout::Plain,       0,                    kHxStatsReplySize, 0},
    {IOCTL_HX_RESET,            "IOCTL_HX_RESET",            RecordLayout::Plain,       0,                    kHxResultSize, 0},
    {IOCTL_HX_GET_PCI_CONFIG,   "IOCTL_HX_GET_PCI_CONFIG",   RecordLayout::Plain,       0,                    kHxPciConfigSize, 0},
    {IOCTL_HX_PACKET_REQUEST,   "IOCTL_HX_PACKET_REQUEST",   RecordLayout::Packet,      kHxPacketRequestSize, kHxResultSize, kComputes},
    {IOCTL_HX_PACKET_SETUP,     "IOCTL_HX_PACKET_SETUP",     RecordLayout::PacketSetup, kHxPacketSetupSize,   kHxResultSize, kComputes},
    {IOCTL_HX_GET_LOCATION,     "IOCTL_HX_GET_LOCATION",     RecordLayout::Plain,       0,                    kHxLocationSize, 0},
    {IOCTL_HX_GET_BOARD_COUNT,  "IOCTL_HX_GET_BOARD_COUNT",  RecordLayout::Plain,       0,                    kHxBoardCountSize, 0},
    {IOCTL_HX_WAIT_EVENT,       "IOCTL_HX_WAIT_EVENT",       RecordLayout::Plain,       0,                    kHxEventSize, kSocketOnly | kNoDeadline | kAwaitsEvent},
    {IOCTL_HX_CANCEL_EVENT,     "IOCTL_HX_CANCEL_EVENT",     RecordLayout::Plain,       0,                    0, kSocketOnly},
    {IOCTL_HX_SIMULATE_FAILURE, "IOCTL_HX_SIMULATE_FAILURE", RecordLayout::Plain,       0,                    0, 0},
}};
// clang-format on
inline constexpr std::size_t kControlCodeCount = kControlCodes.size();

namespace detail {

// Codes are looked up by their function number: functions 0x800 to 0x81F.
inline constexpr std::uint32_t kFirstFunction = 0x800, kFunctionSpan = 32;
constexpr std::uint32_t FunctionSlot(std::uint32_t code) { return (code - HxControlCode(kFirstFunction)) / 4; }
constexpr bool InFunctionSpan(std::uint32_t code) {
  return code >= HxControlCode(kFirstFunction) && (code - HxControlCode(kFirstFunction)) % 4 == 0 &&
         FunctionSlot(code) < kFunctionSpan;
}
inline constexpr auto kRowOfFunction = [] {
  std::array<std::uint8_t, kFunctionSpan> rows{};
  rows.fill(static_cast<std::uint8_t>(kControlCodeCount));
  for (std::size_t i = 0; i < kControlCodeCount; ++i)
    rows[FunctionSlot(kControlCodes[i].code)] = static_cast<std::uint8_t>(i);
  return rows;
}();

constexpr bool RowsAreSound() {
  for (std::size_t i = 0; i < kControlCodeCount; ++i) {
    const ControlCodeInfo& row = kControlCodes[i];
    if (!InFunctionSpan(row.code) || kRowOfFunction[FunctionSlot(row.code)] != i || row.name.empty()) return false;
    // A record with pointers has its documented size; a plain one travels as it is.
    if ((row.layout == RecordLayout::Plain) != (row.recordSize == 0)) return false;
    // What waits for an event blocks: no slot, no deadline, no worker.
    if (row.Has(kAwaitsEvent) && (!row.Has(kSocketOnly) || !row.Has(kNoDeadline) || row.Has(kComputes))) return false;
    if (row.Has(kNoDeadline) && !row.Has(kSocketOnly)) return false;
  }
  return true;
}
static_assert(RowsAreSound(), "every code one row, in the function span, with a name and a consistent layout");

}  // namespace detail

// The row of `code`: its index in kControlCodes, or kControlCodeCount for a code the
// driver does not know.
constexpr std::size_t ControlCodeIndex(std::uint32_t code) {
  return detail::InFunctionSpan(code) ? detail::kRowOfFunction[detail::FunctionSlot(code)] : kControlCodeCount;
}
// The row of `code`; null for an unknown code.
constexpr const ControlCodeInfo* FindControlCode(std::uint32_t code) {
  const std::size_t index = ControlCodeIndex(code);
  return index < kControlCodeCount ? &kControlCodes[index] : nullptr;
}
// Whether `code` is known and has `flag`.
constexpr bool HasControlFlag(std::uint32_t code, ControlFlag flag) {
  const ControlCodeInfo* row = FindControlCode(code);
  return row != nullptr && row->Has(flag);
}

// "IOCTL_HX_KEY_REQUEST" for a known code, empty otherwise.
std::string_view ControlCodeName(std::uint32_t code);
// The row named `name` (IOCTL_HX_GET_PCI_CONFIG); null when no code has that name.
const ControlCodeInfo* ControlCodeNamed(std::string_view name);

// Every caller caps the driver's board count at this many boards.
inline constexpr std::uint32_t kMaxBoards = 9;

}  // namespace hx::devaccess
