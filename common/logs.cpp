// The error log and the event log of the product, $ZQ_TOP/log/error.log and event.log.
//
// Every entry is one line, written with a single append, so entries of processes that log at
// the same time never interleave. A log file that is a symbolic link (or not a file at all) is
// not written. Times are UTC (ISO 8601 with a "Z"): entries of stations in other time zones, or
// written across a daylight-saving change, still sort and compare.
// Logging never records an error of its own: it runs on failure paths.
#include <chrono>
#include <cstdio>
#include <string>

#include "platform.h"
#include "zqc.h"
#include "zqc_internal.h"

namespace {

// Longer texts are cut, so one entry stays one small write.
constexpr size_t kMaxText = 2048;

std::string utc_now() {
    using namespace std::chrono;
    auto now = floor<milliseconds>(system_clock::now());
    auto day = floor<days>(now);
    year_month_day ymd{day};
    hh_mm_ss<milliseconds> hms{now - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count()));
    return buf;
}

// The text as given, except that every control character becomes a space: a text must not be
// able to end its entry and forge another, nor move the cursor or rewrite the screen of whoever
// reads the log. Bytes from 0x80 are left alone (they are the multi-byte characters of UTF-8).
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

void append_text(std::string* line, const char* text) {
    if (!text) return;
    size_t n = 0;
    for (const char* p = text; *p && n < kMaxText; ++p, ++n) *line += is_control(*p) ? ' ' : *p;
}

// "<time> pid=<pid> <source>:<line> " — the head both logs share.
std::string entry_head(const char* source, uint32_t line) {
    std::string head = utc_now();
    head += " pid=" + std::to_string(plat::process_id()) + " ";
    append_text(&head, source && *source ? source : "?");
    head += ":" + std::to_string(line) + " ";
    return head;
}

uint32_t append_entry(const char* file, std::string entry) {
    entry += '\n';
    std::string top = zqc::top_dir();
    std::string dir = zqc::join_path(top, "log");
    std::string path = plat::native_path(zqc::join_path(dir, file).c_str());
    if (plat::file_append(path.c_str(), entry.data(), entry.size())) return zqc::kOk;
    // Most likely the log directory does not exist yet: make it (and the top directory) and
    // try once more. Parents of the top directory are the installation's business.
    plat::directory_create(plat::native_path(top.c_str()).c_str());
    plat::directory_create(plat::native_path(dir.c_str()).c_str());
    if (plat::file_append(path.c_str(), entry.data(), entry.size())) return zqc::kOk;
    uint32_t err = plat::last_error();
    return err ? err : zqc::kErrInvalidParameter;
}

}  // namespace

extern "C" ZQC_COMMON_API uint32_t _ZQCPutErrorLog(const char* text, const char* source, uint32_t line) {
    std::string entry = entry_head(source, line);
    append_text(&entry, text);
    return append_entry("error.log", std::move(entry));
}

extern "C" ZQC_COMMON_API uint32_t _ZQCPutEventLog(const char* label, const char* source, uint32_t line,
                                                   uint32_t module, const char* text) {
    std::string entry = entry_head(source, line);
    append_text(&entry, label && *label ? label : "-");
    char id[16];
    std::snprintf(id, sizeof id, " 0x%04X ", static_cast<unsigned>(module));
    entry += id;
    append_text(&entry, text);
    return append_entry("event.log", std::move(entry));
}
