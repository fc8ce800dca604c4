// Clang's thread-safety annotations: with -Wthread-safety clang checks that
// every access to a member marked GUARDED_BY(mu) happens with mu held, and
// that functions marked REQUIRES(mu) are called with it held. Other compilers
// see nothing: the macros are empty there.
#ifndef OMBALIB_PORT_THREAD_ANNOTATIONS_H_
#define OMBALIB_PORT_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define OMBA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define OMBA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) OMBA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY OMBA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) OMBA_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) OMBA_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) OMBA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) OMBA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) OMBA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) OMBA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS OMBA_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // OMBALIB_PORT_THREAD_ANNOTATIONS_H_
