#pragma once
// CDiagPage, the board test page (Parts 2.1, 2.2, 2.3, and the key requests of 0.3):
// device discovery and the device tree, the board information in the log, Self Test,
// Reset, the continuous test, the test log with Save Log, and the wrappers that send
// key, math and random-number requests to the selected board.
//
// The page is a plain class. It reports button, tree, log and timer states through a
// DiagPageView, measures log lines with a TextMeasurer and hands the saved log to a
// ShellOpenHook; a front end sets these and forwards its events to the On... methods.
// Every method runs on the user-interface thread; only the continuous test's workers
// run elsewhere, and they never touch the page's log or view.
//
// Other pages reach it as CPSheet::diagPage and report through AppendLog.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hx/devaccess/discovery.hpp"
#include "hx/devaccess/records.hpp"
#include "hx/diag/big_int.hpp"
#include "hx/diag/capi_test_key.hpp"
#include "hx/diag/diag_view.hpp"
#include "hx/diag/file_selection.hpp"
#include "hx/diag/headless_diag_view.hpp"
#include "hx/diag/key_request.hpp"
#include "hx/diag/known_answer_vector.hpp"
#include "hx/diag/options_page.hpp"
#include "hx/diag/shell_open.hpp"
#include "hx/diag/test_vector_file.hpp"
#include "hx/diag/text_measurer.hpp"

namespace hx::diag {

class CPSheet;

inline constexpr const char* kDiagPageCaption = "Helixor Device Board Test";
inline constexpr int kDiagPageTemplate = 107;
inline constexpr int kDiagPageBitmap = 151;  // the picture painted at (20, 7), white transparent
inline constexpr const char* kRootItemText = "Helixor Devices";
inline constexpr const char* kLogFileName = "hxdiag.log";
// The log's first line, written by the start-up before anything else: the driver's
// version, or that its file was not found.
inline constexpr const char* kDriverVersionFormat = "Helixor driver version: %s  ";
inline constexpr const char* kNoDriverText = "Couldn't find Helixor driver";

// The continuous test.
inline constexpr int kPollTimerId = 1;
inline constexpr int kPollPeriodMs = 1000;
inline constexpr int kMainFamilyWorkers = 40;
inline constexpr std::uint32_t kWorkerSendFailed = 0x20000001;   // the send itself failed
inline constexpr std::uint32_t kWorkerBoardFailed = 0x20000002;  // failing result or wrong key result

// A manual-reset event: created unsignalled, stays signalled once set.
class ManualResetEvent {
 public:
  void Set();
  bool IsSet() const;
  void Wait() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool set_ = false;
};

// One worker of the continuous test; the page keeps them for the run.
struct ContinuousWorker {
  std::shared_ptr<ManualResetEvent> doneEvent;
  const devaccess::DeviceHandle* deviceHandle = nullptr;  // the page's currentHandle at start
  bool useKeyRequest = false;                             // mainFamilyFound at start
  std::thread thread;
  std::array<std::uint8_t, kKnownAnswerBytes> resultArea{};
  KeyRequestRecord request;  // HX_OP_RSA_MOD_EXP on the known answer, prepared once
  std::atomic<std::uint32_t> iterations{0};
  // Set by the worker before it signals doneEvent; empty when its thread never ran.
  std::optional<std::uint32_t> exitCode;
};

class CDiagPage {
 public:
  struct TreeItem {
    TreeItemId id;
    TreeItemId parent;  // kNoTreeItem: top level
    std::string text;
    int data;  // 0: the root item (all devices); i: device instance i
  };

  explicit CDiagPage(CPSheet* sheet = nullptr);
  ~CDiagPage();  // ends a running continuous test without logging
  CDiagPage(const CDiagPage&) = delete;
  CDiagPage& operator=(const CDiagPage&) = delete;

  CPSheet* sheet() const { return sheet_; }

  // --- front end ----------------------------------------------------------------
  // The page starts with a HeadlessDiagView of its own, an 8-pixel fixed-width
  // measurer and OpenWithDesktop. Pointers must outlive the page (or be reset).
  void SetView(DiagPageView* view);  // nullptr: back to the page's own view
  DiagPageView& view() const { return *view_; }
  void SetTextMeasurer(const TextMeasurer* measurer);  // nullptr: the default
  void SetShellOpen(ShellOpenHook hook);               // empty: OpenWithDesktop

  // Start values the sheet gives the page before showing it.
  void SetStartValues(const std::string& firstInput, const std::string& firstOutput, const std::string& firstExpected);

  // --- start-up and the device tree -------------------------------------
  // The page's dialog initialisation: discovery, tree, driver version, board
  // information. Runs once, when the page is first shown; later calls do nothing.
  void OnInitDialog();
  // True when start-up found at least one board (two instances): the three test
  // buttons are enabled for the life of the page only then.
  bool testButtonsAvailable() const { return testButtonsAvailable_; }
  // Start-up lines that reported a failure ("Couldn't find Helixor driver",
  // "Unable to open Helixor device", "Unable to read PCI config info").
  int startupFailures() const { return startupFailures_; }

