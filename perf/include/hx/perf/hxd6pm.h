/*
 * libhxd6pm: the performance-counter extension of the Helixor boards.
 *
 * A performance host (hxperf, the desktop program's system monitor) finds the library
 * through the driver service's Performance key, loads it by its bare file name from
 * the suite's library folder and calls the three entry points that key names. The
 * library publishes one object with two counters per board, key operations (a count
 * shown as a rate per second) and key errors (the current count), one instance per
 * board and a "_Total" instance, in the documented performance data layout.
 *
 * Texts (the query, instance names) are UTF-16, as the performance data layout has
 * them. Statuses are system error codes: 0 success, 234 more data needed.
 */
#ifndef HX_PERF_HXD6PM_H
#define HX_PERF_HXD6PM_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define HX_PERF_SUCCESS 0u
#define HX_PERF_MORE_DATA 234u
#define HX_PERF_INVALID_PARAMETER 87u

/*
 * Opens this process's device handle and finds the boards; the first time any process
 * opens, also rebases the object's title indices on the Performance key's "First
 * Counter" and "First Help". deviceNames is ignored and may be null. Returns 0, the
 * system error code of a failed device open (the first open only: a later collection
 * opens the device once the driver is there), or the registry's error code.
 */
uint32_t HxOpenPerf(const char16_t* deviceNames);

/*
 * Writes the object when the query asks for it: "Global", or a list of decimal title
 * indices separated by spaces that holds the object's name index. A query holding
 * "Foreign" or "Costly" gets nothing. In: *data where to write, *bytes the room
 * there. Out: *data advanced past what was written, *bytes the bytes written,
 * *objects 0 or 1. Returns 0, or 234 (nothing written) when the room is too small.
 * The query text is only read. No object (0 bytes, status 0) while the driver does not
 * answer, and for the first collection on a driver that restarted since the one
 * before (its counts started again).
 */
uint32_t HxCollectPerf(const char16_t* query, void** data, uint32_t* bytes, uint32_t* objects);

/* Closes this process's device handle; a later HxOpenPerf opens it again. Returns 0. */
uint32_t HxClosePerf(void);

/* The entry points' types, for hosts that bind them at run time. */
typedef uint32_t HxPerfOpenFn(const char16_t*);
typedef uint32_t HxPerfCollectFn(const char16_t*, void**, uint32_t*, uint32_t*);
typedef uint32_t HxPerfCloseFn(void);

#ifdef __cplusplus
}
#endif

#endif /* HX_PERF_HXD6PM_H */
