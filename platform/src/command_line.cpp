// One rule for the suite's command lines: usage errors exit with status 2.
#include "hx/platform/command_line.hpp"

#include <charconv>
#include <iostream>
#include <string>

namespace hx::platform {

int UsageError(std::string_view program, std::string_view message) {
  std::cerr << program << ": " << message << "\n(run " << program << " --help for the usage)\n";
  return kExitUsage;
}

CLI::Validator WholeNumberFrom(std::uint64_t least) {
  return CLI::Validator(
      [least](std::string& text) -> std::string {
        std::uint64_t value = 0;
        const char* end = text.data() + text.size();
        auto [ptr, ec] = std::from_chars(text.data(), end, value);
        if (ec == std::errc() && ptr == end && value >= least) return {};
        return text + " is not a whole number from " + std::to_string(least);
      },
      "N>=" + std::to_string(least));
}

std::optional<int> ParseCommandLine(CLI::App& app, std::string_view program, int argc, const char* const* argv) {
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::RequiredError& e) {
    // The parser checks what is required before it looks at what is left over: an
    // argument it did not know is the first thing wrong, not the subcommand or value
    // that is then missing ("hxperf --bogus").
    if (app.remaining_size(true) > 0) return UsageError(program, CLI::ExtrasError(app.remaining(true)).what());
    return UsageError(program, e.what());
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    return UsageError(program, e.what());
  }
}

}  // namespace hx::platform
