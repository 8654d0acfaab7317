/*
 * Sets up boards and derives the walk they must produce; the two functions share one numbering
 * scheme, so a change to the values in one needs the same change in the other.
 */
#include "board_fixtures.hpp"

#include <gtest/gtest.h>

namespace hx::snmpagent::testing {

const char* const kTwoBoards = R"(
[[board]]
type = 0x0600
family = "main"
bus = 2
device = 11

[[board]]
type = 0x0610
family = "main"
slot = 4
)";

void SetCounters(const hx::testing::TestDaemon& daemon, int board) {
  const std::string n = std::to_string(board);
  // The digits are joined as text: board 2 gets hxKeyOps=21 and hxSelfTestErrs=28.
  const auto result =
      daemon.Ctl({"wmi", "set", "HXD6W2K" + n, "hxKeyOps=" + n + "1", "hxKeyErrs=" + n + "2",
                  "hxBitsEncrypted=" + n + "3", "hxBitsDecrypted=" + n + "4", "hxBlocksEncrypted=" + n + "5",
                  "hxBlocksDecrypted=" + n + "6", "hxCryptoErrs=" + n + "7", "hxSelfTestErrs=" + n + "8",
                  "hxBoardStatus=" + std::to_string(board - 1)});  // the driver knows 0 and 1
  // A failed assertion leaves only this helper; the calling test goes on.
  ASSERT_EQ(result.status, 0) << result.output;
}

std::vector<std::pair<Arcs, std::string>> ExpectedWalk(const std::vector<std::string>& names) {
  const auto rows = static_cast<UINT>(names.size());
  std::vector<std::pair<Arcs, std::string>> walk = {{Base({1}), "INTEGER " + std::to_string(rows)}};
  // OID order puts the column before the row, so each column is listed for all rows before the
  // next begins.
  for (UINT row = 0; row < rows; ++row) walk.push_back({Base({2, 1, 1, row}), "INTEGER " + std::to_string(row)});
  for (UINT row = 0; row < rows; ++row) walk.push_back({Base({2, 1, 2, row}), "OCTET STRING \"" + names[row] + "\""});
  for (UINT column = 3; column <= 10; ++column) {
    for (UINT row = 0; row < rows; ++row) {
      // Rows count from 0 and boards from 1: column 3 of row 0 gives 10 * 1 + 3 - 2 = 11, column
      // 10 of row 1 gives 28.
      walk.push_back({Base({2, 1, column, row}), "INTEGER " + std::to_string(10 * (row + 1) + column - 2)});
    }
  }
  for (UINT row = 0; row < rows; ++row) walk.push_back({Base({2, 1, 11, row}), "INTEGER " + std::to_string(row)});
  return walk;
}

}  // namespace hx::snmpagent::testing
