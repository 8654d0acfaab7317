/*
 * Steps through a list of instance paths taken once by Load, while the values come from a new
 * driver query at every display. Load has to run first; until it finds instances, the other
 * actions only show the no-instances message. Next, Previous and Refresh end in ShowCurrent, which
 * sets valuesShown_ by whether the read succeeded, and Change refuses to write while that flag is
 * false.
 */
#include "viewers/information_viewer.hpp"

#include <optional>

#include "hx/devaccess/management_client.hpp"

namespace hx::diag::ui {

namespace mgmt = devaccess::management;

namespace {

// The instance with this path as the driver has it now; empty, with *error set, when
// it cannot be read.
std::optional<mgmt::DeviceInformation> ReadInstance(const std::string& path, std::string* error) {
  auto instances = mgmt::QueryDeviceInformation(error);
  if (!instances) return std::nullopt;
  for (auto& info : *instances) {
    // Matching by path rather than position finds the right instance even if the driver's list has
    // changed since Load.
    if (info.Path() == path) return std::move(info);
  }
  *error = "Not found: " + path;
  return std::nullopt;
}

}  // namespace

void InformationViewer::Load() {
  paths_.clear();
  current_ = 0;
  std::string error;
  // No driver to ask counts as a class without instances.
  if (auto instances = mgmt::QueryDeviceInformation(&error)) {
    for (const auto& info : *instances) paths_.push_back(info.Path());
  }
  if (paths_.empty()) {
    view_.ShowPath(kNoInstancesPath);
    ShowNoValues();
    view_.ShowMessage(kNoInstancesMessage);
    return;
  }
  ShowCurrent();
}

void InformationViewer::ShowNoValues() {
  valuesShown_ = false;
  view_.ShowValues({});
  view_.SetEditable(false);
}

bool InformationViewer::RefuseWithoutInstances() {
  if (!paths_.empty()) return false;
  view_.ShowMessage(kNoInstancesMessage);
  return true;
}

bool InformationViewer::ShowCurrent() {
  std::string error;
  // Needs a non-empty paths_: Load checks that itself, the buttons through RefuseWithoutInstances.
  const auto info = ReadInstance(paths_[current_], &error);
  view_.ShowPath(paths_[current_]);
  if (!info) {
    ShowNoValues();
    view_.ShowMessage(error);
    return false;
  }
  view_.ShowValues(info->Values());
  view_.SetEditable(true);
  valuesShown_ = true;
  return true;
}

void InformationViewer::Next() {
  if (RefuseWithoutInstances()) return;
  current_ = (current_ + 1) % paths_.size();
  ShowCurrent();
}

void InformationViewer::Previous() {
  if (RefuseWithoutInstances()) return;
  // Adding the size first keeps the unsigned index from going below zero: with 3 paths, 0 becomes
  // (0 + 3 - 1) % 3 = 2.
  current_ = (current_ + paths_.size() - 1) % paths_.size();
  ShowCurrent();
}

void InformationViewer::Refresh() {
  if (RefuseWithoutInstances()) return;
  ShowCurrent();
}

void InformationViewer::Change() {
  if (RefuseWithoutInstances()) return;
  if (!valuesShown_) {
    view_.ShowMessage("The values of " + paths_[current_] + " were not read: Refresh reads them");
    return;
  }
  std::string error;
  auto info = ReadInstance(paths_[current_], &error);
  if (!info) {
    view_.ShowMessage(error);
    return;
  }
  const PropertyValues entered = view_.EnteredValues();
  for (std::size_t i = 0; i < entered.size(); ++i) {
    const std::string_view property = mgmt::kInformationProperties[i];
    // The store comes after the loop, so one refused value means nothing is stored, even if
    // earlier fields were accepted.
    if (!info->SetValue(property, entered[i])) {
      view_.ShowMessage("Type mismatch: " + std::string(property) + " cannot take the value \"" + entered[i] + "\"");
      return;
    }
  }
  if (!mgmt::StoreDeviceInformation(*info, &error)) view_.ShowMessage(error);
}

}  // namespace hx::diag::ui
