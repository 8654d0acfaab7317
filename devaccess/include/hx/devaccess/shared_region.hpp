#pragma once
// The shared request path of a driver session: request slots in a region of shared
// memory beside the session's socket, so that a call costs no system call while both
// sides are awake.
//
// A client asks for a region when it opens a session (kOpenSharedRegion, see
// wire_protocol.hpp). The driver makes it, a sealed memfd whose size nobody can
// change, and passes it over the session's primary connection (SCM_RIGHTS) together
// with the driver's watch page, a memfd the client can only map read-only, and, when
// the driver's descriptors allow, one eventfd per slot (its notify descriptor, in slot
// order, the count in the open's answer: all of them or none). The socket
// stays for opening, attaching, closing, the calls a region never carries (kSocketOnly
// in control_codes.hpp: an event wait blocks until an event comes, and a cancel keeps
// to the path of the waits it ends), and every call that does not fit a slot or finds
// none free.
//
// Region, every word a naturally aligned little-endian u32:
//   offset 0    magic, version, slot count, slot bytes (the driver writes them once)
//   offset 64   submitted: the client adds one for every request it publishes
//   offset 68   doorbell: the client adds one and wakes it (futex) when nobody watches
//   slot i at kRegionHeaderBytes + i * slot bytes:
//     0   state: kSlotFree, kSlotRequest or kSlotAnswer, with kSlotWaiting set while
//         the client sleeps on it (futex), and kSlotNotify set with kSlotRequest by a
//         client that wants the answer told through the slot's notify descriptor
//     4   sequence: the client's number for the call; the answer carries it back
//     8   length: bytes of the payload, first the request's, then the answer's
//     64  payload: a control request exactly as on the socket, then its reply
// Watch page, offset 0: watched, non-zero while a driver thread is looking at the
// slots (a request needs no doorbell then); offset 4: busy, how many driver threads
// are computing an answer (a client waits awake for an answer that is due only while
// that leaves a processor to it).
//
// A call: the client writes payload, length and sequence, stores kSlotRequest, adds
// one to submitted, and rings the doorbell when the watch page says nobody watches.
// It spins a few microseconds for the answer, or, when such an answer took longer last
// time, sleeps until shortly before it is due and waits awake from then on while a
// processor is left to it; then it sleeps on the state word until its deadline. The
// driver treats the region as hostile: it copies the header words and the payload out
// of the slot once, then checks only its copy, and answers in place (payload, length,
// sequence, then kSlotAnswer, waking the client when it sleeps). A slot whose call
// timed out is not used again until the driver has answered it, so that a late answer
// never reaches another call.
//
// An asynchronous call publishes its request with kSlotNotify and does not wait: the
// driver, which decided by its own copy of the state word taken with the request,
// adds one to the slot's eventfd once the answer is in the slot (after kSlotAnswer).
// The client reads the eventfd empty before it publishes and before it looks at the
// state word, so that a count left by an earlier call's late answer only wakes it
// once, and no answer is missed.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "hx/devaccess/control_codes.hpp"

namespace hx::devaccess::shared {

inline constexpr std::uint32_t kRegionMagic = 0x52535848;  // "HXSR"
inline constexpr std::uint32_t kRegionVersion = 2;
inline constexpr std::uint32_t kRegionSlots = 32;  // the free masks are u32
inline constexpr std::uint32_t kSlotBytes = 4096;
inline constexpr std::size_t kRegionHeaderBytes = 128;
inline constexpr std::size_t kRegionBytes = kRegionHeaderBytes + std::size_t{kRegionSlots} * kSlotBytes;
inline constexpr std::size_t kWatchPageBytes = 4096;

// Region header words.
inline constexpr std::size_t kMagicOffset = 0, kVersionOffset = 4, kSlotCountOffset = 8, kSlotBytesOffset = 12,
                             kSubmittedOffset = 64, kDoorbellOffset = 68;
// Slot words.
inline constexpr std::size_t kStateOffset = 0, kSequenceOffset = 4, kLengthOffset = 8, kPayloadOffset = 64;
inline constexpr std::uint32_t kPayloadBytes = kSlotBytes - kPayloadOffset;
// Watch page words.
inline constexpr std::size_t kWatchedOffset = 0, kBusyOffset = 4;

// Slot states (the low two bits) and the client's sleeping flag.
inline constexpr std::uint32_t kSlotFree = 0;
inline constexpr std::uint32_t kSlotRequest = 1;
inline constexpr std::uint32_t kSlotAnswer = 2;
inline constexpr std::uint32_t kSlotStateMask = 3;
inline constexpr std::uint32_t kSlotWaiting = 4;
inline constexpr std::uint32_t kSlotNotify = 8;

static_assert(kRegionSlots <= 32, "a slot mask is a u32");

// What the driver passes with the open's answer: the region, the watch page, then the
// slots' notify descriptors.
inline constexpr std::size_t kRegionDescriptors = 2;
inline constexpr std::size_t kMaxRegionDescriptors = kRegionDescriptors + kRegionSlots;

constexpr std::size_t SlotOffset(std::uint32_t slot) { return kRegionHeaderBytes + std::size_t{slot} * kSlotBytes; }

// A word of a mapped region or page, shared between processes: its address (for a
// futex) and atomic access to it.
inline std::uint32_t* WordAt(void* base, std::size_t offset) {
  return reinterpret_cast<std::uint32_t*>(static_cast<std::byte*>(base) + offset);
}
inline std::atomic_ref<std::uint32_t> Word(void* base, std::size_t offset) {
  return std::atomic_ref<std::uint32_t>(*WordAt(base, offset));
}
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free, "shared words must be lock-free");

}  // namespace hx::devaccess::shared
