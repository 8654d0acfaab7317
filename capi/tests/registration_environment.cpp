// Everything the process has before its first CryptoAPI call: a private registry
// holding this program's registration, a suite library folder with the offload
// library, a private hxboardd, and a private key folder.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "capi_test_support.hpp"
#include "hx/offload_binding/expo_offload.hpp"
#include "hx/platform/registry.hpp"
#include "registration.hpp"

namespace hx::capi::testing {

using offload_binding::kExpoOffloadValueName;
using offload_binding::kHxmodexLibraryName;
using offload_binding::kOffloadRegistryKey;

namespace {

// Members are constructed top to bottom and destroyed in reverse, so the private registry exists
// before the others and outlasts them.
struct Setting {
  hx::testing::TestRegistry registry;
  SuiteFolderWithOffload suite;
  hx::testing::TestDaemon daemon{"[[board]]\ntype = 0x0610\nslot = 4\n"};
  PrivateDataHome dataHome;
};

// Chooses the value to register from the compile-time or link-time kRegistration; nullopt means
// that nothing is written at all, which differs from writing an empty name.
std::optional<std::string> RegisteredName(const SuiteFolderWithOffload& suite) {
  switch (kRegistration) {
    case Registration::SuiteLibrary: return std::string(kHxmodexLibraryName);
    case Registration::None: return std::nullopt;
    case Registration::RelativePath: return "../x.so";
    case Registration::AbsolutePath: return suite.absoluteOutsidePath();
  }
  return std::nullopt;
}

class RegistrationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Built here and not in the constructor, because the environment object itself is created
    // during static initialization.
    setting_ = std::make_unique<Setting>();
    if (const auto name = RegisteredName(setting_->suite)) {
      // A fatal failure in a global SetUp keeps googletest from running the tests, so none runs
      // under the wrong registration.
      ASSERT_TRUE(platform::RegSetValue(platform::Hive::LocalMachine, kOffloadRegistryKey, kExpoOffloadValueName,
                                        platform::RegValue::String(*name)));
    }
  }
  void TearDown() override { setting_.reset(); }
  hx::testing::TestDaemon& daemon() { return setting_->daemon; }
  const PrivateDataHome& dataHome() const { return setting_->dataHome; }

 private:
  std::unique_ptr<Setting> setting_;
};

// Runs before main, so the environment is known when RUN_ALL_TESTS starts. googletest owns the
// object and deletes it; this pointer must not.
RegistrationEnvironment* const gEnvironment = [] {
  auto* environment = new RegistrationEnvironment;
  ::testing::AddGlobalTestEnvironment(environment);
  return environment;
}();

}  // namespace

// Valid only between SetUp and TearDown, since setting_ is null outside them.
hx::testing::TestDaemon& Daemon() { return gEnvironment->daemon(); }
const PrivateDataHome& DataHome() { return gEnvironment->dataHome(); }

}  // namespace hx::capi::testing
