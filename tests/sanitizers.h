// sanitizers.h: which sanitizer this test program is built with (GCC says so with
// __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__, Clang through __has_feature), and so the
// program under test beside it.
#pragma once

#if defined(__has_feature)
#define ORBILOOM_HAS_FEATURE(x) __has_feature(x)
#else
#define ORBILOOM_HAS_FEATURE(x) 0
#endif

#if defined(__SANITIZE_ADDRESS__) || ORBILOOM_HAS_FEATURE(address_sanitizer)
constexpr bool kAddressSanitized = true;
#else
constexpr bool kAddressSanitized = false;
#endif

#if defined(__SANITIZE_THREAD__) || ORBILOOM_HAS_FEATURE(thread_sanitizer)
constexpr bool kThreadSanitized = true;
#else
constexpr bool kThreadSanitized = false;
#endif
