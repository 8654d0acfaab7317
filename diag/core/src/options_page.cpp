// The crypto test options page: defaults, the direction and cipher interlock, the data
// exchange with its validation, and the options block of a run.
#include "hx/diag/options_page.hpp"

#include <cerrno>
#include <cstdlib>

#include "hx/diag/log_format.hpp"

namespace hx::diag {

namespace {

using namespace devaccess;

constexpr const char* kNotAnInteger = "Please enter an integer.";
constexpr const char* kNotAByte = "Please enter an integer between 0 and 255.";

// An edit's text as an integer: white space around it, an optional sign, decimal digits.
std::optional<std::int32_t> ParseInteger(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  // An empty or blank edit is not an integer; it is reported instead of being read as 0.
  if (begin == std::string::npos) return std::nullopt;
  std::size_t end = text.find_last_not_of(" \t") + 1;
  const std::string trimmed = text.substr(begin, end - begin);
  const std::size_t digitsAt = (trimmed[0] == '-' || trimmed[0] == '+') ? 1 : 0;
  // The whole text is checked first because strtoll would stop quietly at the first bad character
  // and turn "12a" into 12. A lone sign fails too, since no digit follows it.
  if (digitsAt == trimmed.size() || trimmed.find_first_not_of("0123456789", digitsAt) != std::string::npos)
    return std::nullopt;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make a
  // good number fail.
  errno = 0;
  const long long value = std::strtoll(trimmed.c_str(), nullptr, 10);
  // Two limits apply: ERANGE catches what does not fit a long long, the comparisons what does not
  // fit 32 bits, such as 2147483648.
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// One edit of the exchange: the text to the member or the member to the text.
template <typename Member>
std::optional<OptionsValidationError> ExchangeEdit(std::string& text, Member& member, int controlId, bool save,
                                                   bool byteRange) {
  // Writing the member to the text cannot fail; errors arise only when saving.
  if (!save) {
    text = Format("%d", static_cast<int>(member));
    return std::nullopt;
  }
  const auto value = ParseInteger(text);
  // The member keeps its old value on this return and on the next one.
  if (!value) return OptionsValidationError{controlId, kNotAnInteger};
  if (byteRange && (*value < 0 || *value > 255)) return OptionsValidationError{controlId, kNotAByte};
  member = static_cast<Member>(*value);
  return std::nullopt;
}

// Radio choices are copied as they are, without a range check.
void ExchangeRadio(int& control, std::int32_t& member, bool save) {
  if (save) {
    member = control;
  } else {
    control = member;
  }
}

// Each member's low 8 bits.
template <std::size_t N>
std::array<std::uint8_t, N> LowBytes(const std::array<std::int32_t, N>& members) {
  std::array<std::uint8_t, N> bytes{};
  // The conversion keeps the value modulo 256: 255 stays 255, while 300 would become 44. Values
  // saved through DoDataExchange are already between 0 and 255.
  for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<std::uint8_t>(members[i]);
  return bytes;
}

}  // namespace

// The first id stands apart from the run that starts at 1043, so a table is used instead of a base
// plus i. The index must be 0 to 7.
int IvControlId(int i) {
  static constexpr int kIds[8] = {1035, 1043, 1044, 1045, 1046, 1047, 1048, 1049};
  return kIds[i];
}

// The saved cipher is set together with the current one, so that OnCipherClicked has a valid
// choice to put back from the start.
void COptionsPage::SetDefaults() {
  m_packets = 1;
  m_fragments = 1;
  m_direction = kDirectionEncode;
  m_cipher = kCipherDes;
  m_auth = kAuthNone;
  m_savedCipher = kCipherDes;
  m_params = CryptoTestParams{};
  cipherButtonsPushed_ = false;
  // Default bytes from their positions: the vector 00 11 22 .. 77; the key three
  // different DES keys 10..17, 20..27, 30..37; the authentication key 00 01 .. 3f.
  for (int i = 0; i < 8; ++i) m_iv[static_cast<std::size_t>(i)] = 0x11 * i;
  // The tens digit names the DES key and the units digit the byte in it: k = 9 gives 0x10 * 2 + 1
  // = 0x21.
  for (int k = 0; k < 24; ++k) m_key[static_cast<std::size_t>(k)] = 0x10 * (k / 8 + 1) + k % 8;
  for (int j = 0; j < 64; ++j) m_authKey[static_cast<std::size_t>(j)] = static_cast<std::uint8_t>(j);
}

// Remembers the current cipher, which OnCipherClicked puts back while no direction is set.
// m_cipher itself stays, and build_params ignores it in this state.
void COptionsPage::OnDirectionNone() {
  cipherButtonsPushed_ = true;
  m_direction = kDirectionNone;
  m_savedCipher = m_cipher;
}

// m_cipher is not touched, so the cipher chosen before None takes effect again.
void COptionsPage::OnDirectionEncode() {
  cipherButtonsPushed_ = false;
  m_direction = kDirectionEncode;
}

void COptionsPage::OnDirectionDecode() {
  cipherButtonsPushed_ = false;
  m_direction = kDirectionDecode;
}

// A click counts only while a direction is set.
void COptionsPage::OnCipherClicked(int cipher) {
  if (m_direction != kDirectionNone) {
    m_cipher = cipher;
    return;
  }
  // Frozen while the direction is None: the saved choice is checked again.
  cipherButtonsPushed_ = true;
  m_cipher = m_savedCipher;
}

// Moves all values between the controls and the members: with save true towards the members,
// otherwise towards the controls. It stops at the first bad edit and returns its control id and
// message. Nothing is rolled back: a bad key byte leaves the packets, the fragments, the vector
// and the earlier key bytes already stored.
std::optional<OptionsValidationError> COptionsPage::DoDataExchange(OptionsPageControls& c, bool save) {
  const int packetsId = static_cast<int>(OptionsControl::Packets);
  const int fragmentsId = static_cast<int>(OptionsControl::Fragments);
  if (auto error = ExchangeEdit(c.packets, m_packets, packetsId, save, false)) return error;
  if (auto error = ExchangeEdit(c.fragments, m_fragments, fragmentsId, save, false)) return error;
  for (int i = 0; i < 8; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (auto error = ExchangeEdit(c.iv[at], m_iv[at], IvControlId(i), save, true)) return error;
  }
  for (int k = 0; k < 24; ++k) {
    const auto at = static_cast<std::size_t>(k);
    // The key edits have consecutive ids, so byte 5 reports Key0 + 5; the authentication key below
    // works the same way.
    const int id = static_cast<int>(OptionsControl::Key0) + k;
    if (auto error = ExchangeEdit(c.key[at], m_key[at], id, save, true)) return error;
  }
  ExchangeRadio(c.auth, m_auth, save);
  ExchangeRadio(c.cipher, m_cipher, save);
  for (int j = 0; j < 64; ++j) {
    const auto at = static_cast<std::size_t>(j);
    const int id = static_cast<int>(OptionsControl::AuthKey0) + j;
    if (auto error = ExchangeEdit(c.authKey[at], m_authKey[at], id, save, true)) return error;
  }
  // The direction comes last, so an error in the authentication key leaves it unsaved although the
  // cipher was already stored.
  ExchangeRadio(c.direction, m_direction, save);
  return std::nullopt;
}

// Works from the members, not the controls, so edits must be saved with DoDataExchange first. The
// result refers to m_params, and the next call overwrites it.
const CryptoTestParams& COptionsPage::build_params() {
  const bool ciphered = m_direction != kDirectionNone;
  m_params.enable = 1;
  // Each choice adds its own flag. Encode with DES and no authentication gives DES and ENCODE;
  // direction None drops both the cipher and the direction flags and leaves at most the hash.
  m_params.modeFlags = (m_auth == kAuthSha1 ? HX_CRYPTO_SHA1 : 0u) | (m_auth == kAuthMd5 ? HX_CRYPTO_MD5 : 0u) |
                       (ciphered && m_cipher == kCipherDes ? HX_CRYPTO_DES : 0u) |
                       (ciphered && m_cipher == kCipher3Des ? HX_CRYPTO_3DES : 0u) |
                       (m_direction == kDirectionDecode ? HX_CRYPTO_DECODE : 0u) |
                       (m_direction == kDirectionEncode ? HX_CRYPTO_ENCODE : 0u);
  m_params.fragments = static_cast<std::uint16_t>(m_fragments);
  m_params.packets = static_cast<std::uint16_t>(m_packets);
  return m_params;
}

std::array<std::uint8_t, 8> COptionsPage::ivBytes() const { return LowBytes(m_iv); }

std::array<std::uint8_t, 24> COptionsPage::keyBytes() const { return LowBytes(m_key); }

}  // namespace hx::diag
