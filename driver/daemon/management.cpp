#include "management.hpp"

#include <charconv>
#include <sstream>

#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/management_data.hpp"

namespace hx::driver {

using devaccess::DriverFamily;
namespace mgmt = devaccess::management;

namespace {

std::string FamilyName(DriverFamily family) { return family == DriverFamily::Main ? "main" : "second"; }

// Accepts decimal or 0x-prefixed text and requires all of it to be used: "0x1F" gives 31, while
// "12x", "0x" and a value too large for T are refused. `out` may already have been changed when
// this returns false ("12x" leaves 12), so callers must not use it then.
template <typename T>
bool ParseNumber(std::string_view text, T& out) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// "N" (main family) or "FAMILY:N".
Board* ParseBoard(const BoardSet& boards, std::string_view text) {
  DriverFamily family = DriverFamily::Main;
  // "second:0x2" selects the second family and leaves "0x2" to be parsed as board 2. An unknown
  // family gives null just as an unknown number does, so callers report both as a missing board.
  const auto colon = text.find(':');
  if (colon != std::string_view::npos) {
    const auto name = text.substr(0, colon);
    if (name == "second" || name == "HXD3") {
      family = DriverFamily::Second;
    } else if (name != "main" && name != "HXD6") {
      return nullptr;
    }
    text.remove_prefix(colon + 1);
  }
  int number = 0;
  if (!ParseNumber(text, number)) return nullptr;
  return boards.Find(family, number);
}

// One of the driver's control codes, by number (0x222027) or by name
// (IOCTL_HX_GET_PCI_CONFIG).
bool ParseControlCode(std::string_view text, std::uint32_t& code) {
  if (const devaccess::ControlCodeInfo* row = devaccess::ControlCodeNamed(text)) {
    code = row->code;
    return true;
  }
  return ParseNumber(text, code) && devaccess::FindControlCode(code) != nullptr;
}

// Reads the reply as consecutive 32-bit words, so its fields must stay in the order of
// kStatisticNames and be at least as many.
std::string StatsText(const devaccess::HxStatsReply& stats) {
  std::ostringstream out;
  const auto* values = reinterpret_cast<const std::uint32_t*>(&stats);
  for (std::size_t i = 0; i < mgmt::kStatisticNames.size(); ++i)
    out << mgmt::kStatisticNames[i] << " " << values[i] << "\n";
  return out.str();
}

ManagementReply Refused(std::string text) { return {1, std::move(text)}; }

}  // namespace

// An event whose location matches no board is still formatted, with the two name fields left at
// their defaults.
std::string EventLine(const BoardSet& boards, DriverFamily family, const devaccess::HxEvent& event) {
  mgmt::EventRecord record;
  record.trapCause = event.eventCode;
  record.bus = event.bus;
  record.device = event.device;
  if (const Board* board = boards.FindByLocation(family, event.bus, event.device)) {
    record.devName = mgmt::DevName(family, board->number(), board->config().type, board->location());
    record.instanceName = mgmt::InstanceName(family, board->number());
  }
  return mgmt::FormatEvent(record);
}

ManagementReply Management::Run(const std::vector<std::string>& args, bool privileged) {
  if (args.empty()) return Refused("no command");
  const std::string& command = args[0];
  // Any new command that changes state must be added here, as this is the only permission check.
  // It goes by the command name before the arguments are examined, so an unprivileged peer gets
  // status 2 even for a malformed "inject".
  const bool writes =
      command == "event" || command == "inject" || (command == "wmi" && args.size() > 1 && args[1] == "set");
  if (writes && !privileged) return {2, "permission denied: changing the driver's state needs its own user or root"};

  if (command == "list") {
    std::ostringstream out;
    for (auto family : {DriverFamily::Main, DriverFamily::Second}) {
      if (!boards_.Serves(family)) continue;
      for (const auto& board : boards_.Boards(family)) {
        out << FamilyName(family) << ":" << board->number() << "\t" << devaccess::ChipModelText(board->config().type)
            << "\t" << board->location() << "\t" << (board->failed() ? "failed" : "healthy") << "\n";
      }
    }
    return {0, out.str()};
  }
  if (command == "stats") {
    // Plain "total" means the main family, not the sum of both; the second family needs
    // "total:second". Any other text is taken as a board.
    const std::string which = args.size() > 1 ? args[1] : "total";
    if (which == "total" || which == "total:main" || which == "total:second") {
      return {0, StatsText(boards_.Totals(which == "total:second" ? DriverFamily::Second : DriverFamily::Main))};
    }
    Board* board = ParseBoard(boards_, which);
    if (!board) return Refused("no such board: " + which);
    return {0, StatsText(board->Statistics())};
  }
  if (command == "wmi" && args.size() >= 2 && args[1] == "get") {
    std::string text;
    for (auto family : {DriverFamily::Main, DriverFamily::Second}) {
      for (const auto& board : boards_.Boards(family)) {
        mgmt::DeviceInformation info;
        info.instanceName = mgmt::InstanceName(family, board->number());
        info.statistics = board->Statistics();
        info.devName = mgmt::DevName(family, board->number(), board->config().type, board->location());
        text += mgmt::FormatDeviceInformation(info) + "\n";
      }
    }
    return {0, text};
  }
  if (command == "wmi" && args.size() == 3 && args[1] == "set") {
    auto info = mgmt::ParseDeviceInformation(args[2]);
    if (!info) return Refused("malformed HelixorDeviceInformation instance");
    for (auto family : {DriverFamily::Main, DriverFamily::Second}) {
      for (const auto& board : boards_.Boards(family)) {
        // Boards are matched by rebuilding the instance name that "wmi get" prints, so its output
        // can be edited and sent back. The name must match exactly.
        if (mgmt::InstanceName(family, board->number()) == info->instanceName) {
          board->SetStatistics(info->statistics);
          return {0, ""};
        }
      }
    }
    return Refused("no such instance: " + info->instanceName);
  }
  if (command == "event" && args.size() == 3) {
    Board* board = ParseBoard(boards_, args[1]);
    std::uint32_t code = 0;
    if (!board) return Refused("no such board: " + args[1]);
    if (!ParseNumber(args[2], code)) return Refused("event code must be a number: " + args[2]);
    boards_.RaiseEvent(*board, code);
    return {0, ""};
  }
  // The arguments are BOARD FAULT [COUNT [CODE]], so a control code can be given only together
  // with a count. All of them are checked before anything is injected, and a refused command
  // changes nothing. An omitted count or code is passed on as 0.
  if (command == "inject" && args.size() >= 3 && args.size() <= 5) {
    Board* board = ParseBoard(boards_, args[1]);
    if (!board) return Refused("no such board: " + args[1]);
    std::uint32_t count = 0;
    if (args.size() >= 4 && !ParseNumber(args[3], count)) return Refused("count must be a number: " + args[3]);
    std::uint32_t code = 0;
    if (args.size() == 5 && !ParseControlCode(args[4], code)) return Refused("no such control code: " + args[4]);
    const std::string& fault = args[2];
    // Refusing a count also rules out a control code, which can only follow one.
    if (fault == "clear" && args.size() >= 4) return Refused("clear takes no count");
    if (fault == "wait-fail" && args.size() == 5) return Refused("wait-fail takes no control code");
    if (fault == "clear") {
      board->Inject(Fault::None, 0);
    } else if (fault == "fail-result") {
      board->Inject(Fault::FailResult, count, code);
    } else if (fault == "corrupt") {
      board->Inject(Fault::Corrupt, count, code);
    } else if (fault == "refuse") {
      board->Inject(Fault::Refuse, count, code);
    } else if (fault == "wait-fail") {
      // The event waits of the board's own driver: COUNT of them, or every one pending.
      boards_.events().FailWaits(board->config().family, count);
    } else {
      return Refused("unknown fault '" + fault + "' (fail-result, corrupt, refuse, wait-fail or clear)");
    }
    return {0, ""};
  }
  // A known command with the wrong number of arguments matches no branch above and ends here too.
  return Refused("unknown command: " + command);
}

}  // namespace hx::driver
