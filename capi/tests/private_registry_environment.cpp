// The process's offload binding reads the registration once. These tests give it a
// private, empty registry, so that every exponentiation runs in software.
#include <gtest/gtest.h>

#include <memory>

#include "test_daemon.hpp"

namespace {

class PrivateRegistryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { registry_ = std::make_unique<hx::testing::TestRegistry>(); }
  void TearDown() override { registry_.reset(); }

 private:
  std::unique_ptr<hx::testing::TestRegistry> registry_;
};

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new PrivateRegistryEnvironment);

}  // namespace
