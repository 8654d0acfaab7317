// Which changes of the board's use are told, and how.
#include "board_notice.hpp"

#include <gtest/gtest.h>

#include "hx/offload/hxmodex.h"

namespace hx::provider {
namespace {

// Each row gives the use last told, the use now and a detail, and expects the exact text. The
// silent rows cover a first use, an unchanged state, working or not, and a change to unknown.
TEST(BoardNotice, OnlyAChangeIsToldAndTheFirstUseIsNot) {
  struct Case {
    BoardUse told, now;
    // Put into the text as a reason or a path, depending on the state; the row for nothing
    // registered has none.
    const char* detail;
    const char* notice;  // empty: nothing told
  };
  const Case cases[] = {
      {BoardUse::kUnknown, BoardUse::kInUse, "", ""},
      {BoardUse::kInUse, BoardUse::kInUse, "", ""},
      {BoardUse::kNoDevice, BoardUse::kNoDevice, "/d", ""},
      {BoardUse::kInUse, BoardUse::kUnknown, "", ""},
      {BoardUse::kUnknown, BoardUse::kNothingRegistered, "",
       "helixor provider: the board is not used (nothing is registered as ExpoOffload): OpenSSL computes instead"},
      {BoardUse::kUnknown, BoardUse::kLibraryNotLoaded, "why",
       "helixor provider: the board is not used (the registered offload library is not loaded: why): OpenSSL "
       "computes instead"},
      {BoardUse::kInUse, BoardUse::kNoDevice, "/run/helixor",
       "helixor provider: the board is not used (no device in /run/helixor): OpenSSL computes instead"},
      {BoardUse::kNoDevice, BoardUse::kPermissionDenied, "/run/helixor/HXD6W2K",
       "helixor provider: the board is not used (permission denied on /run/helixor/HXD6W2K): OpenSSL computes "
       "instead"},
      {BoardUse::kInUse, BoardUse::kNotAnswering, "/run/helixor/HXD6W2K",
       "helixor provider: the board is not used (the driver at /run/helixor/HXD6W2K is not answering): OpenSSL "
       "computes instead"},
      {BoardUse::kNotAnswering, BoardUse::kInUse, "", "helixor provider: the board is in use again"},
  };
  for (const Case& c : cases) {
    // Names the failing row by its expected text; for the silent rows that text is empty.
    SCOPED_TRACE(c.notice);
    EXPECT_EQ(BoardUseNotice(c.told, c.now, c.detail), c.notice);
  }
}

// Pins the mapping from the C library's state numbers to BoardUse. An unfamiliar number, here 99,
// must become kUnknown, which the table above shows to be silent after kInUse, so a newer library
// cannot set off a false notice.
TEST(BoardNotice, TheLibrarysStatesAreItsUses) {
  EXPECT_EQ(BoardUseOfLibraryState(HX_OFFLOAD_BOARD_UNKNOWN), BoardUse::kUnknown);
  EXPECT_EQ(BoardUseOfLibraryState(HX_OFFLOAD_BOARD_IN_USE), BoardUse::kInUse);
  EXPECT_EQ(BoardUseOfLibraryState(HX_OFFLOAD_BOARD_NO_DEVICE), BoardUse::kNoDevice);
  EXPECT_EQ(BoardUseOfLibraryState(HX_OFFLOAD_BOARD_PERMISSION_DENIED), BoardUse::kPermissionDenied);
  EXPECT_EQ(BoardUseOfLibraryState(HX_OFFLOAD_BOARD_NOT_ANSWERING), BoardUse::kNotAnswering);
  EXPECT_EQ(BoardUseOfLibraryState(99), BoardUse::kUnknown) << "a state of a later version tells nothing";
}

}  // namespace
}  // namespace hx::provider
