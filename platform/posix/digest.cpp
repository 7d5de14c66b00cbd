// MD5 on POSIX from OpenSSL's libcrypto, the maintained implementation every Linux system has;
// the library never carries a digest of its own. The call passes the gate like any other call
// that can fail, so a test can make it fail.
#include <openssl/evp.h>

#include "sys.h"

namespace plat {

bool md5(const void* data, std::size_t size, uint8_t out[16]) {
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
    if (EVP_Digest(data ? data : &kEmpty, size, out, &len, EVP_md5(), nullptr) != 1 || len != 16) {
        posix::record_error(31);  // ERROR_GEN_FAILURE: libcrypto refused (a FIPS-only provider)
        return false;
    }
    return true;
}

bool sha256(const void* data, std::size_t size, uint8_t out[32]) {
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
    if (EVP_Digest(data ? data : &kEmpty, size, out, &len, EVP_sha256(), nullptr) != 1 || len != 32) {
        posix::record_error(31);
        return false;
    }
    return true;
}

}  // namespace plat
