// kelt commands of the tag search: `find` resolves tag and element names as every query of the
// library does, `cache` shows the shared tag-cache pool and the search statistics.
//
// Both read segments 3 and 4 under the general semaphore, as the library does; `cache` only
// reads, and bounds every list walk so a damaged pool is shown, never followed for ever.
#include <cstring>
#include <set>

#include "commands.h"
#include "frame.h"
#include "search.h"
#include "zqc.h"

namespace kelt {
namespace {

// The segment (1, 2 or 4) a record found by the search lies in: the mapping with the greatest
// base at or below it (the views never overlap).
int segment_of(const void* p) {
    const auto a = reinterpret_cast<uintptr_t>(p);
    int best = 0;
    uintptr_t best_base = 0;
    for (int k = 1; k <= 4; ++k) {
        const auto base = static_cast<uintptr_t>(od->Shm[k].Base);
        if (base && base <= a && base >= best_base) {
            best = k;
            best_base = base;
        }
    }
    return best;
}

// The binary identity: its five numbers for scripts, "0x0101/0/2/1/0" for people.
json identity(const _OdtBinElem& e) {
    char b[64];
    std::snprintf(b, sizeof b, "%s/%u/%u/%u/%u", hex(e.StnNo, 4).c_str(), e.AreaNo, e.E1, e.E2, e.ElemNo);
    return shown(json{{"station", e.StnNo}, {"area", e.AreaNo}, {"e1", e.E1}, {"e2", e.E2}, {"element", e.ElemNo}}, b);
}

// Whether `name` is an element name without its station ("%Z011101" rather than
// "%Z011101S0101"): the source writes them so, a query needs the station.
bool lacks_station(const std::string& name) {
    if (name.empty() || (name[0] != '%' && name[0] != '.')) return false;
    const size_t n = name.size();
    return n < 6 || (name[n - 5] != 'S' && name[n - 5] != 's');
}

// `T` at `offset` of segment k, or null when it does not lie inside the view: every offset
// below comes from shared memory, which another process may have damaged.
template <class T>
const T* at(int k, uint64_t offset) {
    if (offset > UINT32_MAX) return nullptr;
    return static_cast<const T*>(OdiShmRange(k, static_cast<uint32_t>(offset), sizeof(T)));
}

int find(Report& r, const std::vector<std::string>& names) {
    if (!ensure_open(r)) return 1;
    Table& t = r.table("names", {"name", "found", "identity (stn/area/E1/E2/elem)", "element name", "answered",
                                 "record", "segment", "plant", "hash slot", "error"});
    std::vector<std::string> missing;
    bool station_hint = false;
    for (const std::string& name : names) {
        // A longer name would be cut to 16 characters and answer another tag.
        if (name.size() > sizeof(_OdtTagPlant::TagName)) {
            std::vector<json> row = {name, false};
            row.resize(9);
            row.push_back("a tag or element name has at most 16 characters");
            t.rows.push_back(std::move(row));
            missing.push_back(name);
            continue;
        }
        _OdtTagPlant tp;
        std::memset(&tp, 0, sizeof tp);
        std::memcpy(tp.TagName, name.data(), std::min<size_t>(name.size(), sizeof tp.TagName));
        const _OdtShm3PtrBlk* b3 = at<_OdtShm3PtrBlk>(3, 0);
        uint32_t before[4] = {};
        if (b3) std::memcpy(before, b3->Stat, sizeof before);
        void* rec = OdiSearchTags(&tp);
        uint32_t d[4] = {};
        for (int i = 0; b3 && i < 4; ++i) d[i] = b3->Stat[i] - before[i];
        std::vector<json> row = {name, rec != nullptr, identity(Od_BinElem)};
        if (rec) {
            char full[17] = {};
            OdiSysElemName(full);
            const int seg = segment_of(rec);
            const auto* tag = static_cast<const _OdtTagRec*>(rec);
            // What answered, from the shared statistics: hash-slot hits, second-phase answers
            // (less the blocks loaded), blocks loaded.
            std::string how;
            if (d[3]) how = "loaded from the tag file";
            else if (d[1]) how = "first phase (hash slot)";
            else if (d[2]) how = "second phase (used list)";
            else if (seg == 4) how = "cache pool";
            else if (seg == 1) how = "element-type record";
            else how = "operator-display record";
            row.insert(row.end(), {field(full, 16), how, field(tag->TagName, 16), seg});
            if (seg == 4) {
                row.push_back(tag->PlantNo);
                row.push_back(tag->HashSlot ? hexnum(tag->HashSlot, 8) : json(nullptr));
            } else {
                row.insert(row.end(), {nullptr, nullptr});
            }
            row.push_back(nullptr);
        } else {
            _ZQCErrorInfo e;
            std::memset(&e, 0, sizeof e);
            ZQCGetError(&e);
            row.insert(row.end(), {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   hex(e.Code, 8) + " " + field(e.Text, sizeof e.Text)});
            missing.push_back(name);
            station_hint = station_hint || lacks_station(name);
        }
        OdiSemFree();
        t.rows.push_back(std::move(row));
    }
    if (missing.empty()) return 0;
    std::string list;
    for (const std::string& m : missing) list += (list.empty() ? "" : ", ") + m;
    query_error(r, missing.size() == 1 ? "no tag or element named " + list + " exists"
                                       : "no tags or elements named " + list + " exist");
    if (station_hint)
        r.problem["hint"] = "an element name ends with its station's number: %Z011101S0101 is element "
                            "%Z011101 of station 0x0101";
    return kExitFailed;
}

// The name of element type `e2` of station elements ("SYTAG" record e2, bytes 1 and 2).
std::string type_name(uint8_t e2) {
    const _OdtFileHeader* h = OdiFindHeader(1, "SYTAG");
    if (!h || e2 >= h->Item[0].Count) return "";
    const auto* rec = at<_OdtTagRec>(1, h->Item[0].Offset + 128ull * e2);
    return rec ? field(rec->TagName + 1, 2) : "";
}

int cache(Report& r) {
    if (!ensure_open(r)) return 1;
    const _OdtShm3PtrBlk* b3 = at<_OdtShm3PtrBlk>(3, 0);
    if (!b3) return fail_with_last_error(r, "segment 3 holds no control block");
    r.fields["searches"] = b3->Stat[0];
    r.fields["answered from a hash slot"] = b3->Stat[1];
    r.fields["answered by the second phase, less blocks loaded"] = b3->Stat[2];
    r.fields["blocks loaded"] = b3->Stat[3];
    const _OdtShm4PtrBlk* b4 = at<_OdtShm4PtrBlk>(4, 0);
    if (!b4) return fail_with_last_error(r, "segment 4 holds no control block");
    _OdiSemLock("kelt", __LINE__);
    r.fields["used buffers"] = b4->UsedNum;
    r.fields["free buffers"] = b4->FreeNum;
    r.fields["descriptors at"] = hexnum(b4->BufDescOff, 8);
    r.fields["data area at"] = hexnum(b4->BufDataOff, 8);
    // Descriptors lie between their array's start and the data area (as the equalizer lays
    // them out); a list that leaves that range or runs longer than the pool is cut off.
    const uint64_t limit = static_cast<uint64_t>(b4->UsedNum) + b4->FreeNum + 1;
    auto valid = [b4](uint32_t off) {
        return off >= b4->BufDescOff && (off - b4->BufDescOff) % sizeof(_OdtBuffDesc) == 0 &&
               (b4->BufDataOff <= b4->BufDescOff || off + sizeof(_OdtBuffDesc) <= b4->BufDataOff);
    };
    auto walk = [&](const char* title, const char* key, uint32_t head) {
        Table& t = r.table(title, {"buffer", "station", "area", "name", "E1", "type", "first element", "records",
                                   "first record"}, key);
        uint64_t n = 0;
        std::set<uint32_t> seen;  // a list that comes back to a descriptor loops
        for (uint32_t off = head; off; ++n) {
            if (n >= limit || !valid(off) || !seen.insert(off).second) {
                t.rows.push_back({"(list damaged at " + hex(off, 8) + ")"});
                break;
            }
            const auto* d = at<_OdtBuffDesc>(4, off);
            if (!d) {
                t.rows.push_back({"(list leaves the segment at " + hex(off, 8) + ")"});
                break;
            }
            std::vector<json> row = {(off - b4->BufDescOff) / sizeof(_OdtBuffDesc)};
            if (d->E2) {
                _OdtStnArea sa{d->StnNo, d->AreaNo, 0};
                const _OdtTFMngList* e = OdiBSearchStn(&sa);
                const auto* first = d->BuffPtr && d->RecCount > 0 ? at<_OdtTagRec>(4, d->BuffPtr) : nullptr;
                row.insert(row.end(), {hexnum(d->StnNo, 4), d->AreaNo, e ? json(field(e->StnName, 8)) : json(nullptr), d->E1,
                                       type_name(d->E2), d->FirstElemNo, d->RecCount,
                                       first ? json(field(first->TagName, 16))
                                             : d->BuffPtr && d->RecCount > 0 ? json("(outside the segment)") : json(nullptr)});
            } else {
                row.insert(row.end(), {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr});
            }
            t.rows.push_back(std::move(row));
            off = d->NextPtr;
        }
    };
    // The lists are keyed apart from the counts of the same name.
    walk("used buffers, most recently loaded first", "used_list", b4->ListHead[0]);
    walk("free buffers", "free_list", b4->ListHead[2]);
    OdiSemFree();
    return 0;
}

}  // namespace

KELT_COMMANDS(add_search_commands) {
    static std::vector<std::string> names;
    CLI::App* f = cli.add("find", "resolve tag and element names as the queries do: identity, how answered, record",
                          [](Report& r) { return find(r, names); });
    f->add_option("NAME", names, "tag names (NAME, NAME@PJ) or element names (%AI0001S0101)")->required();
    cli.add("cache", "the shared tag-cache pool: used and free buffers, what each holds, search statistics", cache);
}

}  // namespace kelt
