/* An integrator's program, built from the unpacked package with pkg-config: it links
 * every library of the suite, enumerates the boards through the management library
 * and uses the SNMP utility functions. Prints "boards N" and exits 0 when each call
 * did what its header says. */
#include <hx/mgmt/tmx_hx.h>
#include <hx/offload/hxmodex.h>
#include <hx/perf/hxd6pm.h>
#include <hx/snmpagent/snmp.h>
#include <stdio.h>
#include <string.h>

static int failed(const char* what) {
  fprintf(stderr, "integrator: %s\n", what);
  return 1;
}

int main(void) {
  uint32_t major = 0, minor = 0, build = 0;
  TmxGetVersion(&major, &minor, &build);
  if (major != 1 || minor != 3 || build != 3) return failed("TmxGetVersion is not 1.3.3");
  if (TmxInitializeHx() != 0) return failed("TmxInitializeHx found no boards");
  uint32_t count = 0;
  TmxGetNumPhyHx(&count);
  TmxPhyHx boards[TMX_MAX_BOARDS];
  memset(boards, 0, sizeof boards);
  if (count == 0 || count > TMX_MAX_BOARDS || TmxGetAllPhyHx(boards, count) != 0) return failed("TmxGetAllPhyHx");
  printf("boards %u: %s\n", count, boards[0].name);
  TmxUninitializeHx();

  UINT view[] = {1, 3, 6, 1, 4, 1, 28807, 4, 1};
  UINT column[] = {2, 1, 3};
  AsnObjectIdentifier viewOid = {9, view}, columnOid = {3, column}, copy = {0, NULL};
  if (SnmpUtilOidCpy(&copy, &viewOid) != SNMPAPI_NOERROR || SnmpUtilOidCmp(&copy, &viewOid) != 0)
    return failed("SnmpUtilOidCpy");
  if (SnmpUtilOidAppend(&copy, &columnOid) != SNMPAPI_NOERROR || copy.idLength != 12 ||
      SnmpUtilOidCmp(&viewOid, &copy) >= 0 || SnmpUtilOidNCmp(&viewOid, &copy, 9) != 0)
    return failed("SnmpUtilOidAppend");
  SnmpUtilOidFree(&copy);
  if (copy.ids != NULL || copy.idLength != 0) return failed("SnmpUtilOidFree");
  void* memory = SnmpUtilMemAlloc(16);
  if (memory == NULL || ((unsigned char*)memory)[15] != 0) return failed("SnmpUtilMemAlloc");
  SnmpUtilMemFree(memory);

  /* 4^13 mod 497 = 445 through the offload library, when it computes it (0: the
   * caller computes). The performance library links; its counters need a registry. */
  if (EnableHWAccel(1) != 1) return failed("EnableHWAccel");
  const uint8_t base[] = {4, 0}, exponent[] = {13}, modulus[] = {0xF1, 0x01};
  uint8_t result[2] = {0, 0};
  if (OffloadModExpo(base, exponent, 1, modulus, 2, result, NULL, 0) == 1 && (result[0] != 0xBD || result[1] != 1))
    return failed("OffloadModExpo: 4^13 mod 497 is not 445");
  HxPerfCloseFn* closePerf = HxClosePerf;
  return closePerf == NULL ? failed("HxClosePerf") : 0;
}
