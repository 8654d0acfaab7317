// HELIXOR-BOARD-MIB as Net-SNMP's snmptranslate reads it: every name the module
// defines resolves to its OID, also where the IETF modules it imports from are not
// installed (Debian's default).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "snmp_stack.hpp"

namespace hx::snmpagent::testing {
namespace {

// The parser below and snmptranslate's -M option both take this directory, so the names and their
// translations come from the same copy of the module.
const std::filesystem::path kMibDir = std::filesystem::path(HX_SOURCE_DIR) / "snmpagent" / "mibs";

// The names the module defines: "name MACRO" or "name OBJECT IDENTIFIER ::=" at a line's start.
std::set<std::string> DefinedNames() {
  // A file that cannot be opened yields no lines and so an empty set, which makes the comparison
  // with the table fail instead of passing unnoticed.
  std::ifstream in(kMibDir / "HELIXOR-BOARD-MIB.txt");
  // Matching goes line by line, so a name and its macro must share a line to be found. The anchor
  // and the lower-case first letter pass over indented clauses and names that begin with a
  // capital, while a line starting "hxTraps OBJECT IDENTIFIER" gives hxTraps.
  const std::regex definition(
      "^([a-z][A-Za-z0-9-]*)\\s+(MODULE-IDENTITY|OBJECT-TYPE|NOTIFICATION-TYPE|OBJECT-GROUP|NOTIFICATION-GROUP|"
      "MODULE-COMPLIANCE|OBJECT IDENTIFIER)\\b");
  std::set<std::string> names;
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (std::regex_search(line, match, definition)) names.insert(match[1]);
  }
  return names;
}

TEST(BoardMib, SnmptranslateResolvesEveryName) {
  const std::string base = ".1.3.6.1.4.1.28807.4";
  const std::map<std::string, std::string> expected = {
      {"helixor", ".1.3.6.1.4.1.28807"},
      {"helixorBoardMIB", base},
      {"hxBoard", base + ".1"},
      {"hxBoardCount", base + ".1.1"},
      {"hxBoardTable", base + ".1.2"},
      {"hxBoardEntry", base + ".1.2.1"},
      {"hxBoardIndex", base + ".1.2.1.1"},
      {"hxDevName", base + ".1.2.1.2"},
      {"hxKeyOps", base + ".1.2.1.3"},
      {"hxKeyErrs", base + ".1.2.1.4"},
      {"hxBitsEncrypted", base + ".1.2.1.5"},
      {"hxBitsDecrypted", base + ".1.2.1.6"},
      {"hxBlocksEncrypted", base + ".1.2.1.7"},
      {"hxBlocksDecrypted", base + ".1.2.1.8"},
      {"hxCryptoErrs", base + ".1.2.1.9"},
      {"hxSelfTestErrs", base + ".1.2.1.10"},
      {"hxBoardStatus", base + ".1.2.1.11"},
      {"hxTraps", base + ".2"},
      {"hxTrapDevName", base + ".2.1"},
      {"hxTrapCause", base + ".2.2"},
      {"hxTrapPrefix", base + ".2.0"},
      {"hxBoardEvent", base + ".2.0.1"},
      {"hxConformance", base + ".3"},
      {"hxCompliances", base + ".3.1"},
      {"hxGroups", base + ".3.2"},
      {"hxBoardGroup", base + ".3.2.1"},
      {"hxTrapObjectGroup", base + ".3.2.2"},
      {"hxBoardEventGroup", base + ".3.2.3"},
      {"hxBoardCompliance", base + ".3.1.1"},
  };
  std::set<std::string> tabled;
  for (const auto& [name, oid] : expected) tabled.insert(name);
  EXPECT_EQ(DefinedNames(), tabled) << "every name the module defines, and no other, is in this table";

  for (const auto& [name, oid] : expected) {
    // Without a leading plus sign, -M replaces Net-SNMP's default search path, so IETF modules in
    // the default folders are not searched. -On asks for numeric output with a leading dot, which
    // is why the expected OIDs begin with one.
    const Captured translated = Capture({"/usr/bin/snmptranslate", "-M", kMibDir.string(), "-m", "HELIXOR-BOARD-MIB",
                                         "-On", "HELIXOR-BOARD-MIB::" + name});
    EXPECT_EQ(translated.status, 0) << name << ": " << translated.err;
    EXPECT_EQ(translated.out, oid + "\n") << name << ": " << translated.err;
  }
}

}  // namespace
}  // namespace hx::snmpagent::testing
