// RowLoopTargets: marks the fixed-point row loops that run for every cell of every update. On x86-64 such a loop
// gets a second copy built for AVX2 (native 32-bit multiplies), picked once at load; the integer arithmetic is the
// same in both, so results never depend on the processor.
#pragma once

// A ThreadSanitizer build keeps one copy: the load-time choice would run before its runtime is up.
#if defined(__SANITIZE_THREAD__)
#define ROW_LOOP_SINGLE_COPY 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ROW_LOOP_SINGLE_COPY 1
#endif
#endif

#if defined(__x86_64__) && defined(__GNUC__) && defined(__linux__) && !defined(ROW_LOOP_SINGLE_COPY)
#define ROW_LOOP_TARGETS __attribute__((target_clones("avx2", "default")))
#else
#define ROW_LOOP_TARGETS
#endif
