// The maker's companion libraries the operation-database library imports, as the stand-ins of
// this project provide them: LibZQCCommon (error record, logs, configuration store, time,
// directories), libzqhcommon (named directories, last error code, security attributes),
// libzqcPswd (password-file lock) and libzqcNetUty (reachability test).
//
// Every operation returns an unsigned value where 0 means success, unless said otherwise.
// Configuration lives in the INI file $ZQ_CONFIG (default $ZQ_TOP/config/zq.ini); logs in
// $ZQ_TOP/log/error.log and $ZQ_TOP/log/event.log.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  define ZQC_EXPORT __declspec(dllexport)
#  define ZQC_IMPORT __declspec(dllimport)
#else
#  define ZQC_EXPORT __attribute__((visibility("default")))
#  define ZQC_IMPORT
#endif
#if defined(ZQC_BUILDING_COMMON)
#  define ZQC_COMMON_API ZQC_EXPORT
#else
#  define ZQC_COMMON_API ZQC_IMPORT
#endif
#if defined(ZQC_BUILDING_ZQHCOMMON)
#  define ZQH_COMMON_API ZQC_EXPORT
#else
#  define ZQH_COMMON_API ZQC_IMPORT
#endif
#if defined(ZQC_BUILDING_PSWD)
#  define ZQC_PSWD_API ZQC_EXPORT
#else
#  define ZQC_PSWD_API ZQC_IMPORT
#endif
#if defined(ZQC_BUILDING_NETUTY)
#  define ZQC_NETUTY_API ZQC_EXPORT
#else
#  define ZQC_NETUTY_API ZQC_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Registry-style key handles: the root key HKEY_LOCAL_MACHINE and the handles that
// ZQCOpenRegistry gives out. Pointer-sized, as the Win32 HKEY they stand for.
typedef uintptr_t ZQCKey;
#define ZQC_HKEY_LOCAL_MACHINE ((ZQCKey)0x80000002u)
// The access constant the library passes with every configuration call.
#define ZQC_REG_ACCESS 3u

// A password-file lock handed out by ZQCLockPswd.
typedef uintptr_t ZQCLock;

// The calling thread's last error record (76 bytes).
#pragma pack(push, 1)
typedef struct _ZQCErrorInfo {
    uint16_t Module;     // module identifier given to _ZQCSetError
    uint8_t _r2[2];
    uint32_t Code;       // error code
    char Text[64];       // message, NUL-terminated when shorter than 64
    uint32_t Line;       // source line of the recording call
} _ZQCErrorInfo;
#pragma pack(pop)
#ifdef __cplusplus
static_assert(sizeof(_ZQCErrorInfo) == 76, "_ZQCErrorInfo is 76 bytes");
static_assert(offsetof(_ZQCErrorInfo, Code) == 4, "code at 4");
static_assert(offsetof(_ZQCErrorInfo, Text) == 8, "text at 8");
static_assert(offsetof(_ZQCErrorInfo, Line) == 72, "value at 72");
#endif

// ---- LibZQCCommon ---------------------------------------------------------------------------

// Records an error as the calling thread's last error.
ZQC_COMMON_API void _ZQCSetError(uint16_t module, const char* source, uint32_t line, uint32_t code,
                                 const char* text);
// Copies the calling thread's last error record; all zero when none was recorded.
ZQC_COMMON_API uint32_t ZQCGetError(_ZQCErrorInfo* info);
// Appends one line to the error log: "<UTC time> pid=<pid> <source>:<line> <text>", line breaks
// of the text written as spaces. The log directory is made when missing.
ZQC_COMMON_API uint32_t _ZQCPutErrorLog(const char* text, const char* source, uint32_t line);
// Appends one entry to the event log: "<UTC time> pid=<pid> <source>:<line> <label> 0x<module>
// <text>".
ZQC_COMMON_API uint32_t _ZQCPutEventLog(const char* label, const char* source, uint32_t line,
                                        uint32_t module, const char* text);

