#pragma once
// Boards, counters and what the board MIB must show for them, shared by the tests
// of the agent library and of hxagentx.
#include <string>
#include <utility>
#include <vector>

#include "loaded_hxagent.hpp"
#include "test_daemon.hpp"

namespace hx::snmpagent::testing {

// An HX600 at bus 2 dev 11 and an HX610 in slot 4.
extern const char* const kTwoBoards;
inline const std::vector<std::string> kTwoBoardNames = {"HX600 in bus 2 dev 11", "HX610 in slot 4"};
// How their traps name them.
inline const std::vector<std::string> kTwoBoardTrapTexts = {"Helixor device in bus 2 dev 11",
                                                            "Helixor device in slot 4"};

// Board n's counters become 10n+1 (hxKeyOps) to 10n+8 (hxSelfTestErrs); its status n-1.
void SetCounters(const hx::testing::TestDaemon& daemon, int board);

// What a walk over boards with these names and SetCounters values meets, in order,
// values as Describe() writes them.
std::vector<std::pair<Arcs, std::string>> ExpectedWalk(const std::vector<std::string>& names);

}  // namespace hx::snmpagent::testing
