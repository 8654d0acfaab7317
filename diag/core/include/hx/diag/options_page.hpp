#pragma once
// COptionsPage: the crypto test options (dialog 108 "Options"). Never shown as a tab;
// the board test page's packet test reads its settings: the direction, the cipher
// (frozen while the direction is None), the digest, the packet and fragment counts,
// the 8-byte initial vector, the 24-byte cipher key and the 64-byte authentication key.
//
// A front end shows OptionsPageControls (one text per edit, one choice per radio
// group), forwards the radio clicks to the On... methods, and runs DoDataExchange;
// cipherButtonsPushed() tells it to show DES and 3DES as not applying.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "hx/devaccess/records.hpp"

namespace hx::diag {

class CPSheet;

// The options block handed to the packet test.
struct CryptoTestParams {
  std::uint32_t enable = 0;
  std::uint32_t modeFlags = 0;  // HX_CRYPTO_* of records.hpp
  std::uint32_t reserved1 = 0;
  std::uint32_t reserved2 = 0;
  std::uint16_t packets = 0;
  std::uint16_t fragments = 0;
  std::uint16_t reserved3 = 0;
  std::uint16_t reserved4 = 0;
  std::uint16_t reserved5 = 0;
};

// Control ids of dialog 108.
enum class OptionsControl : int {
  Packets = 1022,
  Fragments = 1023,
  Iv0 = 1035,       // then 1043 to 1049 for bytes 1 to 7
  Key0 = 1058,      // key byte k in 1058 + k
  AuthKey0 = 1082,  // authentication-key byte j in 1082 + j
  AuthNone = 1029,
  AuthMd5 = 1020,
  AuthSha1 = 1021,
  CipherDes = 1008,
  Cipher3Des = 1009,
  DirectionNone = 1036,
  DirectionEncode = 1018,
  DirectionDecode = 1019,
};

// The edit control of initial-vector byte i.
int IvControlId(int i);

// What the page's controls hold: the edits' texts and the radio groups' choices.
struct OptionsPageControls {
  std::string packets;
  std::string fragments;
  std::array<std::string, 8> iv;
  std::array<std::string, 24> key;
  int auth = 0;
  int cipher = 0;
  std::array<std::string, 64> authKey;
  int direction = 0;
};

// An entry the data exchange refused: the edit to give the focus and the standard text.
struct OptionsValidationError {
  int controlId;
  std::string message;  // "Please enter an integer between 0 and 255." or "Please enter an integer."
};

class COptionsPage {
 public:
  static constexpr int kTemplate = 108;
  static constexpr const char* kCaption = "Options";
  static constexpr int kDirectionNone = 0, kDirectionEncode = 1, kDirectionDecode = 2;
  static constexpr int kCipherDes = 0, kCipher3Des = 1;
  static constexpr int kAuthNone = 0, kAuthMd5 = 1, kAuthSha1 = 2;

  explicit COptionsPage(CPSheet* sheet = nullptr) : sheet_(sheet) {}
  CPSheet* sheet() const { return sheet_; }

  // The defaults the sheet gives the page at start: 1 packet, 1 fragment, encode with
  // DES, no authentication, and key bytes computed from their positions.
  void SetDefaults();

  // --- radio commands -------------------------------------------------------
  void OnDirectionNone();    // 1036: the cipher choice freezes
  void OnDirectionEncode();  // 1018
  void OnDirectionDecode();  // 1019
  // 1008 (kCipherDes), 1009 (kCipher3Des): the choice, or while the direction is
  // None the frozen one again.
  void OnCipherClicked(int cipher);
  // DES and 3DES shown pushed (not applying): while the direction is None.
  bool cipherButtonsPushed() const { return cipherButtonsPushed_; }

  // --- data exchange ----------------------------------------------------------
  // To the controls (saveAndValidate false) or from them (true), in the template's
  // order: packets, fragments, vector, key, authentication, cipher, authentication key,
  // direction. From the controls it stops at the first bad entry (the members before
  // it are taken) and returns it.
  std::optional<OptionsValidationError> DoDataExchange(OptionsPageControls& controls, bool saveAndValidate);

  // --- for the packet test ---------------------------------------------------------
  // Fills m_params from the members and returns it.
  const CryptoTestParams& build_params();
  // The bytes in screen order, each member's low 8 bits.
  std::array<std::uint8_t, 8> ivBytes() const;
  std::array<std::uint8_t, 24> keyBytes() const;
  std::array<std::uint8_t, 64> authKeyBytes() const { return m_authKey; }

  std::int32_t m_packets = 0;
  std::int32_t m_fragments = 0;
  std::array<std::int32_t, 8> m_iv{};
  std::array<std::int32_t, 24> m_key{};
  std::array<std::uint8_t, 64> m_authKey{};
  std::int32_t m_auth = 0;
  std::int32_t m_cipher = 0;
  std::int32_t m_direction = 0;
  std::int32_t m_savedCipher = 0;  // the cipher in force when the direction became None
  CryptoTestParams m_params;

 private:
  CPSheet* sheet_;
  bool cipherButtonsPushed_ = false;
};

}  // namespace hx::diag
