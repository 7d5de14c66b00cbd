// kelt commands of the frame: the open state, the database files, file paths and projects.
#include <cstring>
#include <fstream>

#include "commands.h"
#include "frame.h"
#include "platform.h"
#include "zqc.h"

namespace kelt {
namespace {

// Fills a Report with the state of the opened frame, read partly from the library's globals and
// shared segments and partly through its query calls. Each handler starts with ensure_open and
// returns 1 when that fails; status alone still reports the open state and the build first,
// because those come from small JSON files and need no open frame. The handlers share the handle
// od and keep nothing between calls. The registration at the end ties each handler to its command
// name and holds the arguments of `path` in statics.
json project_id(const char* p) { return field(p, 2); }

// A small JSON file of the top directory, or null (missing, oversized or not JSON).
json top_json(const std::string& rel) {
    char top[512] = {};
    if (ZQCGetZQTopDir(top, sizeof top) != 0) return nullptr;
    std::ifstream in(std::string(top) + "/" + rel, std::ios::binary);
    // The buffer is one byte larger than the largest accepted file: 1,048,575 bytes pass, while a
    // file that fills all 1,048,576 is refused below because it may have been cut. A short read
    // sets the stream's fail bit in the normal case, so gcount is tested instead of the stream
    // state; a file that did not open gives 0.
    std::string text(1 << 20, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.gcount() <= 0 || static_cast<size_t>(in.gcount()) >= text.size()) return nullptr;
    text.resize(static_cast<size_t>(in.gcount()));
    // With exceptions turned off, bad JSON yields a discarded value. That is not an object, so it
    // becomes null like a valid array or number does.
    json j = json::parse(text, nullptr, false);
    return j.is_object() ? j : json(nullptr);
}

// Gives null for a missing key and for a value that is not a string, so callers can compare the
// result with a text without checking first.
json text_of(const json& j, const char* key) {
    return j.contains(key) && j[key].is_string() ? json(printable(j[key].get<std::string>(), true)) : json(nullptr);
}

// The build in the top directory (its manifest) and the master a follower keeps it equal to.
void build_fields(Report& r) {
    const json m = top_json("ZQHVarp.build");
    // Without a manifest the build is reported as null, and the source and time fields are left
    // out altogether.
    r.fields["build"] = m.is_object() ? text_of(m, "build") : json(nullptr);
    if (m.is_object()) {
        r.fields["build source"] = text_of(m, "source");
        r.fields["build time"] = text_of(m, "time");
    }
    // A follower that stopped says so; one that was killed leaves its last check time to judge by.
    const json f = top_json("follow/state");
    // A state file without a result also counts as following, since null differs from "stopped".
    const bool follows = f.is_object() && text_of(f, "result") != "stopped";
    // False means that no follower is active; null means that one is, but its state names no
    // master.
    r.fields["follows"] = follows ? text_of(f, "master") : json(false);
    if (follows) r.fields["follow checked"] = text_of(f, "checked");
    if (follows && text_of(f, "result") == "refused") r.fields["follow refused"] = text_of(f, "message");
}

int status(Report& r) {
    bool open = ensure_open(r);
    // Recorded before the early return, so a report on a closed frame still carries this field and
    // the build.
    r.fields["open"] = open;
    build_fields(r);
    if (!open) return 1;
    r.fields["project"] = field(od->ProjectID, 8);
    r.fields["process"] = od->ProcessID;
    r.fields["flags"] = hexnum(od->Flags, 4);
    r.fields["my station"] = hexnum(Od_Shm3Ptr->MyStnNo, 4);
    // Room for two characters and a terminator; it stays empty when there is no segment manager to
    // ask.
    char current[3] = {};
    if (g_ShmMng) g_ShmMng->GetCurrentProjectID(current);
    r.fields["current project id"] = field(current, 2);
    r.fields["primes"] = json{{"station", Od_PrimeStn}, {"binary", Od_PrimeBin}, {"element", Od_Prime[0]},
                              {"tag1", Od_Prime[1]}, {"tag2", Od_Prime[2]}, {"tag3", Od_Prime[3]}};
    _OdtProjectInf inf;
    if (OdProject(od, &inf) == 0) r.fields["project name"] = field(inf.Name, 8);

    Table& seg = r.table("segments", {"segment", "mapped", "mapping name", "file headers"});
    for (int k = 1; k <= 4; ++k) {
        char name[32] = {};
        if (g_ShmMng) g_ShmMng->GetShmName(k, nullptr, name);
        // File headers are counted for segments 1 and 2 only; the other two show null rather than
        // 0.
        seg.rows.push_back({k, od->Shm[k].Base != 0, field(name, 32),
                            k <= 2 ? json(od->Shm[k].HeaderCount) : json(nullptr)});
    }
    Table& sem = r.table("semaphores", {"semaphore", "holder", "module", "line", "last releaser"});
    const char* names[] = {"system", "history", "general"};
    for (int k = 1; k <= 3; ++k) {
        // Entries are indexed from 1, so entry k goes with names[k - 1]. Without the management
        // table the loop adds no rows, but the empty table is still reported.
        const _OdtShmMngTbl* e = COdShmMng::s_pShmMngTop ? &COdShmMng::s_pShmMngTop[k] : nullptr;
        if (!e) continue;
        sem.rows.push_back({names[k - 1], e->SemHolder, field(e->SemModule, sizeof e->SemModule), e->SemLine,
                            e->SemReleaser});
    }
    Table& mp = r.table("projects", {"n", "id", "name", "kind", "current", "stations"});
    for (int n = 0;; ++n) {
        _OdtMultiProject p;
        _OdtProjectInf pi;
        // Both records are cleared on each pass, so that a project whose details cannot be read
        // does not show the station count of the one before it.
        std::memset(&p, 0, sizeof p);
        std::memset(&pi, 0, sizeof pi);
        if (OdEnumMultiProject(od, n, &p, &pi) != 0) {
            // A project may be listed although its details cannot be had, so the call is repeated
            // without them. Only when this fails too does the enumeration end.
            if (OdEnumMultiProject(od, n, &p, nullptr) != 0) break;
        }
        mp.rows.push_back({n, project_id(p.ProjectID), field(p.Name, 8), p.Kind, p.Current == 1, pi.StnCount});
    }
    return 0;
}

int files(Report& r) {
    if (!ensure_open(r)) return 1;
    Table& t = r.table("files", {"segment", "file", "items", "records"});
    for (int k = 1; k <= 2; ++k) {
        if (!od->Shm[k].Base) continue;
        // The header count comes from segment 3: headers it names beyond the view are reported,
        // not read.
        for (uint32_t i = 0; i < od->Shm[k].HeaderCount; ++i) {
            // Headers lie 512 bytes apart. The test keeps 512 * i within 32 bits: i = 8388607 is
            // the last that fits, and 8388608 would wrap to offset 0 and read the first header
            // again.
            const auto* h = i <= UINT32_MAX / 512
                                ? static_cast<const _OdtFileHeader*>(OdiShmRange(k, 512u * i, sizeof(_OdtFileHeader)))
                                : nullptr;
            if (!h) {
                t.rows.push_back({k, "(" + std::to_string(od->Shm[k].HeaderCount - i) +
                                         " more headers lie outside the segment)"});
                // Later headers lie at still higher offsets, so the rest of this segment is given
                // up in one row: with 20 headers and i = 12 it says 8 more. The other segment is
                // still listed.
                break;
            }
            json counts = json::array();
            // The counts stop at OD_FHCONN, the bound used for Item, even if the header states
            // more; the row shows ItemNumber as stored.
            for (uint32_t j = 0; j < h->ItemNumber && j < OD_FHCONN; ++j) counts.push_back(h->Item[j].Count);
            t.rows.push_back({k, field(h->FileID, 12), h->ItemNumber, counts});
        }
    }
    return 0;
}

int path(Report& r, const std::string& fid, const std::string& project) {
    if (!ensure_open(r)) return 1;
    char out[260] = {};
    int index = OdiGetFilePath(out, fid.c_str(), project.c_str());
    r.fields["file"] = fid;
    r.fields["project"] = project;
    if (index < 0) {
        // A failed lookup can still leave a path in out, which is then shown as the refused one.
        // The zeroed buffer makes an empty first byte mean that nothing was written.
        if (out[0]) r.fields["refused"] = out;
        return fail_with_last_error(r, "no database file " + fid + (project.empty() ? "" : " in project " + project));
    }
    r.fields["path"] = out;
    // What the stored form becomes on this system ("\" separators, UNC paths under
    // $ZQ_TOP/net on POSIX): the file the library really opens.
    r.fields["native path"] = plat::native_path(out);
    r.fields["directory entry"] = index;
    return 0;
}

int projects(Report& r) {
    if (!ensure_open(r)) return 1;
    Table& t = r.table("projects", {"n", "id", "name", "kind", "current", "stations", "editor computer"});
    for (int n = 0;; ++n) {
        _OdtMultiProject p;
        _OdtProjectInf pi;
        std::memset(&p, 0, sizeof p);
        std::memset(&pi, 0, sizeof pi);
        if (OdEnumMultiProject(od, n, &p, &pi) != 0) break;
        t.rows.push_back({n, project_id(p.ProjectID), field(p.Name, 8), p.Kind, p.Current == 1, pi.StnCount,
                          field(p.EditorComp, sizeof p.EditorComp)});
    }
    return 0;
}

}  // namespace

KELT_COMMANDS(add_frame_commands) {
    cli.add("status", "open state, handle record, segments, primes, semaphore holders, projects", status);
    cli.add("files", "database files of segments 1 and 2 with their record counts", files);
    // Static because the options write to these strings and the handler reads them after this
    // function has returned. An omitted PROJECT leaves its string empty.
    static std::string fid, project;
    CLI::App* p = cli.add("path", "disk path of a database file", [](Report& r) { return path(r, fid, project); });
    p->add_option("FID", fid, "file identifier (e.g. SYPSW, TF)")->required();
    p->add_option("PROJECT", project, "two-character project identifier (default: current)");
    cli.add("projects", "projects of the configuration", projects);
}

}  // namespace kelt
