// Export markings of libzqhKelt. Every exported function is extern "C" under its own name;
// COdShmMng is the one C++ export. Users of the DLL get dllimport, so the exported globals
// (Od_Kelt, od, Od_Shm1Top, ...) are reached through the import table as on the original.
#pragma once

#if defined(_WIN32)
#  if defined(KELT_BUILDING_LIBRARY)
#    define OD_API __declspec(dllexport)
#  else
#    define OD_API __declspec(dllimport)
#  endif
#else
#  define OD_API __attribute__((visibility("default")))
#endif

// The version of these headers (the package version). KeltVersion() tells the version of the
// library a program really loaded.
#define KELT_VERSION_MAJOR 0
#define KELT_VERSION_MINOR 1
#define KELT_VERSION_PATCH 0
#define KELT_VERSION "0.1.0"

#ifdef __cplusplus
#  define OD_EXTERN_C extern "C"
#  define OD_BEGIN_C extern "C" {
#  define OD_END_C }
// A function that cannot fail by an exception (pure arithmetic, fixed-size reads of what the
// caller gives): the compiler then keeps the promise for C++ callers.
#  define OD_NOEXCEPT noexcept
#else
#  define OD_EXTERN_C
#  define OD_BEGIN_C
#  define OD_END_C
#  define OD_NOEXCEPT
#endif
