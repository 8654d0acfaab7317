// The crypto test options page: defaults, the options block, the cipher frozen while
// the direction is None, and the validation of its entries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hx/diag/options_page.hpp"

namespace hx::diag::testing {
namespace {

using namespace devaccess;

// Tests change the page in two ways: through DoDataExchange, which validates the texts, or by
// setting members directly, which does not. build_params() then shows what a board test would be
// given.
class OptionsPage : public ::testing::Test {
 protected:
  void SetUp() override { page_.SetDefaults(); }
  // The page's controls as the page last set them.
  OptionsPageControls Controls() {
    OptionsPageControls controls;
    // false copies from the page to the controls and true from the controls to the page. Starting
    // from these texts, a test can alter one entry and leave the rest valid.
    EXPECT_FALSE(page_.DoDataExchange(controls, false).has_value());
    return controls;
  }
  COptionsPage page_;
};

TEST_F(OptionsPage, DefaultsGiveEncodeWithDesOnePacket) {
  const CryptoTestParams& params = page_.build_params();
  EXPECT_EQ(params.enable, 1u);
  // 0x01 for encode plus 0x08 for DES; no authentication adds nothing.
  EXPECT_EQ(params.modeFlags, 0x09u);
  EXPECT_EQ(params.packets, 1);
  EXPECT_EQ(params.fragments, 1);
  // Or-ing the fields gives zero only if all five are zero.
  EXPECT_EQ(params.reserved1 | params.reserved2 | params.reserved3 | params.reserved4 | params.reserved5, 0u);
  EXPECT_EQ(page_.ivBytes().size(), 8u);
  EXPECT_EQ(page_.keyBytes().size(), 24u);
  EXPECT_EQ(page_.authKeyBytes().size(), 64u);
  EXPECT_FALSE(page_.cipherButtonsPushed());
}

TEST_F(OptionsPage, ModeFlagsFromTheThreeGroups) {
  // The bits add up from the three groups: encode 0x01, decode 0x02, 3DES 0x04, DES 0x08, MD5
  // 0x10, SHA-1 0x20. Decode with 3DES and SHA-1 is 0x02 + 0x04 + 0x20 = 0x26. Without a direction
  // the cipher adds no bit, whichever one is selected.
  const struct {
    int direction, cipher, auth;
    std::uint32_t flags;
  } cases[] = {
      {2, 1, 2, 0x26},  // decode, 3DES, SHA-1
      {0, 0, 1, 0x10},  // no direction: no cipher bit, MD5
      {0, 1, 0, 0x00}, {1, 1, 1, 0x15}, {2, 0, 0, 0x0A},
  };
  for (const auto& c : cases) {
    // Setting the members directly skips the click handlers, so 3DES can be combined with no
    // direction, which the frozen buttons would prevent.
    page_.m_direction = c.direction;
    page_.m_cipher = c.cipher;
    page_.m_auth = c.auth;
    EXPECT_EQ(page_.build_params().modeFlags, c.flags) << c.direction << c.cipher << c.auth;
  }
}

TEST_F(OptionsPage, CountsReachTheBlockAsTheirLow16Bits) {
  OptionsPageControls controls = Controls();
  controls.packets = "65537";
  controls.fragments = "-1";
  ASSERT_FALSE(page_.DoDataExchange(controls, true).has_value());
  // The page keeps the full number and just the block cuts it: 65537 is 0x10001, whose low 16 bits
  // are 1, and -1 becomes 0xFFFF.
  EXPECT_EQ(page_.m_packets, 65537);
  EXPECT_EQ(page_.build_params().packets, 1);
  EXPECT_EQ(page_.build_params().fragments, 0xFFFF);
}

TEST_F(OptionsPage, CipherIsFrozenWhileTheDirectionIsNone) {
  page_.OnDirectionNone();
  EXPECT_TRUE(page_.cipherButtonsPushed());
  // The click is ignored and not remembered: DES is still the cipher afterwards.
  page_.OnCipherClicked(COptionsPage::kCipher3Des);
  EXPECT_EQ(page_.m_cipher, COptionsPage::kCipherDes) << "DES stays selected";
  EXPECT_EQ(page_.build_params().modeFlags, 0u);
  // A direction releases the buttons and the choice.
  page_.OnDirectionDecode();
  EXPECT_FALSE(page_.cipherButtonsPushed());
  page_.OnCipherClicked(COptionsPage::kCipher3Des);
  EXPECT_EQ(page_.build_params().modeFlags, HX_CRYPTO_DECODE | HX_CRYPTO_3DES);
  // None again freezes 3DES, the cipher then in force.
  page_.OnDirectionNone();
  page_.OnCipherClicked(COptionsPage::kCipherDes);
  EXPECT_EQ(page_.m_cipher, COptionsPage::kCipher3Des);
  page_.OnDirectionEncode();
  // The DES click made while frozen has no later effect, so encoding starts with the 3DES chosen
  // before.
  EXPECT_EQ(page_.build_params().modeFlags, HX_CRYPTO_ENCODE | HX_CRYPTO_3DES);
}

TEST_F(OptionsPage, EntriesAreValidated) {
  // Each case spoils one entry and names the control that must be reported. Control numbers follow
  // the index within the key (1058 to 1081) and the authentication key (1082 to 1145), but not
  // within the IV, where index 0 is 1035 and index 7 is 1049. Text that is no integer, is empty or
  // is too large for an int gets the general message; an integer outside a byte gets the range
  // message.
  const struct {
    void (*edit)(OptionsPageControls&);
    int control;
    const char* message;
  } cases[] = {
      {[](OptionsPageControls& c) { c.iv[0] = "256"; }, 1035, "Please enter an integer between 0 and 255."},
      {[](OptionsPageControls& c) { c.iv[7] = "-1"; }, 1049, "Please enter an integer between 0 and 255."},
      {[](OptionsPageControls& c) { c.key[23] = "256"; }, 1081, "Please enter an integer between 0 and 255."},
      {[](OptionsPageControls& c) { c.authKey[63] = "256"; }, 1145, "Please enter an integer between 0 and 255."},
      {[](OptionsPageControls& c) { c.authKey[0] = "0x10"; }, 1082, "Please enter an integer."},
      {[](OptionsPageControls& c) { c.packets = "four"; }, 1022, "Please enter an integer."},
      {[](OptionsPageControls& c) { c.fragments = ""; }, 1023, "Please enter an integer."},
      {[](OptionsPageControls& c) { c.packets = "99999999999"; }, 1022, "Please enter an integer."},
  };
  for (const auto& c : cases) {
    // Taken afresh for each case, so the bad entry of the case before is gone.
    OptionsPageControls controls = Controls();
    c.edit(controls);
    const auto error = page_.DoDataExchange(controls, true);
    // Has to stop the test, since the next lines read through error.
    ASSERT_TRUE(error.has_value()) << c.control;
    EXPECT_EQ(error->controlId, c.control);
    EXPECT_EQ(error->message, c.message);
  }
  OptionsPageControls controls = Controls();
  // Blanks around a number and a leading plus sign are accepted, and both ends of the range, 0 and
  // 255, are valid.
  controls.iv[3] = " 255 ";
  controls.key[0] = "0";
  controls.authKey[5] = "+7";
  ASSERT_FALSE(page_.DoDataExchange(controls, true).has_value());
  EXPECT_EQ(page_.ivBytes()[3], 255);
  EXPECT_EQ(page_.keyBytes()[0], 0);
  EXPECT_EQ(page_.authKeyBytes()[5], 7);
}

// The exchange is not all or nothing. Entries before the bad one are already stored in the page,
// while the bad one and those after it keep their old values.
TEST_F(OptionsPage, ExchangeStopsAtTheFirstBadEntryInTemplateOrder) {
  OptionsPageControls controls = Controls();
  controls.packets = "3";
  controls.key[2] = "300";
  controls.auth = COptionsPage::kAuthSha1;  // after the key in the exchange order
  controls.authKey[0] = "9";
  const auto error = page_.DoDataExchange(controls, true);
  ASSERT_TRUE(error.has_value());
  // The key's controls start at 1058, so index 2 is 1060.
  EXPECT_EQ(error->controlId, 1060);
  EXPECT_EQ(page_.m_packets, 3) << "taken before the bad entry";
  EXPECT_EQ(page_.m_auth, COptionsPage::kAuthNone) << "not reached";
  EXPECT_NE(page_.authKeyBytes()[0], 9);
}

TEST_F(OptionsPage, BytesComeInScreenOrder) {
  OptionsPageControls controls = Controls();
  for (int i = 0; i < 8; ++i) controls.iv[static_cast<std::size_t>(i)] = std::to_string(i + 1);
  // Gives every key byte its own value, from 100 at index 0 to 123 at index 23, so swapped or
  // shifted bytes would show.
  for (int k = 0; k < 24; ++k) controls.key[static_cast<std::size_t>(k)] = std::to_string(100 + k);
  ASSERT_FALSE(page_.DoDataExchange(controls, true).has_value());
  EXPECT_THAT(page_.ivBytes(), ::testing::ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
  EXPECT_EQ(page_.keyBytes()[0], 100);
  EXPECT_EQ(page_.keyBytes()[23], 123);
  // Back to the controls as decimal texts.
  EXPECT_EQ(Controls().key[23], "123");
}

}  // namespace
}  // namespace hx::diag::testing
