// MD5 and SHA-256 on Win32 from CNG (BCrypt), the system's maintained implementation, available to the
// 32-bit DLL without any library of our own. The provider is opened per call: the digests are
// few (a log-in, a password change, a file check), and no handle outlives the call.
#include "handles.h"

#include <bcrypt.h>

namespace plat {

namespace {

// One digest of `size` bytes by the CNG algorithm `algorithm` into `out` (`out_len` bytes).
bool cng_digest(LPCWSTR algorithm, const void* data, std::size_t size, uint8_t* out, ULONG out_len) {
    if (!out || (!data && size) || size > 0xFFFFFFFFu) {
        win32::record_error(kErrInvalidParameter);
        return false;
    }
    if (!win32::gate()) return false;
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    NTSTATUS st = BCryptOpenAlgorithmProvider(&alg, algorithm, nullptr, 0);
    if (st >= 0) st = BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0);
    if (st >= 0 && size)
        st = BCryptHashData(hash, static_cast<PUCHAR>(const_cast<void*>(data)), static_cast<ULONG>(size), 0);
    if (st >= 0) st = BCryptFinishHash(hash, out, out_len, 0);
    if (hash) BCryptDestroyHash(hash);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
    if (st < 0) {
        win32::record_error(31);  // ERROR_GEN_FAILURE: CNG gives an NTSTATUS, not a Win32 number
        return false;
    }
    return true;
}

}  // namespace

bool md5(const void* data, std::size_t size, uint8_t out[16]) {
    return cng_digest(BCRYPT_MD5_ALGORITHM, data, size, out, 16);
}

bool sha256(const void* data, std::size_t size, uint8_t out[32]) {
    return cng_digest(BCRYPT_SHA256_ALGORITHM, data, size, out, 32);
}

}  // namespace plat
