/*
 * Builds the property sheet's six pages, connects them and loads the offload library, all before
 * the caller's run function gets control. PrepareRun creates the pages, chooses the tabs, fills in
 * start values and publishes plain pointers through which the pages find one another. The library
 * comes last because its two entry points are handed switches read from the diag page, which must
 * exist by then. The sheet owns the pages and the library, and its destructor takes them down in a
 * fixed order.
 */
#include "hx/diag/sheet.hpp"

#include <algorithm>

#include "hx/diag/diag_page.hpp"
#include "hx/diag/options_page.hpp"
#include "hx/diag/results_page.hpp"
#include "hx/diag/sysmon_page.hpp"
#include "hx/diag/test_tools_page.hpp"
#include "hx/diag/throughput_page.hpp"
#include "hx/platform/registry.hpp"

namespace hx::diag {

CPSheet::CPSheet(std::string caption) : caption_(std::move(caption)) {}

// Ending a running key test restores the offload registration through this sheet, so the
// throughput page has to go while the diag page and the library still exist.
CPSheet::~CPSheet() {
  // The pages first (a running continuous test ends with its page), then the library.
  throughput_.reset();
  sysmon_.reset();
  testTools_.reset();
  results_.reset();
  diag_.reset();
  options_.reset();
  offloadModule.reset();
}

// An empty run function gives 0, but the preparation has been done all the same.
int CPSheet::RunModal(const std::function<int(CPSheet&)>& run) {
  PrepareRun();
  return run ? run(*this) : 0;
}

void CPSheet::PrepareRun() {
  if (prepared()) return;
  // 1. The six pages (the lists are members).
  options_ = std::make_unique<COptionsPage>(this);
  diag_ = std::make_unique<CDiagPage>(this);
  results_ = std::make_unique<CResultsPage>(this);
  testTools_ = std::make_unique<CTestTools>(this);
  sysmon_ = std::make_unique<CSysmonPage>(this);
  throughput_ = std::make_unique<CThroughputPage>(this);
  // 2.
  offloadLibraryName = kOffloadLibraryName;
  // 3 to 5. The tabs: the test tools page only when the setting can be queried,
  // whatever its type and content.
  shownPages_.clear();
  shownPages_.push_back(PageId::Diag);
  testToolsSetting = platform::RegGetValue(platform::Hive::CurrentUser, settingsKey, kTestToolsValue).has_value();
  if (testToolsSetting) shownPages_.push_back(PageId::TestTools);
  shownPages_.push_back(PageId::Sysmon);
  // 6.
  options_->SetDefaults();
  // Borrowed pointers; the unique_ptr members keep ownership. The throughput and test tools pages
  // reach the diag page this way.
  optionsPage = options_.get();
  diagPage = diag_.get();
  resultsPage = results_.get();
  // 7.
  diag_->SetStartValues(inputFiles.first(), outputFiles.first(), expectedFiles.first());
  // 8, 9. A missing library or entry point is skipped without a message.
  offloadModule = platform::SuiteLibrary::Load(offloadLibraryName, &offloadLoadError);
  if (offloadModule) {
    offloadLoadError.clear();
    // Each entry point is looked up and tested on its own, so a library with just one of them
    // still gets that call.
    enableHWAccelFn = offloadModule->Function<EnableHWAccelFn>("EnableHWAccel");
    enableHWAccelPublicKeyFn = offloadModule->Function<EnableHWAccelFn>("EnableHWAccelPublicKey");
  }
  if (enableHWAccelFn != nullptr) enableHWAccelFn(diag_->m_capiOffload ? 1 : 0);
  if (enableHWAccelPublicKeyFn != nullptr) enableHWAccelPublicKeyFn(diag_->m_publicKeyOffload ? 1 : 0);
  // 10.
  capiEnabledAtStart = diag_->m_capiOffload;
}

// PrepareRun lists Diag, Sysmon and, depending on the setting, TestTools; the other three pages
// are built but give false here.
bool CPSheet::IsShown(PageId page) const {
  return std::find(shownPages_.begin(), shownPages_.end(), page) != shownPages_.end();
}

// The throughput page gives nullptr, so a caller has to test the result before using it as text.
const char* CPSheet::PageCaption(PageId page) {
  switch (page) {
    case PageId::Diag: return kDiagPageCaption;
    case PageId::TestTools: return CTestTools::kCaption;
    case PageId::Sysmon: return CSysmonPage::kCaption;
    case PageId::Options: return COptionsPage::kCaption;
    case PageId::Results: return CResultsPage::kCaption;
    case PageId::Throughput: return nullptr;
  }
  return nullptr;
}

}  // namespace hx::diag
