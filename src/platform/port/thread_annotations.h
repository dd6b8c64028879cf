// Clang's thread-safety annotations: which lock guards a member, which locks
// a function needs held. clang checks them with -Wthread-safety; other
// compilers see nothing.
#ifndef QUENDLE_PLATFORM_PORT_THREAD_ANNOTATIONS_H_
#define QUENDLE_PLATFORM_PORT_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define QUENDLE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUENDLE_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) QUENDLE_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QUENDLE_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QUENDLE_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) QUENDLE_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRE(...) QUENDLE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUENDLE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUSIVE_LOCKS_REQUIRED(...) \
  QUENDLE_THREAD_ANNOTATION(exclusive_locks_required(__VA_ARGS__))
#define LOCKS_EXCLUDED(...) \
  QUENDLE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_EXCLUSIVE_LOCK(...) \
  QUENDLE_THREAD_ANNOTATION(assert_exclusive_lock(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS \
  QUENDLE_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // QUENDLE_PLATFORM_PORT_THREAD_ANNOTATIONS_H_
