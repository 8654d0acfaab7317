// The snmp_exporter module shipped for the board MIB, on Debian's
// prometheus-snmp-exporter and prometheus-snmp-generator: the snmp.yml shipped is what
// the generator makes of the generator config and the MIB, and the exporter with it,
// in front of a private snmpd and hxagentx, serves every board's counters as
// `hxboardctl stats` shows them, labelled with the board's name, and the count.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "board_fixtures.hpp"
#include "free_port.hpp"
#include "snmp_stack.hpp"

namespace hx::snmpagent::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kModuleDir = fs::path(HX_SOURCE_DIR) / "packaging" / "monitoring" / "snmp_exporter";
const fs::path kMibDir = fs::path(HX_SOURCE_DIR) / "snmpagent" / "mibs";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> SampleLines(const std::string& text, const std::string& metric) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(metric + "{", 0) == 0 || line.rfind(metric + " ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

TEST(SnmpExporterModule, TheShippedSnmpYmlIsWhatTheGeneratorMakes) {
  hx::testing::TempDir dir;
  fs::copy_file(kModuleDir / "generator.yml", dir.path() / "generator.yml");
  const Captured generated =
      Capture({"/usr/bin/env", "MIBDIRS=" + kMibDir.string(), "/bin/sh", "-c",
               "cd '" + dir.path().string() + "' && /usr/bin/prometheus-snmp-generator generate"});
  ASSERT_EQ(generated.status, 0) << generated.err;
  EXPECT_EQ(ReadFile(dir.path() / "snmp.yml"), ReadFile(kModuleDir / "snmp.yml"))
      << "snmp.yml is not what generator.yml gives; make it again (see generator.yml)";
}

TEST(SnmpExporterModule, ServesTheBoardsCountersAsHxboardctlShowsThem) {
  hx::testing::TestDaemon daemon{kTwoBoards};
  SetCounters(daemon, 1);
  SetCounters(daemon, 2);
  SnmpStack stack;
  const int port = hx::testing::FreeTcpPort();
  ASSERT_NE(port, 0);
  const std::string listen = "127.0.0.1:" + std::to_string(port);
  Process exporter({"/usr/bin/prometheus-snmp-exporter", "--config.file=" + (kModuleDir / "snmp.yml").string(),
                    "--web.listen-address=" + listen},
                   stack.folder() / "snmp_exporter.log");
  const auto curl = [](const std::string& url) { return Capture({"/usr/bin/curl", "-sS", "--max-time", "10", url}); };
  ASSERT_TRUE(WaitUntil([&] { return curl("http://" + listen + "/metrics").status == 0; }, std::chrono::seconds(10)))
      << exporter.Log();

  const Captured scrape = curl("http://" + listen + "/snmp?module=helixor_board&target=" + stack.agent());
  ASSERT_EQ(scrape.status, 0) << scrape.err;
  const std::string& text = scrape.out;
  EXPECT_EQ(SampleLines(text, "hxBoardCount"), std::vector<std::string>{"hxBoardCount 2"}) << text;

  // The MIB's columns and the words of the driver's reply they serve.
  const struct {
    const char* metric;
    std::size_t word;
  } columns[] = {{"hxKeyOps", 4},        {"hxKeyErrs", 6},         {"hxBitsEncrypted", 2},
                 {"hxBitsDecrypted", 3}, {"hxBlocksEncrypted", 0}, {"hxBlocksDecrypted", 1},
                 {"hxCryptoErrs", 5},    {"hxSelfTestErrs", 8},    {"hxBoardStatus", 9}};
  const std::vector<std::vector<unsigned long>> stats = {daemon.Stats("main:1"), daemon.Stats("main:2")};
  for (const auto& column : columns) {
    const std::string metric = column.metric;
    const bool counter = metric != "hxBoardStatus";
    EXPECT_NE(text.find("# TYPE " + metric + (counter ? " counter\n" : " gauge\n")), std::string::npos)
        << metric << "\n"
        << text;
    std::vector<std::string> expected;
    for (std::size_t row = 0; row < 2; ++row)
      expected.push_back(metric + "{hxBoardIndex=\"" + std::to_string(row) + "\",hxDevName=\"" + kTwoBoardNames[row] +
                         "\"} " + std::to_string(stats[row][column.word]));
    EXPECT_EQ(SampleLines(text, metric), expected) << text;
  }
  // The name and the index are labels, not series.
  EXPECT_EQ(SampleLines(text, "hxDevName"), std::vector<std::string>()) << text;
  EXPECT_EQ(SampleLines(text, "hxBoardIndex"), std::vector<std::string>()) << text;
}

}  // namespace
}  // namespace hx::snmpagent::testing
