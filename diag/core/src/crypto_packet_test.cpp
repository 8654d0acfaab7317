// The packet test of the board test page (command 1003): the input file cut into
// packets and sent to the board in one crypto request with the options page's
// settings, the output written and compared byte by byte with the expected results,
// the side-by-side dump left for the results page.
#include "hx/diag/crypto_packet_test.hpp"

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "hx/devaccess/control_codes.hpp"
#include "hx/diag/diag_page.hpp"
#include "hx/diag/log_format.hpp"
#include "hx/diag/results_page.hpp"
#include "hx/diag/same_file.hpp"
#include "hx/diag/sheet.hpp"
#include "hx/diag/unique_file.hpp"
#include "hx/platform/system_error_text.hpp"

namespace hx::diag {

using namespace devaccess;

namespace {

constexpr std::uint32_t kMd5DigestBytes = 16;
constexpr std::uint32_t kSha1DigestBytes = 20;
// A page outside a sheet has no options or results page to run with.
constexpr const char* kNeedsThePages = "abort:  the packet test needs the options and results pages";
constexpr std::uint64_t kMaxFileBytes = std::numeric_limits<std::uint32_t>::max();

constexpr const char* kDumpFormat =
    "%2X\t%2X\t%2X\t%2X\t%2X\t%2X\t%2X\t%2X\t\t%c\t%c\t%c\t%c\t%c\t%c\t%c\t%c\t\t"
    "%2X\t%2X\t%2X\t%2X\t%2X\t%2X\t%2X\t%2X\t\t%c\t%c\t%c\t%c\t%c\t%c\t%c\t%c\t\t%c";

char Shown(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.'; }

// The whole file; nothing when it cannot be read or is longer than a 32-bit length.
std::optional<std::vector<std::uint8_t>> ReadAll(std::FILE* file) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (bytes.size() > kMaxFileBytes) {
      errno = EFBIG;
      return std::nullopt;
    }
    if (got < sizeof chunk) break;
  }
  if (std::ferror(file)) return std::nullopt;
  return bytes;
}

// An expected-results file that is not there: compared against zeros, without a message.
bool Missing(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace

std::uint32_t DigestLength(std::uint32_t modeFlags) {
  if ((modeFlags & (HX_CRYPTO_MD5 | HX_CRYPTO_SHA1)) == 0) return 0;
  return (modeFlags & HX_CRYPTO_MD5) != 0 ? kMd5DigestBytes : kSha1DigestBytes;
}

std::optional<std::uint32_t> CryptoOutputLength(std::uint32_t modeFlags, std::uint32_t inputLength,
                                                std::uint32_t packets) {
  const std::uint64_t digests = static_cast<std::uint64_t>(packets) * DigestLength(modeFlags);
  if ((modeFlags & HX_CRYPTO_ENCODE) != 0) {
    const std::uint64_t length = inputLength + digests;
    if (length > kMaxFileBytes) return std::nullopt;
    return static_cast<std::uint32_t>(length);
  }
  if (digests > inputLength) return std::nullopt;
  return static_cast<std::uint32_t>(inputLength - digests);
}

std::size_t ComparisonLength(std::uint32_t outputLength, std::size_t expectedLength) {
  const std::size_t larger = std::max<std::size_t>(outputLength, expectedLength);
  return (larger + 7) / 8 * 8;
}

std::string DumpLine(std::span<const std::uint8_t, 8> o, std::span<const std::uint8_t, 8> e) {
  bool differ = false;
  for (std::size_t i = 0; i < 8; ++i) differ = differ || o[i] != e[i];
  std::string line = Format(kDumpFormat, o[0], o[1], o[2], o[3], o[4], o[5], o[6], o[7], Shown(o[0]), Shown(o[1]),
                            Shown(o[2]), Shown(o[3]), Shown(o[4]), Shown(o[5]), Shown(o[6]), Shown(o[7]), e[0], e[1],
                            e[2], e[3], e[4], e[5], e[6], e[7], Shown(e[0]), Shown(e[1]), Shown(e[2]), Shown(e[3]),
                            Shown(e[4]), Shown(e[5]), Shown(e[6]), Shown(e[7]), differ ? '*' : '?');
  // The blank fill of "%2X" becomes a leading zero (a space shown as a character too);
  // then the mark of a matching line, and any "?" shown, become blanks.
  for (char& c : line) c = c == ' ' ? '0' : c;
  for (char& c : line) c = c == '?' ? ' ' : c;
  return line;
}

bool CDiagPage::OnCryptoTest() {
  // 1.
  AddToHistory(FileCombo::Expected, m_expectedPath);
  AddToHistory(FileCombo::Input, m_inputPath);
  AddToHistory(FileCombo::Output, m_outputPath);
  if (sheet_ == nullptr || sheet_->optionsPage == nullptr) {
    AppendLog(kNeedsThePages);
    return false;
  }
  // 2, 3.
  return run_crypto_test(sheet_->optionsPage->build_params());
}

bool CDiagPage::run_crypto_test(const CryptoTestParams& params) {
  COptionsPage* options = sheet_ != nullptr ? sheet_->optionsPage : nullptr;
  CResultsPage* results = sheet_ != nullptr ? sheet_->resultsPage : nullptr;
  if (options == nullptr || results == nullptr) {
    AppendLog(kNeedsThePages);
    return false;
  }
  // 1.
  HxCryptoRequest request{};
  request.mode = params.modeFlags;
  request.optionWord = params.reserved1 == 0 ? 1 : 0;
  request.option112 = params.reserved3;
  request.option114 = params.reserved4;
  request.packetCount = params.packets;
  request.fragmentCount = params.fragments;
  request.option124 = params.reserved5;
  const auto iv = options->ivBytes();
  const auto key = options->keyBytes();
  const auto authKey = options->authKeyBytes();
  std::memcpy(request.iv, iv.data(), iv.size());
  std::memcpy(request.key, key.data(), key.size());
  std::memcpy(request.authKey, authKey.data(), authKey.size());

  // 2. Nothing is opened for a run the board cannot take; nor for no packets at all,
  // which cannot divide the input.
  if (request.packetCount > kMaxCryptoPackets) {
    AddLogLineDirect("abort: too many packets/commands");
    return false;
  }
  if (request.packetCount == 0) {
    AppendLog("abort:  packet count 0: the input cannot be cut into no packets");
    return false;
  }
  // The output file is emptied before the board is asked: it must be neither of the
  // files the test reads.
  if (SameFile(m_outputPath, m_inputPath)) {
    AppendLog(Format("abort:  the output file %s is the input file", m_outputPath.c_str()));
    return false;
  }
  if (SameFile(m_outputPath, m_expectedPath)) {
    AppendLog(Format("abort:  the output file %s is the expected-results file", m_outputPath.c_str()));
    return false;
  }
  // 3, 4.
  std::vector<std::uint8_t> input;
  {
    UniqueFile in = OpenFile(m_inputPath, "rb");
    if (!in) {
      AppendLog("Can't open input file ");
      return false;
    }
    auto bytes = ReadAll(in.get());
    if (!bytes) {
      AppendLog(Format("abort:  input file %s cannot be read: %s", m_inputPath.c_str(),
                       platform::SystemErrorText(errno).c_str()));
      return false;
    }
    input = std::move(*bytes);
  }
  const auto inputLength = static_cast<std::uint32_t>(input.size());
  // 5.
  if (inputLength % request.packetCount != 0) {
    AppendLog(Format("abort:  input size %u not a multiple of %u packets", inputLength, request.packetCount));
    return false;
  }
  // 6. An input shorter than the digests it should carry is refused before the output
  // file is touched.
  const auto outputLength = CryptoOutputLength(request.mode, inputLength, request.packetCount);
  if (!outputLength) {
    AppendLog(Format("abort:  input size %u shorter than the %u digest bytes of %u packets", inputLength,
                     DigestLength(request.mode) * request.packetCount, request.packetCount));
    return false;
  }
  // 8, before 7: the expected results are read before the output file is emptied, so
  // that a run that cannot compare destroys nothing. A missing expected file compares
  // against zeros, without a message.
  std::vector<std::uint8_t> expectedBytes;
  int expectedError = 0;
  if (UniqueFile expected = OpenFile(m_expectedPath, "rb")) {
    auto bytes = ReadAll(expected.get());
    if (bytes) expectedBytes = std::move(*bytes);
    expectedError = bytes ? 0 : errno;
  } else if (!Missing(errno)) {
    expectedError = errno;
  }
  if (expectedError != 0) {
    AppendLog(Format("abort:  expected-results file %s cannot be read: %s", m_expectedPath.c_str(),
                     platform::SystemErrorText(expectedError).c_str()));
    return false;
  }
  // 7.
  UniqueFile out = OpenFile(m_outputPath, "wb");
  if (!out) {
    AppendLog("Can't open output file ");
    return false;
  }
  // 9.
  const std::size_t compareLength = ComparisonLength(*outputLength, expectedBytes.size());
  std::vector<std::uint8_t> outputArea(compareLength, 0);
  std::vector<std::uint8_t> expectedArea(compareLength, 0);
  std::copy(expectedBytes.begin(), expectedBytes.end(), expectedArea.begin());
  request.input = input.data();
  request.inputLength = inputLength;
  request.output = outputArea.data();
  request.outputLength = *outputLength;

  // 10.
  if (!table_.currentHandle) table_.OpenCurrentDevice();
  HxResult reply{};
  if (!DeviceIoControl(table_.currentHandle, IOCTL_HX_CRYPTO_REQUEST, &request, sizeof request, &reply, sizeof reply)) {
    // 11. Neither output nor comparison.
    AppendLog("DeviceIoControl failed");
    CloseUnlessRunning();
    return false;
  }
  // 12.
  const bool boardPassed = reply.result == kResultPassed;
  if (boardPassed) {
    const float microseconds = static_cast<float>(reply.elapsed) * 0.001f;
    AppendLog(Format("Crypto test successful.  Time:  %.3f usecs", static_cast<double>(microseconds)));
  } else {
    AppendLog("Crypto test failed");
    LogRegisters(reply);
  }
  // 13. Also after a failed result.
  bool written = std::fwrite(outputArea.data(), 1, *outputLength, out.get()) == *outputLength;
  written = std::fclose(out.release()) == 0 && written;
  if (!written)
    AppendLog(
        Format("Error %s writing output file %s", platform::SystemErrorText(errno).c_str(), m_outputPath.c_str()));
  // 14.
  results->m_lines.clear();
  bool allEqual = true;
  for (std::size_t at = 0; at < compareLength; at += 8) {
    const std::span<const std::uint8_t, 8> o(outputArea.data() + at, 8), e(expectedArea.data() + at, 8);
    allEqual = allEqual && std::equal(o.begin(), o.end(), e.begin());
    results->m_lines.push_back(DumpLine(o, e));
  }
  // 15.
  const bool passed = boardPassed && allEqual;
  AppendLog(passed ? "Compare successful" : "Compare failed");
  // 16.
  CloseUnlessRunning();
  return passed && written;
}

}  // namespace hx::diag
