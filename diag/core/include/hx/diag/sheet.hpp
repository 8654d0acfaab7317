#pragma once
// CPSheet, the property sheet model of hxdiag: the six pages and which of
// them are shown as tabs, the three recent-file lists, the settings key, and the
// binding of the offload library with its two acceleration switches.
//
// A front end creates the sheet (CHxDiagApp does), calls RunModal with its own modal
// run, and inside that run attaches its views to the pages and shows them: the Qt
// front end runs a dialog with tabs, the command line runs one page command.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hx/diag/recent_file_list.hpp"
#include "hx/offload_binding/expo_offload.hpp"
#include "hx/platform/library.hpp"

namespace hx::diag {

class CDiagPage;
class COptionsPage;
class CResultsPage;
class CTestTools;
class CSysmonPage;
class CThroughputPage;

// The sheet's pages; the first three can be tabs, in this order.
enum class PageId { Diag, TestTools, Sysmon, Options, Results, Throughput };

inline constexpr const char* kSettingsKey = "Software\\Tarvell\\Helixor\\hxdiag";
inline constexpr const char* kTestToolsValue = "TestTools";
// The offload library's file name, as the "ExpoOffload" registration holds it.
inline constexpr const char* kOffloadLibraryName = offload_binding::kHxmodexLibraryName.data();

// EnableHWAccel and EnableHWAccelPublicKey of the offload library.
using EnableHWAccelFn = int(int);

class CPSheet {
 public:
  explicit CPSheet(std::string caption);
  ~CPSheet();
  CPSheet(const CPSheet&) = delete;
  CPSheet& operator=(const CPSheet&) = delete;

  const std::string& caption() const { return caption_; }

  // The sheet's modal run: PrepareRun, then `run` (the front end shows the sheet and
  // returns when it closes); returns run's result.
  int RunModal(const std::function<int(CPSheet&)>& run);
  // Steps 1 to 10 of the modal run before the sheet is shown: creates the pages and
  // lists, chooses the tabs, gives the pages their start values, loads the offload
  // library and switches its acceleration on. Runs once; RunModal calls it.
  void PrepareRun();
  bool prepared() const { return diagPage != nullptr; }

  // The tabs shown, in order: Diag, [TestTools,] Sysmon.
  const std::vector<PageId>& shownPages() const { return shownPages_; }
  bool IsShown(PageId page) const;
  static const char* PageCaption(PageId page);  // nullptr for the throughput page

  // --- fields set by PrepareRun ---------------------------------------
  COptionsPage* optionsPage = nullptr;
  CDiagPage* diagPage = nullptr;
  CResultsPage* resultsPage = nullptr;
  CTestTools* testToolsPage() const { return testTools_.get(); }
  CSysmonPage* sysmonPage() const { return sysmon_.get(); }
  CThroughputPage* throughputPage() const { return throughput_.get(); }

  RecentFileList inputFiles{"fileIn%d"};
  RecentFileList outputFiles{"fileOut%d"};
  RecentFileList expectedFiles{"fileEx%d"};

  // The settings key (HKCU) and whether the "TestTools" value could be queried.
  std::string settingsKey = kSettingsKey;
  bool testToolsSetting = false;

  std::string offloadLibraryName;
  std::optional<platform::SuiteLibrary> offloadModule;  // loaded from the suite's library folder
  std::string offloadLoadError;                         // why it did not load
  EnableHWAccelFn* enableHWAccelFn = nullptr;
  EnableHWAccelFn* enableHWAccelPublicKeyFn = nullptr;
  bool capiEnabledAtStart = false;

 private:
  std::string caption_;
  std::vector<PageId> shownPages_;
  // Destroyed in reverse: the pages go before the offload library is unloaded.
  std::unique_ptr<COptionsPage> options_;
  std::unique_ptr<CDiagPage> diag_;
  std::unique_ptr<CResultsPage> results_;
  std::unique_ptr<CTestTools> testTools_;
  std::unique_ptr<CSysmonPage> sysmon_;
  std::unique_ptr<CThroughputPage> throughput_;
};

}  // namespace hx::diag
