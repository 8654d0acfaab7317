/* libtmx_hx.so, the management library: the installed boards, their statistics and
 * their events, for management software (the SNMP sub-agent libhxagent.so).
 *
 * Every export takes and returns 32-bit values. Besides its name each export has an
 * ordinal, 1 to 8; ELF has no ordinals of its own, so the library exports one more
 * function, TmxProcByOrdinal, through which a caller binds the exports by number.
 *
 * Records cross in memory that the caller provides and owns. Status 0 is success. */
#ifndef HX_MGMT_TMX_HX_H
#define HX_MGMT_TMX_HX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TMX_MAX_BOARDS 9u  /* the most boards the library handles */
#define TMX_NAME_SIZE 80u  /* TmxPhyHx.name, terminator included */
#define TMX_EVENT_CODES 5u /* callback slots, event codes 0 to 4 */
#define TMX_EVENT_TEXT_SIZE 80u

/* Status values. */
#define TMX_STATUS_OK 0u
#define TMX_STATUS_NO_DEVICE 28u         /* no board device can be used */
#define TMX_STATUS_EVENT_THREADS 40u     /* the event threads could not be set up */
#define TMX_STATUS_INVALID_PARAMETER 87u /* a null pointer, or an event code outside 0 to 4 */

/* Model codes of TmxPhyHx.model. */
#define TMX_MODEL_UNKNOWN 0u
#define TMX_MODEL_HX600 1u
#define TMX_MODEL_HX350 2u
#define TMX_MODEL_HX610 3u

/* Version that TmxGetVersion reports. */
#define TMX_VERSION_MAJOR 1u
#define TMX_VERSION_MINOR 3u
#define TMX_VERSION_BUILD 3u

/* One board (88 bytes). locationId: bus in the high 16 bits (0xFFFF for a board
 * located by slot, 0xFFFF0000 for one that could not be located), device or slot
 * number in the low 16. name: zero-terminated; bytes after the terminator are not
 * written. A board that could not be located is named TMX_NAME_NOT_FOUND (which
 * tells it from a board in slot 0). */
#define TMX_NAME_NOT_FOUND "Helixor device not found"
typedef struct TmxPhyHx {
  uint32_t model;
  uint32_t locationId;
  char name[TMX_NAME_SIZE];
} TmxPhyHx;

/* A board's statistics (40 bytes): the location id asked for, then the nine
 * counters in the order the SNMP table serves them. */
typedef struct TmxHxStatistics {
  uint32_t locationId;
  uint32_t keyOps;
  uint32_t keyErrs;
  uint32_t bitsEncrypted;
  uint32_t bitsDecrypted;
  uint32_t blocksEncrypted;
  uint32_t blocksDecrypted;
  uint32_t cryptoErrs;
  uint32_t selfTestErrs;
  uint32_t boardStatus;
} TmxHxStatistics;

/* Called on the library's dispatcher thread for each board event of a registered
 * code. text ("Helixor device in bus 2 dev 11", "Helixor device in slot 4") lives
 * only during the call; a callback that needs it later copies it. The result is
 * ignored. A callback must not unload the library. */
typedef uint32_t (*TmxEventCallbackHx)(uint32_t eventCode, const char* text);

/* Ordinal 1. Re-reads the board list from the driver and, the first time (or the
 * first time after TmxUninitializeHx), starts event delivery with an empty callback
 * table. 0; 28 when no board device can be used (count 0); 40 when event delivery
 * cannot be started (the board list is still filled).
 *
 * Event delivery starts even when no driver answers (28): its waiter finds the
 * driver when it comes, and finds it again after it went away or restarted, trying
 * after about a second, then after longer delays up to a few seconds. The callbacks
 * registered stay all along, and the board list is read again each time the driver
 * is found. Events the driver raises while the library has no session with it are
 * not delivered. */
uint32_t TmxInitializeHx(void);
/* Ordinal 2. Stops event delivery; returns when the last callback has returned.
 * Always 0. */
uint32_t TmxUninitializeHx(void);
/* Ordinal 3. The board count of the latest TmxInitializeHx (0 before the first). */
uint32_t TmxGetNumPhyHx(uint32_t* count);
/* Ordinal 4. Records for boards 1 to count, in board order; never more records than
 * the board count. */
uint32_t TmxGetAllPhyHx(TmxPhyHx* boards, uint32_t count);
/* Ordinal 5. The statistics of the board at locationId (taken as given, not looked
 * up in the list), from the driver that serves now. A failed request gives the
 * location id and nine zeros. */
uint32_t TmxGetHxStatistics(uint32_t locationId, TmxHxStatistics* statistics);
/* Ordinal 6. Stores callback in the slot of eventCode (0 to 4), replacing any earlier
 * one; *handle receives the registration handle, which equals the code. reserved is
 * ignored. 87 for a code outside 0 to 4 or a null callback. */
uint32_t TmxRegisterEventHx(uint32_t eventCode, TmxEventCallbackHx callback, void* reserved, uint32_t* handle);
/* Ordinal 7. Empties the slot a handle names (a call already running may finish). */
uint32_t TmxUnRegisterEventHx(uint32_t handle);
/* Ordinal 8. Writes 1, 3, 3. Needs nothing before it. */
void TmxGetVersion(uint32_t* major, uint32_t* minor, uint32_t* build);

/* Ordinals of the exports. */
#define TMX_ORDINAL_INITIALIZE 1u
#define TMX_ORDINAL_UNINITIALIZE 2u
#define TMX_ORDINAL_GET_NUM_PHY 3u
#define TMX_ORDINAL_GET_ALL_PHY 4u
#define TMX_ORDINAL_GET_STATISTICS 5u
#define TMX_ORDINAL_REGISTER_EVENT 6u
#define TMX_ORDINAL_UNREGISTER_EVENT 7u
#define TMX_ORDINAL_GET_VERSION 8u
#define TMX_ORDINAL_LAST 8u

/* An export as the ordinal table hands it out; cast it to its type below. */
typedef void (*TmxProc)(void);
/* The export with this ordinal, or null for a number outside 1 to 8. */
TmxProc TmxProcByOrdinal(uint32_t ordinal);

/* The exports' types, for callers that bind them at run time. */
typedef uint32_t TmxInitializeHxFn(void);
typedef uint32_t TmxUninitializeHxFn(void);
typedef uint32_t TmxGetNumPhyHxFn(uint32_t*);
typedef uint32_t TmxGetAllPhyHxFn(TmxPhyHx*, uint32_t);
typedef uint32_t TmxGetHxStatisticsFn(uint32_t, TmxHxStatistics*);
typedef uint32_t TmxRegisterEventHxFn(uint32_t, TmxEventCallbackHx, void*, uint32_t*);
typedef uint32_t TmxUnRegisterEventHxFn(uint32_t);
typedef void TmxGetVersionFn(uint32_t*, uint32_t*, uint32_t*);
typedef TmxProc TmxProcByOrdinalFn(uint32_t);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(TmxPhyHx) == 88, "TmxPhyHx is 88 bytes");
static_assert(sizeof(TmxHxStatistics) == 40, "TmxHxStatistics is 40 bytes");
#endif

#endif /* HX_MGMT_TMX_HX_H */
