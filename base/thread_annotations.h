#pragma once

// Clang's thread-safety annotations: which mutex guards which state, and
// which functions take or need it. Clang checks them at compile time
// (-Wthread-safety, on in every clang build); other compilers ignore them.

#if defined(__clang__)
#define VELTRA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELTRA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) VELTRA_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY VELTRA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(mutex) VELTRA_THREAD_ANNOTATION(guarded_by(mutex))
#define REQUIRES(...) VELTRA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VELTRA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VELTRA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) VELTRA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
