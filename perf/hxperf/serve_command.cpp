// hxperf serve: the counters as a Prometheus endpoint. Every scrape of /metrics
// gets a collection of the extensions and of the boards' statistics (scrapes at once
// share one: scrape_collector.hpp). It serves whether the driver is there or not (an
// extension whose open failed is loaded again at each collection); helixor_up tells.
#include <iostream>
#include <optional>

#include "board_statistics.hpp"
#include "commands.hpp"
#include "host_session.hpp"
#include "http_server.hpp"
#include "prometheus_text.hpp"
#include "scrape_collector.hpp"
#include "stop_signal.hpp"

namespace hx::hxperf {

namespace {

constexpr const char* kIndexPage =
    "<html><head><title>hxperf</title></head><body><h1>Helixor performance counters</h1>"
    "<p><a href=\"/metrics\">Metrics</a></p></body></html>\n";

bool Loopback(const std::string& host) { return host.rfind("127.", 0) == 0 || host == "::1" || host == "localhost"; }

}  // namespace

int RunServe(const ServeOptions& options) {
  std::string error;
  const auto address = ParseListenAddress(options.listen, &error);
  if (!address) {
    Complain(error);
    return kExitUsage;
  }
  auto host = OpenHost(options.host);
  if (!host) return kExitFailed;
  auto server = HttpServer::Listen(*address, &error);
  if (!server) {
    Complain(error);
    return kExitFailed;
  }
  if (!Loopback(address->host))
    Complain("warning: " + address->host + " is not a loopback address; anyone who can reach it can read the counters");
  // The boards' statistics beside the counters; without the management library the
  // counters are served alone.
  std::optional<BoardStatisticsSource> boardStatistics = BoardStatisticsSource::Load(&error);
  if (!boardStatistics) Complain("the boards' statistics are not served: " + error);
  StopSignal stop;
  std::cout << "Serving metrics on http://" << server->boundAddress() << "/metrics" << std::endl;
  ScrapeCollector collector(std::move(*host), std::move(boardStatistics));
  server->Serve(
      [&](std::string_view path) -> HttpResponse {
        if (path == "/metrics") return {200, kExpositionContentType, collector.Scrape()};
        if (path == "/") return {200, "text/html; charset=utf-8", kIndexPage};
        return {404, "text/plain; charset=utf-8", "not found; the metrics are at /metrics\n"};
      },
      stop.fd());
  return kExitOk;
}

}  // namespace hx::hxperf