  // Tree notifications from the front end: a selection about to change is refused
  // while the continuous test runs (the view then keeps its selection); a changed
  // selection makes the item's device the current one.
  bool OnTreeSelChanging() const { return !testRunning_; }
  void OnTreeSelChanged(TreeItemId item);
  // A click made by the program (the command line's --device): asks
  // OnTreeSelChanging, then selects the item in the view and runs OnTreeSelChanged.
  // False when refused or when there is no such item.
  bool ClickTreeItem(TreeItemId item);
  const std::vector<TreeItem>& treeItems() const { return tree_; }
  TreeItemId rootItem() const { return rootItem_; }
  // The item whose data is the instance number, or kNoTreeItem.
  TreeItemId FindTreeItem(int data) const;
  const std::array<devaccess::HxPciConfig, 15>& pciConfig() const { return pciConfig_; }

  // --- the test buttons ---------------------------------------------------
  // Self Test (1001) and Reset (1060); true when the board answered success. Nothing
  // happens (false) while the button is disabled.
  bool OnSelfTest();
  bool OnReset();
  // Continuous Test (1063): starts the test, or stops it while it runs.
  void OnContinuousTest();
  // The front end's timer: runs the stop routine once a worker has asked to stop.
  void OnTimer(int id);
  bool testRunning() const { return testRunning_; }
  bool stopRequested() const { return stopRequested_.load(); }
  int workerCount() const { return workerCount_; }
  const std::vector<std::unique_ptr<ContinuousWorker>>& workers() const { return workers_; }
  // The outcome of the last continuous test to stop; empty before one has.
  std::optional<bool> continuousTestPassed() const { return continuousTestPassed_; }

  // --- the test log ------------------------------------------------------
  // Appends a line, scrolls the list by one line once it holds seven or more, and
  // widens its horizontal extent to the widest line appended this way.
  void AppendLog(std::string_view text);
  // Adds a line without the scrolling and width bookkeeping (three start-up texts
  // and the packet test's abort text).
  void AddLogLineDirect(std::string_view text);
  const std::vector<std::string>& logLines() const { return log_; }
  int widestLine() const { return widestLine_; }
  // Save Log (1044): writes the log to LogFilePath() (creating its folder) and hands
  // the file to the shell-open hook. When it cannot, it appends a line saying so and
  // why instead. True when the file was written.
  bool OnSaveLog();
  // The same into `file` (the command line's --save-log FILE), whose folder must
  // exist: no folder is made for a name the operator typed.
  bool SaveLog(const std::filesystem::path& file);
  // $XDG_STATE_HOME/helixor/hxdiag.log (default ~/.local/state/helixor/hxdiag.log).
  static std::filesystem::path LogFilePath();

  // --- key requests on the selected board ----------------------------------
  // Each returns submit_key_request's status (0 = success) or kStatusCapacity when an
  // output capacity is too small (checked before any device access). Output lengths
  // are capacities in bits on the way in and are written back only on success.
  int diffie_hellman_generate(void* privateOut, std::int32_t& privateBits, void* publicOut, std::int32_t& publicBits,
                              NumberIn g, NumberIn n, NumberIn userPrivate, std::int32_t randomBits);
  int diffie_hellman_agree(NumberIn ownPrivate, NumberIn peerPublic, void* keyOut, std::int32_t& keyBits, NumberIn n);
  int rsa_mod_exp(NumberIn input, NumberIn n, NumberIn e, void* resultOut, std::int32_t& resultBits);
  int rsa_mod_exp_crt(NumberIn input, NumberIn p, NumberIn q, NumberIn dp, NumberIn dq, NumberIn pinv, void* resultOut,
                      std::int32_t& resultBits);
  int dsa_sign(bool hashMessage, NumberIn message, NumberIn p, NumberIn q, NumberIn g, NumberIn x, NumberIn k,
               void* rOut, std::int32_t& rBits, void* sOut, std::int32_t& sBits);
  int dsa_verify(bool hashMessage, NumberIn message, NumberIn p, NumberIn q, NumberIn g, NumberIn y, NumberIn r,
                 NumberIn s, void* vOut, std::int32_t& vBits);
  int rng_generate(std::uint32_t mode, void* area, std::int32_t& lengthBits);
  int math_accelerate(std::uint32_t operation, NumberIn n, NumberIn x, NumberIn a, NumberIn b, void* resultOut,
                      std::int32_t& resultBits);
  // Sends one key, math or RNG request (controlCode IOCTL_HX_KEY_REQUEST,
  // IOCTL_HX_MATH_REQUEST or IOCTL_HX_RNG_GENERATE) to the current device, logs the
  // success line or the five-line failure block, closes the device and returns the
  // board's result word (kStatusSendFailed when the send itself failed).
  int submit_key_request(KeyRequestRecord& request, std::uint32_t controlCode);