// Opens the configuration key `key` (a [key] section of the configuration file). Fails when
// the file or the section is missing.
ZQC_COMMON_API uint32_t ZQCOpenRegistry(ZQCKey root, uint32_t access, const char* key,
                                        const char* reserved, uint32_t options, ZQCKey* out);
// With a null buffer: the length of the value (or of the default when the value is absent) in
// *size. With a buffer: the value or the default, at most *size bytes, NUL-terminated when it
// fits; *size becomes the number of bytes stored. A cut value is not an error. An absent value
// with a null default fails with 2; a handle that is not open fails with 6.
ZQC_COMMON_API uint32_t ZQCGetRegistryString(ZQCKey key, const char* value, const char* def,
                                             char* buffer, uint32_t* size);
// The same for value `value` of [section], read from the file anew; a missing file or section
// counts as an absent value (so the default is given and the result is 0).
ZQC_COMMON_API uint32_t ZQCGetCommonRegistryString(ZQCKey root, uint32_t access, const char* section,
                                                   const char* value, const char* def, char* buffer,
                                                   uint32_t* size);
// The value as an unsigned number (decimal or 0x hexadecimal), or the default. An absent value
// gives the default and 0; a value that is not such a number gives the default and 13.
ZQC_COMMON_API uint32_t ZQCGetCommonRegistryU32(ZQCKey root, uint32_t access, const char* section,
                                                const char* value, uint32_t def, uint32_t* out);
ZQC_COMMON_API uint32_t ZQCCloseRegistry(ZQCKey key);

// Seconds since 1970, also stored in *t when given.
ZQC_COMMON_API int32_t ZQCTime(int32_t* t);
// The product's top directory ($ZQ_TOP, or the platform default), no trailing separator; 122
// when it does not fit in `size` bytes with its terminator.
ZQC_COMMON_API uint32_t ZQCGetZQTopDir(char* buffer, uint32_t size);
// Appends a separator (the one the path already uses) and `sub` to the path in `buffer` (of
// `size` bytes); 122, with the buffer unchanged, when the result would not fit.
ZQC_COMMON_API uint32_t ZQCCatDir(char* buffer, const char* sub, uint32_t size);

// ---- libzqhcommon ---------------------------------------------------------------------------

// The directory of a kind ("SYDATA", "DBPATH", "SPCONF", "RESOURCE") from the [DIRS] section,
// without a trailing separator; a relative value counts from the top directory. A kind that is
// not set (or set empty) fails with 2, a directory that does not fit in `size` with 122.
ZQH_COMMON_API uint32_t ZQHGetDirName(const char* kind, uint32_t size, char* out);
// The code of the calling thread's last recorded error.
ZQH_COMMON_API uint32_t ZQHGetError(void);
// Security attributes that let every process and user open an object (Win32:
// SECURITY_ATTRIBUTES with a null DACL; POSIX: a marker the platform layer reads as mode 0666).
ZQH_COMMON_API void* ZQHGetNullDaclSA(void);

// ---- libzqcPswd -----------------------------------------------------------------------------

// Takes the lock of the password file in directory `dir`, waiting at most `timeout_ms`; the
// lock excludes every other holder in any process. Nonzero when it was not obtained in time
// (258) or the lock file "Password.lck" in `dir` could not be opened (the platform's error).
ZQC_PSWD_API uint32_t ZQCLockPswd(const char* dir, uint32_t timeout_ms, ZQCLock* out);
ZQC_PSWD_API uint32_t ZQCUnlockPswd(ZQCLock lock);

// ---- libzqcNetUty ---------------------------------------------------------------------------

// Tests whether `computer` answers; 0 when the test ran, with *answered 1 when it answered and
// 0 when it did not. A name of this machine answers at once; another host answers when a TCP
// connection to one of its usual ports is accepted or refused within about a second. A name
// that does not resolve, or cannot be a host name, is a test that ran with *answered 0.
ZQC_NETUTY_API uint32_t ZQCPing(const char* computer, int* answered);

#ifdef __cplusplus
}
#endif
