// Pieces shared by the files of LibZQCCommon: the top directory and path joining, the
// configuration file and its INI reader. Not exported; the other stand-ins use the C API.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zqc {

// Module identifier of the stand-ins' own error records.
constexpr uint16_t kModuleId = 0x1000;

// Windows error numbers the stand-ins return (0 is success).
enum : uint32_t {
    kOk = 0,
    kErrFileNotFound = 2,
    kErrAccessDenied = 5,
    kErrInvalidHandle = 6,
    kErrInvalidData = 13,
    kErrReadFault = 30,
    kErrInvalidParameter = 87,
    kErrInsufficientBuffer = 122,
    kErrFileTooLarge = 223,
};

// The product's top directory: $ZQ_TOP, or the platform's default, without trailing separators.
std::string top_dir();
// True for "/" and "\": both separate path parts on both systems (the POSIX file layer reads
// "\" as "/").
inline bool is_separator(char c) { return c == '/' || c == '\\'; }
// Removes trailing separators, but never the root itself ("/", "\", "C:\").
void strip_trailing_separators(std::string* path);
// `path` + separator + `sub`, the separator being the one the path already uses.
std::string join_path(const std::string& path, std::string_view sub);

// The configuration file: $ZQ_CONFIG, or <top>/config/zq.ini.
std::string config_path();

// One `name = value` line of a section, both trimmed.
struct IniEntry {
    std::string name;
    std::string value;
};

// Why the configuration file gave no text: the Windows number and the text of its error record.
struct ConfigError {
    uint32_t code = 0;
    const char* message = "";
};
// Reads the configuration file anew. Nullopt when it is missing, not a regular file (a FIFO or a
// device is refused without waiting for a writer), unreadable or larger than 1 MB; `why` (if
// given) then says which.
std::optional<std::string> read_config_text(ConfigError* why = nullptr);
// Records `why` as the calling thread's last error, in the stand-in's own module.
void record_config_error(const ConfigError& why);
// The entries of every [section] of `text` (names compared without regard to case), in file
// order; nullopt when no such section exists.
std::optional<std::vector<IniEntry>> ini_section(std::string_view text, std::string_view section);
// The first entry named `name` (without regard to case), or null.
const IniEntry* ini_find(const std::vector<IniEntry>& entries, std::string_view name);
bool equal_nocase(std::string_view a, std::string_view b);

}  // namespace zqc
