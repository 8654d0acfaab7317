// The board test page: construction, the front end's hooks, the start values, and
// the page start-up with the device tree and the board information.
#include "hx/diag/diag_page.hpp"

#include "hx/devaccess/control_codes.hpp"
#include "hx/devaccess/driver_file.hpp"
#include "hx/diag/log_format.hpp"

namespace hx::diag {

using namespace devaccess;

namespace {

constexpr const char* kUnableToOpen = "Unable to open Helixor device";
constexpr const char* kUnableToReadPci = "Unable to read PCI config info";

}  // namespace

CDiagPage::CDiagPage(CPSheet* sheet) : sheet_(sheet), shellOpen_(&OpenWithDesktop) {}

// The body runs before the members are destroyed, so the workers are ended while the page's fields
// still exist.
CDiagPage::~CDiagPage() { EndWorkersQuietly(); }

// Null puts the page's own view back, so code that calls through view_ needs no null check. The
// page keeps only the pointer: a view passed in must stay alive while it is set.
void CDiagPage::SetView(DiagPageView* view) { view_ = view != nullptr ? view : &ownView_; }

void CDiagPage::SetTextMeasurer(const TextMeasurer* measurer) {
  measurer_ = measurer != nullptr ? measurer : &defaultMeasurer_;
}

void CDiagPage::SetShellOpen(ShellOpenHook hook) {
  shellOpen_ = hook ? std::move(hook) : ShellOpenHook(&OpenWithDesktop);
}

// The input path, m_fileList and m_fileCount are set together: an empty first input gives an empty
// list and count 0, any other a list of that one path and count 1. The texts shown in the file
// lists are not touched here.
void CDiagPage::SetStartValues(const std::string& firstInput, const std::string& firstOutput,
                               const std::string& firstExpected) {
  m_inputPath = firstInput;
  m_fileList.clear();
  if (!m_inputPath.empty()) m_fileList.push_back(m_inputPath);
  m_fileCount = m_inputPath.empty() ? 0 : 1;
  m_outputPath = firstOutput;
  m_expectedPath = firstExpected;
  testRunning_ = false;
  widestLine_ = 0;
  m_capiOffload = true;
  m_publicKeyOffload = true;
  m_capiEncryptions = 1;
  m_capiThreads = 1;
  m_pictureResource = kDiagPageBitmap;
}

// An item's id is its position in tree_ (the first gets 0), and the selection code indexes tree_
// with it, so items must not be removed or reordered. The text is moved into tree_ first; the view
// is therefore given the stored copy. The first item with data 0 becomes the root.
void CDiagPage::AddTreeItem(TreeItemId parent, std::string text, int data) {
  const TreeItemId id = static_cast<TreeItemId>(tree_.size());
  tree_.push_back({id, parent, std::move(text), data});
  view_->InsertTreeItem(id, parent, tree_.back().text);
  if (data == 0 && rootItem_ == kNoTreeItem) rootItem_ = id;
}

// Searches by the instance number kept in data, 0 being the root; the first match wins.
TreeItemId CDiagPage::FindTreeItem(int data) const {
  for (const auto& item : tree_) {
    if (item.data == data) return item.id;
  }
  return kNoTreeItem;
}

void CDiagPage::OnInitDialog() {
  if (initialized_) return;  // the tree and the table are built once
  initialized_ = true;
  // 2.
  table_.openedCount = 0;
  table_.mainFamilyFound = false;
  table_.currentIndex = 0;
  startupFailures_ = 0;

  // 3. Discovery; each main-family instance gets its tree item.
  auto handles = DiscoverInstances(table_, [this](int instance, const DeviceHandle& handle, DeviceTable& table) {
    if (instance == 0) {
      AddTreeItem(kNoTreeItem, kRootItemText, 0);
      return;
    }
    HxDeviceInfo info{};
    info.deviceType = kChipHx600;  // a failed request reads as HX600
    DeviceIoControl(handle, IOCTL_HX_GET_DEVICE_INFO, nullptr, 0, &info, sizeof info);
    const std::string& location = table.instances[static_cast<std::size_t>(instance)].locationText;
    const char* format = info.deviceType == kChipHx610 ? "HX610 %s" : "HX600 %s";
    AddTreeItem(rootItem_, Format(format, location.c_str()), instance);
  });

  // 4, 5 (DiscoverInstances has already reduced openedCount by one).
  const bool boardsFound = table_.openedCount >= 1;
  if (!boardsFound) {
    table_.currentHandle.Close();
    testButtonsAvailable_ = false;
    view_->SetButtonEnabled(DiagControl::SelfTest, false);
    view_->SetButtonEnabled(DiagControl::ContinuousTest, false);
    view_->SetButtonEnabled(DiagControl::Reset, false);
  }

  // 6. The driver version.
  if (auto version = ReadDriverFileVersion(DriverFilePath())) {
    AppendLog(Format(kDriverVersionFormat, version->c_str()));
    AppendLog(" ");
  } else {
    AppendLog(kNoDriverText);
    ++startupFailures_;
  }

  // 7. The board information.
  if (boardsFound) {
    for (int k = 1; k < kMaxInstances; ++k) {
      auto& handle = handles[static_cast<std::size_t>(k)];
      if (!handle) continue;
      ReportBoard(k, handle);
      handle.Close();
    }
  } else {
    AddLogLineDirect(kUnableToOpen);
    ++startupFailures_;
  }

  // 8. No handle stays open.
  for (auto& handle : handles) handle.Close();
  table_.currentHandle.Close();
}

// Every path that gives up early on an error logs one line and adds one to startupFailures_.
void CDiagPage::ReportBoard(int k, const DeviceHandle& handle) {
  HxDeviceInfo info{};
  if (!DeviceIoControl(handle, IOCTL_HX_GET_DEVICE_INFO, nullptr, 0, &info, sizeof info)) {
    AddLogLineDirect(kUnableToOpen);
    ++startupFailures_;
    return;
  }
  switch (info.deviceType) {
    // An HX310 is reported by this line alone: its PCI configuration is not read, and that is no
    // failure.
    case kChipHx310: AddLogLineDirect("Connected to HX310"); return;
    case kChipHx0290:
    case kChipHx320:
    case kChipHx350:
    case kChipHx600:
    case kChipHx610: break;
    default:
      AddLogLineDirect(kUnableToOpen);
      ++startupFailures_;
      return;
  }
  // Boards count from 1 and this array from 0, so board 1 fills element 0. The reply goes straight
  // into the page's field and remains there after the report.
  auto& pci = pciConfig_[static_cast<std::size_t>(k - 1)];
  if (!DeviceIoControl(handle, IOCTL_HX_GET_PCI_CONFIG, nullptr, 0, &pci, sizeof pci)) {
    AddLogLineDirect(kUnableToReadPci);
    ++startupFailures_;
    return;
  }
  const char* location = table_.instances[static_cast<std::size_t>(k)].locationText.c_str();
  AppendLog(Format("Helixor device in %s PCI config regs:", location));
  AppendLog(Format("  vendor ID:  0x%x", pci.vendorId));
  AppendLog(Format("  device ID:  0x%x", pci.deviceId));
  AppendLog(Format("  command:  0x%x", pci.command));
  AppendLog(Format("  status:  0x%x", pci.status));
  AppendLog(Format("  revID:  %d", static_cast<int>(pci.revisionId)));
  AppendLog(Format("  class code:  0x%x", pci.classCode));
  AppendLog(Format("  header type:  0x%x", pci.headerType));
  AppendLog(Format("  master latency timer: %d", static_cast<int>(pci.masterLatencyTimer)));
  AppendLog(Format("  cache line size:  %d", static_cast<int>(pci.cacheLineSize)));
  AppendLog(Format("  memory BAR:  0x%x", pci.memoryBar));
  AppendLog(Format("  MAX_LAT:  %d", static_cast<int>(pci.maxLat)));
  AppendLog(Format("  MIN_GNT:  %d", static_cast<int>(pci.minGnt)));
  AppendLog(Format("  interrupt pin:  0x%x", pci.interruptPin));
  AppendLog(Format("  interrupt line:  0x%x", pci.interruptLine));
  AppendLog(Format("  retry timeout:  %d", static_cast<int>(pci.retryTimeout)));
  AppendLog(Format("  TRDY timeout:  %d", static_cast<int>(pci.trdyTimeout)));
  AppendLog(" ");
  // The HX350 text is the fallback: an HX0290 keeps it, as does an HX600 or HX610 when
  // mainFamilyFound is false.
  const char* connection = "Connected to HX350 in %s";
  if (table_.mainFamilyFound && info.deviceType == kChipHx600) {
    connection = "Connected to HX600 in %s";
  } else if (table_.mainFamilyFound && info.deviceType == kChipHx610) {
    connection = "Connected to HX610 in %s";
  } else if (info.deviceType == kChipHx320) {
    connection = "Connected to HX320 in %s";
  }
  AppendLog(Format(connection, location));
}

// The item's data serves as the index into table_.instances, and 0 selects all boards. An id
// outside tree_ leaves the current selection alone.
void CDiagPage::OnTreeSelChanged(TreeItemId item) {
  if (item < 0 || static_cast<std::size_t>(item) >= tree_.size()) return;
  const int data = tree_[static_cast<std::size_t>(item)].data;
  table_.currentIndex = data;
  if (data >= 1) {
    AppendLog(Format("Select Helixor device in %s for testing",
                     table_.instances[static_cast<std::size_t>(data)].locationText.c_str()));
  } else {
    AppendLog("Select all Helixor devices for testing");
  }
}

// OnTreeSelChanging can refuse the click, so it is asked before anything changes; after a refusal
// both the view's selection and currentIndex stay as they were.
bool CDiagPage::ClickTreeItem(TreeItemId item) {
  if (item < 0 || static_cast<std::size_t>(item) >= tree_.size()) return false;
  if (!OnTreeSelChanging()) return false;
  view_->SelectTreeItem(item);
  OnTreeSelChanged(item);
  return true;
}

}  // namespace hx::diag
