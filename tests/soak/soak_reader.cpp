// A station program of the soak test: loads libzqhKelt as every station program does (the load
// handler opens the database) and queries it as fast as it can until the file STOP exists,
// checking every answer against the database version it came from:
//
//   soak_reader STOP RESULT PROJECT_A PROJECT_B TAG MY_STATION
//
// A tag search and, inside its hold (the record still held, as programs do), the project query:
// the project the library has mapped (segment 3) and the one the project query reads (segment 1)
// must be the same version, and one of the two; the tag record must be the tag asked for; this
// station's record must be found. Writes "answers N wrong W errors E versions V" (and the first
// error's text) to RESULT and
// ends with 0 only when nothing was wrong, nothing failed and it saw both versions (so the
// reloads reached it).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "frame.h"
#include "search.h"
#include "station.h"
#include "zqc.h"

namespace {

bool same8(const char* a, const std::string& b) {
    char want[8] = {};
    std::memcpy(want, b.data(), b.size() < 8 ? b.size() : 8);
    return std::memcmp(a, want, 8) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) return 2;
    const std::filesystem::path stop = argv[1];
    const char* result = argv[2];
    const std::string version[2] = {argv[3], argv[4]};
    const std::string tag = argv[5], my_station = argv[6];
    if (!od || !(od->Flags & 0x1000)) {
        // The library opens itself at load; a reader started before the first publication
        // tries again.
        if (!OdOpen(nullptr, 15)) return 3;
    }

    unsigned long long answers = 0, wrong = 0, errors = 0;
    std::string first_error;
    auto failed = [&] {
        ++errors;
        if (!first_error.empty()) return;
        _ZQCErrorInfo e;
        std::memset(&e, 0, sizeof e);
        ZQCGetError(&e);
        first_error = e.Text;
    };
    bool seen[2] = {false, false};
    _OdtTagPlant tp{};
    std::memcpy(tp.TagName, tag.data(), tag.size() < sizeof tp.TagName ? tag.size() : sizeof tp.TagName);
    _OdtStnNo me{OD_MY_STNNO};
    for (unsigned long long i = 0;; ++i) {
        if ((i & 255) == 0 && std::filesystem::exists(stop)) break;

        const auto* rec = static_cast<const _OdtTagRec*>(OdiSearchTags(&tp));
        char mapped[8];
        std::memcpy(mapped, od->ProjectID, 8);
        _OdtProjectInf inf;
        const int prc = OdProject(od, &inf);
        const bool found = rec != nullptr && std::strncmp(rec->TagName, tag.c_str(), 16) == 0;
        OdiSemFree();
        if (!rec || prc != 0) {
            failed();
        } else {
            int v = same8(mapped, version[0]) ? 0 : same8(mapped, version[1]) ? 1 : -1;
            if (!found || v < 0 || std::memcmp(inf.Name, mapped, 8) != 0)
                ++wrong;
            else
                seen[v] = true;
        }
        ++answers;

        _OdtStnInf stn;
        if (OdStnInf(od, &me, &stn) != 0)
            failed();
        else if (std::strncmp(stn.StnName, my_station.c_str(), 8) != 0)
            ++wrong;
        ++answers;
    }
    const int versions = (seen[0] ? 1 : 0) + (seen[1] ? 1 : 0);
    if (std::FILE* f = std::fopen(result, "wb")) {
        std::fprintf(f, "answers %llu wrong %llu errors %llu versions %d%s%s\n", answers, wrong, errors, versions,
                     first_error.empty() ? "" : ", first error: ", first_error.c_str());
        std::fclose(f);
    }
    KeltClose(od);
    return wrong == 0 && errors == 0 && versions == 2 ? 0 : 1;
}
