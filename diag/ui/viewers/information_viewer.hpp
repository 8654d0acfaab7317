#pragma once
// The viewer of the driver's HelixorDeviceInformation instances (the test tools
// page's "Test WMI Information"): the instances' paths collected on loading, the
// current one shown with its ten properties, Next and Previous stepping with wrap,
// Refresh re-reading the current instance, Change writing the fields back.
// A plain class; a front end shows it through an InformationViewerView.
//
// Invariant: the fields hold values of the instance whose path is shown, or nothing.
// A read that fails empties them and disables them and Change until a read succeeds,
// so Change never writes one instance's values into another.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "hx/devaccess/management_data.hpp"

namespace hx::diag::ui {

inline constexpr const char* kInformationViewerHeading = "Class HelixorDeviceInformation";
inline constexpr const char* kNoInstancesMessage = "No instances available for this class";
inline constexpr const char* kNoInstancesPath = "No Instances Available";

using PropertyValues = std::array<std::string, devaccess::management::kInformationProperties.size()>;

class InformationViewerView {
 public:
  virtual ~InformationViewerView() = default;
  virtual void ShowPath(std::string_view path) = 0;
  virtual void ShowValues(const PropertyValues& values) = 0;
  // Whether the ten fields and Change can be used.
  virtual void SetEditable(bool editable) = 0;
  // The ten fields as the operator left them.
  virtual PropertyValues EnteredValues() const = 0;
  virtual void ShowMessage(std::string_view text) = 0;
};

class InformationViewer {
 public:
  explicit InformationViewer(InformationViewerView& view) : view_(view) {}

  // On loading: collects the instances' paths and shows the first one.
  void Load();
  void Next();
  void Previous();
  void Refresh();
  void Change();

  const std::vector<std::string>& paths() const { return paths_; }
  std::size_t current() const { return current_; }

 private:
  bool RefuseWithoutInstances();
  // Reads the current instance and shows it; false (message shown, fields emptied and
  // disabled) when it cannot.
  bool ShowCurrent();
  void ShowNoValues();

  InformationViewerView& view_;
  std::vector<std::string> paths_;
  std::size_t current_ = 0;
  bool valuesShown_ = false;  // the fields hold the current instance's values
};

}  // namespace hx::diag::ui
