#pragma once
// Annotations that let clang check the plug-in's lock rules as it compiles
// (-Wthread-safety): which lock guards a field, which functions take or let
// go of a lock, and which may only be called with one held. Other compilers
// see nothing of them.
#if defined(__clang__) && defined(__has_attribute)
#if __has_attribute(capability)
#define ZORV_THREAD_ANNOTATION(attribute) __attribute__((attribute))
#endif
#endif
#ifndef ZORV_THREAD_ANNOTATION
#define ZORV_THREAD_ANNOTATION(attribute)
#endif

// A type whose objects are locks.
#define CAPABILITY(name) ZORV_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock for their lifetime.
#define SCOPED_CAPABILITY ZORV_THREAD_ANNOTATION(scoped_lockable)

// A field read or written only with the lock held.
#define GUARDED_BY(lock) ZORV_THREAD_ANNOTATION(guarded_by(lock))

// A function that takes the locks named (the object's own when none is),
// lets go of them, or takes them when it returns the value given.
#define ACQUIRE(...) ZORV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZORV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZORV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// A function called only with the locks held, or only with them not held.
#define REQUIRES(...) ZORV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ZORV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
