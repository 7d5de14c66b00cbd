// Copying a file robustly between a local directory and a share of the database machine, and
// creating a missing directory. Shared with the equalizer, hence its module identifier and the
// "<VARP> " log lines. A transient network error is retried; nothing else ever is, and a full
// disk never leaves a partial destination behind.
#include <cstdio>
#include <cstring>
#include <string>

#include "od_frame.h"
#include "zqc.h"

namespace {

bool transient(uint32_t e) { return e == 6 || e == 59 || e == 71 || e == 999; }

void record_copy(uint32_t code, OdWhere where = OdWhere::current()) {
    od_record(code, "<KELT> CopyFile", where, OD_VARP_MODULE_ID);
}

void log_line(const char* format, const char* value) {
    char line[400];
    std::snprintf(line, sizeof line, format, value);
    od_error_log(line);
}

void log_both(const char* src, const char* dst) {
    log_line("<VARP> Error:  EngFile (src) = %s", src);
    log_line("<VARP> Error:  HisFile (dst) = %s", dst);
}

uint32_t setting(const char* value, uint32_t def) {
    uint32_t v = def;
    ZQCGetCommonRegistryU32(ZQC_HKEY_LOCAL_MACHINE, ZQC_REG_ACCESS, "KELT", value, def, &v);
    return v;
}

enum class Retry { Copied, Exhausted, Failed };

Retry retry_loop(const char* src, const char* dst) {
    uint32_t limit = setting("Retry", 20);
    if (limit < 20) limit = 20;
    // The wait between attempts; only tests have a reason to shorten it.
    const uint32_t wait_ms = setting("RetryWait", 10000);
    for (uint32_t attempt = 1; attempt <= limit; ++attempt) {
        plat::sleep_ms(wait_ms);
        if (plat::file_copy(src, dst)) return Retry::Copied;
        uint32_t e = plat::last_error();
        record_copy(e);
        if (!transient(e)) {
            log_both(src, dst);
            return Retry::Failed;
        }
        char line[64];
        std::snprintf(line, sizeof line, "<VARP> Notice:  Retry = %u", attempt);
        od_error_log(line);
    }
    return Retry::Exhausted;
}

struct DirJob {
    std::string path;
};

uint32_t create_directories(void* arg) {
    DirJob* job = static_cast<DirJob*>(arg);
    const std::string& p = job->path;
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '\\' || p[i] == '/') {
            // Parents that exist, and the host part of a share, fail harmlessly here.
            if (i > 0 && p[i - 1] != '\\' && p[i - 1] != '/' && p[i - 1] != ':')
                plat::directory_create(p.substr(0, i).c_str());
        }
    }
    delete job;
    return 0;
}

int create_directory(const char* path) {
    if (!path) {
        od_record(OD_ERR_PARAM, "<KELT> path == NULL", OdWhere::current(), OD_VARP_MODULE_ID);
        return 0;
    }
    auto* job = new DirJob{path};
    plat::Handle t = plat::thread_start(create_directories, job);
    if (!t) {
        delete job;
        od_record_os("<KELT> CreateProcess", OdWhere::current(), OD_VARP_MODULE_ID);
        log_line("<VARP> Error:  path = %s", path);
        return 0;
    }
    uint32_t r = plat::wait_one(t, 10000);
    if (r == plat::kWaitFailed) {
        od_record_os("<KELT> WaitForSingleObject", OdWhere::current(), OD_VARP_MODULE_ID);
        od_error_log("<VARP> Error:  OdCreateDirectory");
        plat::close_handle(t);
        return 0;
    }
    // A creation still running after its time goes on by itself; it owns its job.
    plat::close_handle(t);
    return 1;
}

int copy_file(const char* src, const char* dst) {
    if (!src || !dst) {
        od_record(OD_ERR_PARAM, src ? "<KELT> dst == NULL" : "<KELT> src == NULL", OdWhere::current(),
                  OD_VARP_MODULE_ID);
        return 0;
    }
    if (plat::file_copy(src, dst)) return 1;
    uint32_t e = plat::last_error();
    if (e == plat::kErrPathNotFound) {
        std::string dir(dst);
        size_t cut = dir.find_last_of("\\/");
        dir = cut == std::string::npos ? std::string() : dir.substr(0, cut);
        if (create_directory(dir.c_str()) != 1) return 0;
        if (plat::file_copy(src, dst)) return 1;
        uint32_t e2 = plat::last_error();
        if (transient(e2)) {
            Retry r = retry_loop(src, dst);
            if (r == Retry::Copied) return 1;
            if (r == Retry::Exhausted) {
                record_copy(e2);
                log_both(src, dst);
            }
            return 0;
        }
        record_copy(e2);
        log_both(src, dst);
        return 0;
    }
    if (transient(e)) {
        record_copy(e);
        log_both(src, dst);
        return retry_loop(src, dst) == Retry::Copied ? 1 : 0;
    }
    if (e == plat::kErrDiskFull) {
        plat::file_delete(dst);
        record_copy(e);
        log_line("<VARP> Error:  HisFile (dst) = %s", dst);
        return 0;
    }
    record_copy(e);
    log_both(src, dst);
    return 0;
}

}  // namespace

// Neither runs inside the critical section: a copy may retry for minutes, and the callers that
// need the section hold it already.
OD_EXTERN_C OD_API int OdiCreateDirectory(const char* path) {
    return od_guarded_as(0, [&] { return create_directory(path); });
}

OD_EXTERN_C OD_API int OdiCopyFile(const char* src, const char* dst) {
    return od_guarded_as(0, [&] { return copy_file(src, dst); });
}
