// hxd6pm_client: a process that loads libhxd6pm the way a performance host does and
// calls its entry points on command, so that tests can drive several processes.
//
// Commands on stdin, one per line, each answered with one line on stdout:
//   open                  -> "status N"
//   collect ROOM [QUERY]  -> "status N bytes B objects O advanced A query-kept K data HEX"
//                            (HEX: the whole ROOM-byte buffer, which starts as 0xCD bytes)
//   collect-null ROOM     -> the same with a null query
//   close                 -> "status N"
// The first line it prints is "ready", or "error MESSAGE" when the library does not load.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "hx/perf/hxd6pm.h"
#include "hx/platform/library.hpp"

namespace {

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

}  // namespace

int main() {
  std::string error;
  auto library = hx::platform::SuiteLibrary::Load("libhxd6pm.so", &error);
  auto* open = library ? library->Function<HxPerfOpenFn>("HxOpenPerf") : nullptr;
  auto* collect = library ? library->Function<HxPerfCollectFn>("HxCollectPerf") : nullptr;
  auto* close = library ? library->Function<HxPerfCloseFn>("HxClosePerf") : nullptr;
  if (open == nullptr || collect == nullptr || close == nullptr) {
    std::cout << "error " << (error.empty() ? "missing entry point" : error) << std::endl;
    return 1;
  }
  std::cout << "ready" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "open") {
      std::cout << "status " << open(nullptr) << std::endl;
    } else if (command == "close") {
      std::cout << "status " << close() << std::endl;
    } else if (command == "collect" || command == "collect-null") {
      std::uint32_t room = 0;
      words >> room;
      std::string rest;
      std::getline(words, rest);
      if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
      const std::u16string query(rest.begin(), rest.end());  // the tests' queries are ASCII
      std::u16string given = query;
      std::vector<std::uint8_t> buffer(room, 0xCD);
      void* data = buffer.data();
      std::uint32_t bytes = room;
      std::uint32_t objects = 99;
      const std::uint32_t status = collect(command == "collect" ? given.c_str() : nullptr, &data, &bytes, &objects);
      std::cout << "status " << status << " bytes " << bytes << " objects " << objects << " advanced "
                << (static_cast<std::uint8_t*>(data) - buffer.data()) << " query-kept " << (given == query) << " data "
                << Hex(buffer) << std::endl;
    } else if (command == "quit") {
      break;
    } else {
      std::cout << "error unknown command" << std::endl;
    }
  }
  return 0;
}
