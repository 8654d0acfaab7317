// A stand-in for libhxmodex.so that records how its switches were set, for the
// sheet's start-up tests. Built twice: with both entry points, and (HX_FAKE_NO_PUBLIC_KEY)
// without EnableHWAccelPublicKey.
#define HX_FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int gAccelCalls = 0;
int gAccelValue = -1;
int gPublicKeyCalls = 0;
int gPublicKeyValue = -1;
}  // namespace

HX_FAKE_EXPORT int EnableHWAccel(int on) {
  ++gAccelCalls;
  gAccelValue = on;
  return on != 0 ? 1 : 0;
}

#ifndef HX_FAKE_NO_PUBLIC_KEY
HX_FAKE_EXPORT int EnableHWAccelPublicKey(int on) {
  ++gPublicKeyCalls;
  gPublicKeyValue = on;
  return on != 0 ? 1 : 0;
}
#endif

// calls[0..3] = EnableHWAccel calls, its last value, EnableHWAccelPublicKey calls, its last value.
HX_FAKE_EXPORT void HxFakeOffloadCalls(int* calls) {
  calls[0] = gAccelCalls;
  calls[1] = gAccelValue;
  calls[2] = gPublicKeyCalls;
  calls[3] = gPublicKeyValue;
}
