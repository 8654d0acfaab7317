/*
 * Maps a page id to the fixed text behind the sheet's Help button. The texts are string literals,
 * so the pointer stays valid for the whole run and the caller frees nothing.
 */
#include "sheet/page_help.hpp"

namespace hx::diag::ui {

// SheetDialog::ShowHelp converts the result with fromLatin1, so the texts must keep to Latin-1
// characters.
const char* PageHelp(PageId page) {
  switch (page) {
    case PageId::Diag:
      return "Choose a board in the tree (\"Helixor Devices\" addresses all boards), then run its Self Test, a Reset "
             "or the Continuous Test, which keeps the board busy until you stop it or a request fails. Every result "
             "goes to the test log; Save Log writes it to hxdiag.log and opens it.";
    case PageId::TestTools:
      return "Simulate Failure puts the selected board in the failed state (Reset on the board test page makes it "
             "healthy again). CAPI Enable switches the CryptoAPI offload to the boards on or off. The WMI buttons "
             "open viewers of the driver's management data: the boards' statistics, which can be changed and "
             "written back, and the boards' events as they arrive.";
    case PageId::Sysmon:
      return "A live chart of performance counters, sampled once a second. Add Counters... charts counters of a "
             "performance object and its instances; Remove takes the counter chosen in the list off the chart. The "
             "boards' counters appear once their performance extension is registered (hxperf install).";
    case PageId::Throughput:
      return "Timed soak tests of the selected board: the packet test sends encrypt and decrypt cycles through the "
             "board's packet engine, the key test runs RSA encryptions and decryptions through CryptoAPI with the "
             "offload on. Choose a size or key length, the threads and the duration, then Start Test.";
    // Named one by one instead of under a default label, so a compiler with switch warnings
    // enabled can point out a new PageId that has no case.
    case PageId::Options:
    case PageId::Results: break;
  }
  // Pages without a text give an empty string, not null, so the caller can convert the result
  // unchecked.
  return "";
}

}  // namespace hx::diag::ui
