// The registration this test program is built for (HX_TEST_REGISTRATION).
#include "registration.hpp"

namespace hx::capi::testing {
const Registration kRegistration = Registration::HX_TEST_REGISTRATION;
}