  // --- test file selection (file_selection.hpp) ---------------------------------
  // The front end's open-file dialog; without one every dialog counts as cancelled.
  void SetFileDialog(FileDialogHook hook);
  // Choose input files (1005), the output file (1007), the expected-results file
  // (1039): true when the operator confirmed and the choice was taken. An input
  // selection of more names than m_fileList holds, or more than the dialog's area
  // takes, is refused with a log line and changes nothing.
  bool OnChooseInputFiles();
  bool OnChooseOutputFile();
  bool OnChooseExpectedFile();
  // The lists 1014, 1015, 1038: text typed, an entry chosen, the drop-down opening
  // (which refills all three from the sheet's histories).
  void OnFileComboEditChanged(FileCombo combo, std::string_view text);
  void OnFileComboSelChanged(FileCombo combo, int index);
  void OnFileComboDropDown(FileCombo combo);
  const FileComboBox& fileCombo(FileCombo combo) const;

  // --- the file-driven tests -----------------------------------------------------
  // Page commands, each true when every run passed: the packet test with the options
  // page's settings (1003), the public-key test of each name of m_fileList (1010), the
  // math test of each (1059), one random number (1049).
  bool OnCryptoTest();
  bool OnPublicKeyTests();
  bool OnMathTests();
  bool OnRngTest();
  // The packet test of the three current paths; the dump lines go to the results
  // page. True when the board succeeded and every byte compared equal.
  bool run_crypto_test(const CryptoTestParams& params);
  // One public-key or math test-vector file; true when its test ran and passed.
  bool run_vector_file(const std::string& name);
  bool run_math_file(const std::string& name);
  // 0 passed, else a status (kStatusFailed, kStatusCapacity or the board's result).
  int run_dh_test(std::span<BigInt, 12> keys);
  int run_rsa_test(std::span<BigInt, 12> keys, std::span<BigInt, 2> messages);
  int run_dsa_test(std::span<BigInt, 12> keys, bool hashGiven);
  int run_math_test(std::uint32_t operation);
  // True when the board delivered the number.
  bool run_rng_test(std::uint32_t mode);
  // The values of the last test-vector file read.
  VectorSet& vectorSet() { return vectorSet_; }
  // AppendLog as a LogSink.
  LogSink logSink();

  // --- the instance table (currentIndex, currentHandle, ...) ------------
  devaccess::DeviceTable& deviceTable() { return table_; }
  const devaccess::DeviceTable& deviceTable() const { return table_; }

  // --- page members that later Parts use (3.4, 5.2) ---------------------------------
  std::string m_inputPath;
  std::string m_outputPath;
  std::string m_expectedPath;
  std::vector<std::string> m_fileList;  // at most 100 names
  std::int32_t m_fileCount = 0;
  std::string m_lastPath;
  bool m_capiOffload = false;           // the CryptoAPI switch (offload setting)
  bool m_publicKeyOffload = false;      // the public-key switch
  std::uint32_t m_capiEncryptions = 0;  // encryption count N of the CryptoAPI test
  std::uint32_t m_capiThreads = 0;      // thread count T
  CapiTestKey m_capiTestKey;            // the CryptoAPI test key and its reference data
  int m_pictureResource = 0;            // bitmap 151 once the sheet set the start values

 private:
  void AddTreeItem(TreeItemId parent, std::string text, int data);
  void ReportBoard(int instance, const devaccess::DeviceHandle& handle);
  bool RunSingleRequest(std::uint32_t code, const char* passed, const char* failed, bool timeStamp);
  void StartContinuousTest();
  void StopContinuousTest();
  void EndWorkersQuietly();
  void LogRegisters(const devaccess::HxResult& reply);
  void CloseUnlessRunning();
  FileComboBox& combo(FileCombo which);
  std::string& PathOf(FileCombo which);
  void AddToHistory(FileCombo which, const std::string& path);
  bool ChooseFiles(FileDialogKind kind);

  CPSheet* sheet_;
  HeadlessDiagView ownView_;
  DiagPageView* view_ = &ownView_;
  FixedWidthMeasurer defaultMeasurer_;
  const TextMeasurer* measurer_ = &defaultMeasurer_;
  ShellOpenHook shellOpen_;

  devaccess::DeviceTable table_;
  std::vector<TreeItem> tree_;
  TreeItemId rootItem_ = kNoTreeItem;
  std::array<devaccess::HxPciConfig, 15> pciConfig_{};
  bool initialized_ = false;
  bool testButtonsAvailable_ = true;
  int startupFailures_ = 0;

  bool testRunning_ = false;
  std::atomic<bool> stopRequested_{false};
  int workerCount_ = 0;
  std::vector<std::unique_ptr<ContinuousWorker>> workers_;
  std::vector<std::shared_ptr<ManualResetEvent>> workerEvents_;
  std::optional<bool> continuousTestPassed_;

  std::vector<std::string> log_;
  int widestLine_ = 0;

  FileDialogHook fileDialog_;
  std::array<FileComboBox, 3> fileCombos_;  // input, output, expected
  VectorSet vectorSet_;
};

}  // namespace hx::diag
