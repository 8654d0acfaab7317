#pragma once
// hxboardctl's --json: each reads the text that the driver answers a management
// command with and writes it as one JSON document (with a final newline), or nullopt
// when a line is not of the command's form. The keys are stable:
//
//   list      {"boards": [{"board": "main:1", "family": "main", "number": 1,
//                          "model": "HX600", "location": "bus 2 dev 11", "state": "healthy"}, ...]}
//   stats     {"board": "total", "statistics": {"blocksEncrypted": 0, ..., "boardStatus": 0}}
//   status    {"connections": 1, "max_connections": 256, ..., "workers": 4}
//   wmi get   {"instances": [{"path": "HelixorDeviceInformation.InstanceName=\"HXD6W2K1\"",
//                             "InstanceName": "HXD6W2K1", "hxKeyOps": 0, ..., "hxDevName": "..."}, ...]}
#include <optional>
#include <string>
#include <string_view>

namespace hx::driver::ctl {

std::optional<std::string> ListJson(std::string_view text);
// board: what was asked for (N, FAMILY:N, total, ...), echoed as "board".
std::optional<std::string> StatsJson(std::string_view board, std::string_view text);
std::optional<std::string> StatusJson(std::string_view text);
std::optional<std::string> DeviceInformationJson(std::string_view text);

}  // namespace hx::driver::ctl
