#pragma once
// The CryptoAPI stand-in as a process sees it under one "ExpoOffload" registration.
// Each test program of this kind is built for one registration, since a process
// reads the registration once.
#include "capi_test_support.hpp"
#include "test_daemon.hpp"

namespace hx::capi::testing {

enum class Registration {
  SuiteLibrary,  // "libhxmodex.so"
  None,          // no value
  RelativePath,  // "../x.so", a loadable copy of the library
  AbsolutePath,  // the full path of another loadable copy
};

// The registration of this program.
extern const Registration kRegistration;

// Only the suite's own library by bare name is bound.
inline bool OffloadExpected() { return kRegistration == Registration::SuiteLibrary; }

// The program's hxboardd (one board, "1").
hx::testing::TestDaemon& Daemon();
// The program's key folder.
const PrivateDataHome& DataHome();

}  // namespace hx::capi::testing
