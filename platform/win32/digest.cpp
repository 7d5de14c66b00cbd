// MD5 on Win32 from CNG (BCrypt), the system's maintained implementation, available to the
// 32-bit DLL without any library of our own. The provider is opened per call: the digests are
// few (a log-in, a password change, a file check), and no handle outlives the call.
#include "handles.h"

#include <bcrypt.h>

namespace plat {

bool md5(const void* data, std::size_t size, uint8_t out[16]) {
    if (!out || (!data && size) || size > 0xFFFFFFFFu) {
        win32::record_error(kErrInvalidParameter);
        return false;
    }
    if (!win32::gate()) return false;
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    NTSTATUS st = BCryptOpenAlgorithmProvider(&alg, BCRYPT_MD5_ALGORITHM, nullptr, 0);
    if (st >= 0) st = BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0);
    if (st >= 0 && size)
        st = BCryptHashData(hash, static_cast<PUCHAR>(const_cast<void*>(data)), static_cast<ULONG>(size), 0);
    if (st >= 0) st = BCryptFinishHash(hash, out, 16, 0);
    if (hash) BCryptDestroyHash(hash);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
    if (st < 0) {
        win32::record_error(31);  // ERROR_GEN_FAILURE: CNG gives an NTSTATUS, not a Win32 number
        return false;
    }
    return true;
}

bool sha256(const void* data, std::size_t size, uint8_t out[32]) {
    if (!out || (!data && size) || size > 0xFFFFFFFFu) {
        win32::record_error(kErrInvalidParameter);
        return false;
    }
    if (!win32::gate()) return false;
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    NTSTATUS st = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (st >= 0) st = BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0);
    if (st >= 0 && size)
        st = BCryptHashData(hash, static_cast<PUCHAR>(const_cast<void*>(data)), static_cast<ULONG>(size), 0);
    if (st >= 0) st = BCryptFinishHash(hash, out, 32, 0);
    if (hash) BCryptDestroyHash(hash);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
    if (st < 0) {
        win32::record_error(31);
        return false;
    }
    return true;
}

}  // namespace plat
