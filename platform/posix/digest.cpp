// MD5 and SHA-256 on POSIX from OpenSSL's libcrypto, the maintained implementation every Linux system has;
// the library never carries a digest of its own. The call passes the gate like any other call
// that can fail, so a test can make it fail.
#include <openssl/evp.h>

#include "sys.h"

namespace plat {

namespace {

// One digest of `size` bytes by libcrypto's `md` into `out` (`out_len` bytes).
bool evp_digest(const EVP_MD* md, const void* data, std::size_t size, uint8_t* out, unsigned int out_len) {
    if (!out || (!data && size)) {
        posix::record_error(kErrInvalidParameter, EINVAL);
        return false;
    }
    if (!posix::gate()) {
        posix::record_errno();
        return false;
    }
    unsigned int len = 0;
    static const char kEmpty = 0;
    if (EVP_Digest(data ? data : &kEmpty, size, out, &len, md, nullptr) != 1 || len != out_len) {
        posix::record_error(31);  // ERROR_GEN_FAILURE: libcrypto refused (a FIPS-only provider)
        return false;
    }
    return true;
}

}  // namespace

bool md5(const void* data, std::size_t size, uint8_t out[16]) { return evp_digest(EVP_md5(), data, size, out, 16); }

bool sha256(const void* data, std::size_t size, uint8_t out[32]) {
    return evp_digest(EVP_sha256(), data, size, out, 32);
}

}  // namespace plat
