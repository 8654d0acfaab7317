#pragma once
// The command line of every program of the suite, parsed by one rule: a usage error
// (an unknown option or subcommand, a missing argument, a value that is refused) is
// told on stderr as "PROGRAM: what is wrong", naming the argument, with a pointer to
// --help, and ends the program with kExitUsage; --help and --version print their
// text and end it with 0.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace hx::platform {

inline constexpr int kExitUsage = 2;

// Parses argv into app. Empty when the program goes on; otherwise the status to exit
// with, everything already said.
std::optional<int> ParseCommandLine(CLI::App& app, std::string_view program, int argc, const char* const* argv);

// Accepts a decimal whole number of at least `least` (a count): "-5" is told as
// "-5 is not a whole number from 0".
CLI::Validator WholeNumberFrom(std::uint64_t least);

// Reports a usage error found after parsing ("PROGRAM: message" and the pointer to
// --help) and returns kExitUsage.
int UsageError(std::string_view program, std::string_view message);

}  // namespace hx::platform
