#pragma once
// Clang's thread-safety annotations: which lock (or thread role, mutex.hpp) guards a
// field, which a function needs held or must not hold, and the order of two locks.
// clang checks them with -Wthread-safety (scripts/lint); other compilers see nothing.
// The names follow clang's documentation of the analysis.
#if defined(__clang__)
#define HX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define HX_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks (or roles): CAPABILITY("mutex").
#define CAPABILITY(x) HX_THREAD_ANNOTATION(capability(x))
// A type whose objects hold a lock from construction to destruction.
#define SCOPED_CAPABILITY HX_THREAD_ANNOTATION(scoped_lockable)

// The field is read and written only with the lock held.
#define GUARDED_BY(x) HX_THREAD_ANNOTATION(guarded_by(x))
// What the pointer (or smart pointer) field points to is guarded by the lock.
#define PT_GUARDED_BY(x) HX_THREAD_ANNOTATION(pt_guarded_by(x))

// The lock is taken after (before) the listed ones whenever both are held.
#define ACQUIRED_BEFORE(...) HX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) HX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// The caller holds the locks (exclusively, or at least shared).
#define REQUIRES(...) HX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) HX_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// The caller does not hold the locks (the function takes them).
#define EXCLUDES(...) HX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// The function takes (gives back) the locks and returns with them held (released);
// without arguments, on a lock type, the object itself.
#define ACQUIRE(...) HX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) HX_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) HX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) HX_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// Takes the locks when it returns the value given.
#define TRY_ACQUIRE(...) HX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// From a call of it on, the analysis takes the locks as held (a claim, not a lock).
#define ASSERT_CAPABILITY(x) HX_THREAD_ANNOTATION(assert_capability(x))
// The function returns a reference to the lock named.
#define RETURN_CAPABILITY(x) HX_THREAD_ANNOTATION(lock_returned(x))

// The function is not analysed: its locking is beyond what the analysis follows
// (locks held across fork(), say). Say why where it is used.
#define NO_THREAD_SAFETY_ANALYSIS HX_THREAD_ANNOTATION(no_thread_safety_analysis)
