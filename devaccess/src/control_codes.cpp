/*
 * Maps a control code to the spelling of its constant through one switch that keeps no state and
 * allocates nothing.
 */
#include "hx/devaccess/control_codes.hpp"

namespace hx::devaccess {

std::string_view ControlCodeName(std::uint32_t code) {
  switch (code) {
    case IOCTL_HX_CRYPTO_REQUEST: return "IOCTL_HX_CRYPTO_REQUEST";
    case IOCTL_HX_KEY_REQUEST: return "IOCTL_HX_KEY_REQUEST";
    case IOCTL_HX_SELF_TEST: return "IOCTL_HX_SELF_TEST";
    case IOCTL_HX_GET_DEVICE_INFO: return "IOCTL_HX_GET_DEVICE_INFO";
    case IOCTL_HX_RNG_GENERATE: return "IOCTL_HX_RNG_GENERATE";
    case IOCTL_HX_MATH_REQUEST: return "IOCTL_HX_MATH_REQUEST";
    case IOCTL_HX_GET_STATISTICS: return "IOCTL_HX_GET_STATISTICS";
    case IOCTL_HX_RESET: return "IOCTL_HX_RESET";
    case IOCTL_HX_GET_PCI_CONFIG: return "IOCTL_HX_GET_PCI_CONFIG";
    case IOCTL_HX_PACKET_REQUEST: return "IOCTL_HX_PACKET_REQUEST";
    case IOCTL_HX_PACKET_SETUP: return "IOCTL_HX_PACKET_SETUP";
    case IOCTL_HX_GET_LOCATION: return "IOCTL_HX_GET_LOCATION";
    case IOCTL_HX_GET_BOARD_COUNT: return "IOCTL_HX_GET_BOARD_COUNT";
    case IOCTL_HX_WAIT_EVENT: return "IOCTL_HX_WAIT_EVENT";
    case IOCTL_HX_CANCEL_EVENT: return "IOCTL_HX_CANCEL_EVENT";
    case IOCTL_HX_SIMULATE_FAILURE: return "IOCTL_HX_SIMULATE_FAILURE";
    // An unknown code gives an empty view whose data() is null, so test empty() before handing the
    // pointer to a C string function. The named cases view string literals, which stay valid for
    // the whole run.
    default: return {};
  }
}

}  // namespace hx::devaccess
