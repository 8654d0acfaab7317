// The Grafana dashboard shipped for hxperf serve (packaging/monitoring): every query
// it makes, its panels' and its instance variable's, with Grafana's variables given
// values, asked of a private Prometheus (Debian's) that scrapes a private hxperf serve
// in front of a private hxboardd. Each must be accepted and return series: so each
// metric the dashboard names is one that hxperf serve exports, with the labels the
// dashboard selects on.
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include "free_port.hpp"
#include "key_load.hpp"
#include "perf_client.hpp"
#include "piped_process.hpp"
#include "test_daemon.hpp"

namespace hx::perf::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kDashboard = fs::path(HX_SOURCE_DIR) / "packaging" / "monitoring" / "grafana-helixor.json";

// Generous: Prometheus needs two scrapes before a rate has a value.
constexpr auto kPrometheusDeadline = std::chrono::seconds(30);
constexpr const char* kScrapeInterval = "500ms";
// What the dashboard's variables stand for in the queries asked here: a rate window
// that holds several scrapes, and "All" instances.
const std::vector<std::pair<std::string, std::string>> kVariables = {{"$__rate_interval", "3s"}, {"$instance", ".*"}};

// Every "expr" of the dashboard's panels, and the series query of each query variable
// (label_values(SELECTOR, LABEL) asks for SELECTOR).
std::vector<std::string> DashboardQueries(const json& dashboard) {
  std::vector<std::string> queries;
  const std::function<void(const json&)> visit = [&](const json& node) {
    if (node.is_object()) {
      if (node.contains("expr") && node["expr"].is_string()) queries.push_back(node["expr"]);
      for (const auto& [key, value] : node.items()) visit(value);
    } else if (node.is_array()) {
      for (const json& item : node) visit(item);
    }
  };
  visit(dashboard.at("panels"));
  const std::regex labelValues(R"(^label_values\((.*),\s*[A-Za-z_]+\)$)");
  for (const json& variable : dashboard.at("templating").at("list")) {
    if (variable.at("type") != "query") continue;
    const std::string query = variable.at("query").at("query");
    std::smatch match;
    EXPECT_TRUE(std::regex_match(query, match, labelValues)) << query;
    queries.push_back(match[1]);
  }
  return queries;
}

std::string WithVariables(std::string query) {
  for (const auto& [variable, value] : kVariables) {
    for (std::size_t at = query.find(variable); at != std::string::npos; at = query.find(variable, at + value.size()))
      query.replace(at, variable.size(), value);
  }
  return query;
}

class GrafanaDashboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(hx::testing::Run({hx::testing::ProgramPath("hxperf").string(), "install"}).status, 0);
    serve_.emplace(
        std::vector<std::string>{hx::testing::ProgramPath("hxperf").string(), "serve", "--listen", "127.0.0.1:0"});
    const auto banner = serve_->ReadLine();
    std::smatch match;
    ASSERT_TRUE(banner && std::regex_search(*banner, match, std::regex("http://(127\\.0\\.0\\.1:[0-9]+)/metrics")))
        << banner.value_or("no banner");
    const std::string target = match[1];

    const int port = hx::testing::FreeTcpPort();
    ASSERT_NE(port, 0);
    prometheus_ = "http://127.0.0.1:" + std::to_string(port);
    std::ofstream(dir_.path() / "prometheus.yml") << "global:\n  scrape_interval: " << kScrapeInterval
                                                  << "\nscrape_configs:\n  - job_name: helixor\n"
                                                     "    static_configs:\n      - targets: [\""
                                                  << target << "\"]\n";
    prometheusProcess_.emplace(
        std::vector<std::string>{"/usr/bin/prometheus", "--config.file=" + (dir_.path() / "prometheus.yml").string(),
                                 "--storage.tsdb.path=" + (dir_.path() / "data").string(),
                                 "--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=warn"});
  }
  void TearDown() override {
    if (prometheusProcess_) {
      prometheusProcess_->Signal(SIGTERM);
      prometheusProcess_->Wait();
    }
    if (serve_) {
      serve_->Signal(SIGTERM);
      EXPECT_EQ(serve_->Wait(), 0);
    }
  }

  // Prometheus's answer to an instant query, or null when it gave none.
  json Query(const std::string& query) const {
    const auto result = hx::testing::Run({"/usr/bin/curl", "-sS", "--max-time", "5", "-G", "--data-urlencode",
                                          "query=" + query, prometheus_ + "/api/v1/query"});
    if (result.status != 0) return nullptr;
    return json::parse(result.output, nullptr, false);
  }
  static bool HasSeries(const json& answer) {
    return answer.is_object() && answer.value("status", "") == "success" && !answer["data"]["result"].empty();
  }

  hx::testing::TestRegistry registry_;
  PrivatePerfBlock block_;
  hx::testing::TestDaemon daemon_;
  hx::testing::TempDir dir_;
  std::optional<PipedProcess> serve_;
  std::optional<PipedProcess> prometheusProcess_;
  std::string prometheus_;
};

TEST_F(GrafanaDashboard, EveryQueryIsAcceptedAndFindsWhatHxperfServeExports) {
  std::ifstream in(kDashboard);
  const json dashboard = json::parse(in, nullptr, false);
  ASSERT_FALSE(dashboard.is_discarded()) << kDashboard << " is no JSON";
  const std::vector<std::string> queries = DashboardQueries(dashboard);
  ASSERT_GE(queries.size(), 5u);
  SendKeyRequests(4);

  // Ready once a rate over the boards has a value: two scrapes went in.
  const auto deadline = std::chrono::steady_clock::now() + kPrometheusDeadline;
  while (!HasSeries(Query(WithVariables("rate(helixor_key_operations_total[$__rate_interval])")))) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "Prometheus has no rate of the boards' key operations";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (const std::string& query : queries) {
    const std::string asked = WithVariables(query);
    EXPECT_EQ(asked.find('$'), std::string::npos) << "a variable the test gives no value: " << query;
    const json answer = Query(asked);
    EXPECT_TRUE(HasSeries(answer)) << asked << "\n" << answer.dump();
  }
}

}  // namespace
}  // namespace hx::perf::testing
