#pragma once
// Shared pieces of hxdiag's tests: a board test page wired to a headless view, a
// recording shell-open hook and a fixed-width measurer, and board configurations for
// the private hxboardd.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "hx/diag/diag_page.hpp"
#include "hx/diag/headless_diag_view.hpp"
#include "hx/diag/text_measurer.hpp"

namespace hx::diag::testing {

// Two main-family boards (the daemon's default): an HX600 at bus 2 dev 11, an HX610 in slot 4.
inline constexpr const char* kTwoMainBoards = "";
// One HX600 served only under the second family.
inline constexpr const char* kSecondFamilyHx600 = "[[board]]\ntype = 0x0600\nfamily = \"second\"\nslot = 7\n";
// The main family with no board: instance 0 alone.
inline constexpr const char* kOnlyInstanceZero = "families = [\"main\"]\n";
// An HX310 (chip type 0) at bus 1 dev 3.
inline constexpr const char* kTypeZeroBoard = "[[board]]\ntype = 0\nbus = 1\ndevice = 3\n";
// One HX610 at bus 6 dev 2.
inline constexpr const char* kOneHx610 = "[[board]]\ntype = 0x0610\nbus = 6\ndevice = 2\n";

// A page as a front end would wire it; the view outlives the page.
struct PageHarness {
  HeadlessDiagView view;
  FixedWidthMeasurer measurer{FixedWidthMeasurer::kDefaultCharWidth};
  std::vector<std::filesystem::path> opened;  // files handed to the shell-open hook
  CDiagPage page;

  PageHarness() {
    page.SetView(&view);
    page.SetTextMeasurer(&measurer);
    page.SetShellOpen(
        [this](const std::filesystem::path& file, const std::filesystem::path&) { opened.push_back(file); });
  }
  const std::vector<std::string>& log() const { return page.logLines(); }
  // The log lines appended since line `from`.
  std::vector<std::string> LogFrom(std::size_t from) const {
    const auto& lines = page.logLines();
    return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end()};
  }
};

// "TEXT ... hh:mm:ss"
inline ::testing::Matcher<std::string> TimeStamped(const std::string& text) {
  return ::testing::MatchesRegex(std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                                 R"( \.\.\. [0-2][0-9]:[0-5][0-9]:[0-6][0-9])");
}

}  // namespace hx::diag::testing
