#pragma once
// The driver's sixteen control codes: device type 0x22, method "neither", any access.
#include <cstdint>
#include <string_view>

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

// "IOCTL_HX_KEY_REQUEST" for a known code, empty otherwise.
std::string_view ControlCodeName(std::uint32_t code);

// Every caller caps the driver's board count at this many boards.
inline constexpr std::uint32_t kMaxBoards = 9;

}  // namespace hx::devaccess
