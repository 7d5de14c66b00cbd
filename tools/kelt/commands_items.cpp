// kelt commands of tags, data items and instruments: `tag` (what a tag is, with its
// instrument), `items` (what each data item of a tag's instrument means), `inst` (the tag's
// scales and its instrument's faceplate), `label` (an instrument label) and `uaid` (the UAID
// links: list them, or set one).
//
// Everything goes through the library's exported queries, as a program of the station would;
// only `uaid` without arguments reads the link table itself, bounding every index by the table's
// capacity and every offset by the size of segment 4.
#include <cmath>
#include <cstring>
#include <optional>

#include "commands.h"
#include "items.h"
#include "search.h"
#include "zqc.h"

namespace kelt {
namespace {

// Turns names from the command line into the library's fixed-width records, queries them and
// decodes the answers into report fields and tables. The commands for tags and items work in
// batches: a bad name gets its own row with an error, the good ones are still shown, and the exit
// code reports the failure. The other lookups fail as a whole. Name records are built afresh
// before each query, since the calls take them by non-const pointer. Listing the UAID links is the
// exception that walks shared memory directly, under the library's semaphore.
std::string error_text(uint32_t code) {
    _ZQCErrorInfo e;
    std::memset(&e, 0, sizeof e);
    ZQCGetError(&e);
    std::string s = hex(code, 8);
    // ZQCGetError gives a single error, while a batch can hold a different code in each entry. The
    // text is added only when it belongs to this code; otherwise the number stands alone.
    if (e.Code == code) s += " " + field(e.Text, sizeof e.Text);
    return s;
}

// The name is padded with zeros and cut to the width of TagName. A name that fills the field has
// no terminator, so it must be read by width.
_OdtTagPlant tag_plant(const std::string& name) {
    _OdtTagPlant tp;
    std::memset(&tp, 0, sizeof tp);
    std::memcpy(tp.TagName, name.data(), std::min<size_t>(name.size(), sizeof tp.TagName));
    return tp;
}

// Same padding and cutting as tag_plant, to the width of a data-item name.
_OdtNames item_name(const std::string& name) {
    _OdtNames n;
    std::memset(&n, 0, sizeof n);
    std::memcpy(n.Name, name.data(), std::min<size_t>(name.size(), sizeof n.Name));
    return n;
}

// A scale value of the tag record: the integer divided by ten to its decimal places.
double scaled(int32_t v, uint8_t dec) { return dec < 20 ? v / std::pow(10.0, dec) : v; }

json limit_value(const uint8_t* slot, uint8_t type) {
    // The argument only selects the type and so the number of bytes copied; its value is
    // overwritten. Copying avoids reading a wider type through a byte pointer that may not be
    // aligned for it.
    auto get = [slot](auto v) {
        std::memcpy(&v, slot, sizeof v);
        return v;
    };
    switch (type) {
    case 12: return get(int16_t{});
    case 16: return get(uint16_t{});
    case 20: return get(int32_t{});
    case 24: return get(uint32_t{});
    case 28: {
        // Shown with the float's own precision, not the digits of its double.
        char b[32];
        // A float of 0.1 widened to double would show as 0.10000000149; printed to seven digits
        // and parsed back it shows as 0.1.
        std::snprintf(b, sizeof b, "%.7g", static_cast<double>(get(float{})));
        return std::strtod(b, nullptr);
    }
    case 32: return get(double{});
    case 60: return field(reinterpret_cast<const char*>(slot), 8);
    default: return nullptr;
    }
}

int tag_cmd(Report& r, const std::vector<std::string>& names) {
    if (!ensure_open(r)) return 1;
    // One call handles at most 512 names; the rows and the failure count below cover these.
    const int n = static_cast<int>(std::min<size_t>(names.size(), 512));
    std::vector<_OdtTagPlant> tp;
    for (int i = 0; i < n; ++i) tp.push_back(tag_plant(names[static_cast<size_t>(i)]));
    std::vector<_OdtTagInf> inf(static_cast<size_t>(n));
    std::vector<_OdtTagInf> inst_entries(static_cast<size_t>(n));
    std::vector<_OdtInstInf> inst(static_cast<size_t>(n));
    // The result of OdTagInst is not tested, so the entries start as zeros: one that was not
    // filled has an empty name and shows no instrument.
    std::memset(inst.data(), 0, inst.size() * sizeof inst[0]);
    // The last argument is the size of the output in bytes, 80 for each entry, so three names pass
    // 240.
    if (OdTagInf(od, n, tp.data(), inf.data(), n * 80) != 0) return fail_with_last_error(r, "OdTagInf refused the call");
    for (int i = 0; i < n; ++i) tp[static_cast<size_t>(i)] = tag_plant(names[static_cast<size_t>(i)]);
    OdTagInst(od, n, tp.data(), inst_entries.data(), inst.data());
    Table& t = r.table("tags", {"name", "station", "area", "E1", "E2", "element", "security group", "instrument",
                                "instrument name", "plant or UAID", "error"});
    std::string missing, detail;
    int failed = 0;
    bool all_unknown = true;  // every failure is a name that names no tag
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
        const _OdtTagInf& e = inf[i];
        // The same bytes are read in two ways: as the query's result with its error code, and as
        // the tag record with its element and instrument numbers. The record view is used only
        // once the error code is known to be zero.
        const auto* rec = reinterpret_cast<const _OdtTagRec*>(&e);
        if (e.ErrCode) {
            const std::string why = error_text(e.ErrCode);
            t.rows.push_back({names[i], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, why});
            missing += (missing.empty() ? "" : ", ") + names[i];
            if (detail.empty()) detail = why;
            all_unknown = all_unknown && e.ErrCode == OD_ERR_ELEMENT;
            ++failed;
            continue;
        }
        // The instrument name is shown only if it belongs to the number in the tag record; the
        // number itself is shown either way.
        const bool has_inst = inst[i].InstNo == rec->InstNo && inst[i].InstName[0];
        t.rows.push_back({field(rec->TagName, 16), hexnum(e.StnNo, 4), e.AreaNo, rec->E1, rec->E2, rec->ElemNo, rec->SecGroup,
                          rec->InstNo, has_inst ? json(field(inst[i].InstName, 8)) : json(nullptr), rec->PlantNo, nullptr});
    }
    if (!failed) return kExitOk;
    // One failure of another kind is enough for the general wording, because saying that the tags
    // do not exist would then be untrue for at least one of them.
    if (!all_unknown) query_error(r, "could not read the tags " + missing);
    else query_error(r, failed == 1 ? "no tag named " + missing + " exists" : "no tags named " + missing + " exist");
    // Only the first failure's text goes here; the others are in their rows.
    r.problem["detail"] = detail;
    return kExitFailed;
}

// The list is taken by value because it is filled in here when the user named no items. From then
// on both cases run through the same two queries.
int items_cmd(Report& r, const std::string& tag, std::vector<std::string> items) {
    if (!ensure_open(r)) return 1;
    _OdtTagPlant tp = tag_plant(tag);
    if (items.empty()) {
        // Every item of the tag's instrument: the instrument from the tag, its items from the
        // dictionary of the tag's project.
        _OdtTagInf inf;
        _OdtInstInf inst;
        std::memset(&inst, 0, sizeof inst);
        if (OdTagInst(od, 1, &tp, &inf, &inst) != 0 || inf.ErrCode) return fail_for_tag(r, tag, "no tag " + tag);
        char pjt[3] = {};
        tp = tag_plant(tag);
        if (OdMpTagPjtID(od, &tp, pjt) != 0) return fail_with_last_error(r, "no project of " + tag);
        const auto* rec = reinterpret_cast<const _OdtTagRec*>(&inf);
        // The dictionary's names are read into at most 512 slots, turned into text and later
        // packed again by item_name, so that they take the same path as names typed by the user.
        std::vector<_OdtNames> list(512);
        int k = OdiInstItemList(rec->InstNo, pjt, list.data(), 512);
        if (k < 0) return fail_with_last_error(r, "no instrument " + std::to_string(rec->InstNo) + " for " + tag);
        for (int i = 0; i < k; ++i) items.push_back(field(list[static_cast<size_t>(i)].Name, 8));
        r.fields["instrument"] = rec->InstNo;
        r.fields["instrument name"] = field(inst.InstName, 8);
    }
    const int n = static_cast<int>(std::min<size_t>(items.size(), 512));
    std::vector<_OdtNames> names;
    for (int i = 0; i < n; ++i) names.push_back(item_name(items[static_cast<size_t>(i)]));
    std::vector<_OdtItemInf> inf(static_cast<size_t>(n));
    std::vector<_OdtItemAtr> atr(static_cast<size_t>(n));
    tp = tag_plant(tag);
    // The sizes are again in bytes: 152 for each item here and 40 for each in the attribute call.
    // Both results keep the order of names, so index i means the same item in inf and atr.
    if (OdItemInf(od, &tp, n, names.data(), inf.data(), n * 152) != 0) return fail_for_tag(r, tag, "OdItemInf for " + tag);
    tp = tag_plant(tag);
    if (OdItemAtr2(od, &tp, n, names.data(), atr.data(), n * 40) != 0) return fail_with_last_error(r, "OdItemAtr2 for " + tag);
    r.fields["tag"] = tag;
    Table& t = r.table("items", {"item", "type", "raw type", "decimals", "class", "low", "high", "unit", "error"});
    std::string missing, detail;
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
        // Attributes of an item that failed here are not looked at.
        if (inf[i].ErrCode) {
            const std::string why = error_text(inf[i].ErrCode);
            t.rows.push_back({items[i], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, why});
            missing += (missing.empty() ? "" : ", ") + items[i];
            if (detail.empty()) detail = why;
            continue;
        }
        const _OdtItemAtr& a = atr[i];
        // Each limit carries its own type code, so low and high are decoded separately; a code
        // that limit_value does not know gives null.
        t.rows.push_back({field(inf[i].ItemName, 8), item_type_name(inf[i].DataType), item_type_name(inf[i].RawType), inf[i].Decimals,
                          a.SecClass, limit_value(a.LowValue, a.LowType), limit_value(a.HighValue, a.HighType),
                          field(inf[i].EngUnit, 8), nullptr});
    }
    // The table is complete by now, so a missing item changes the problem text and the exit code
    // but hides no good row.
    if (missing.empty()) return kExitOk;
    query_error(r, "tag " + tag + " has no data item " + missing);
    r.problem["detail"] = detail;
    return kExitFailed;
}

// Scales come from OdInstInf and texts from OdInstPanel. Both must succeed before any field is
// written, so a failure leaves no half-filled report.
int inst_cmd(Report& r, const std::string& tag) {
    if (!ensure_open(r)) return 1;
    _OdtTagPlant tp = tag_plant(tag);
    _OdtInstInf inf;
    if (OdInstInf(od, &tp, &inf) != 0) return fail_for_tag(r, tag, "no instrument for " + tag);
    tp = tag_plant(tag);
    _OdtInstPanel panel;
    if (OdInstPanel(od, &tp, &panel) != 0) return fail_for_tag(r, tag, "no panel for " + tag);
    // The tag's bytes 72-115 in the order the record holds them.
    const uint8_t* s = inf.TagScale;
    // Offsets count from the start of TagScale, so 20 here is byte 92 of the tag record. The copy
    // makes no assumption about alignment.
    auto i32 = [s](int at) {
        int32_t v;
        std::memcpy(&v, s + at, 4);
        return v;
    };
    r.fields["tag"] = tag;
    r.fields["instrument"] = inf.InstNo;
    r.fields["instrument name"] = field(inf.InstName, 8);
    r.fields["data items"] = inf.ItemCount;
    r.fields["PV unit"] = field(panel.EngUnit, 8);
    r.fields["panel text 1"] = field(panel.PanelText1, 32);
    r.fields["panel text 2"] = field(panel.PanelText2, 32);
    r.fields["tag flags"] = hexnum(s[2], 2);
    r.fields["decimals PV/digit-limited/SV/MV"] =
        shown(json::array({s[6], s[7], s[8], s[9]}), std::to_string(s[6]) + "/" + std::to_string(s[7]) + "/" +
                                                         std::to_string(s[8]) + "/" + std::to_string(s[9]));
    Table& t = r.table("scales", {"scale", "low", "high"});
    // In the record each high limit comes before its low one, hence the larger offset for low. PV
    // uses the decimals in s[6], SV those in s[8] and MV those in s[9]: a stored PV high of 1000
    // with s[6] = 1 is shown as 100.
    t.rows.push_back({"PV", scaled(i32(24), s[6]), scaled(i32(20), s[6])});
    t.rows.push_back({"SV", scaled(i32(32), s[8]), scaled(i32(28), s[8])});
    t.rows.push_back({"MV", scaled(i32(40), s[9]), scaled(i32(36), s[9])});
    return 0;
}

int label_cmd(Report& r, int no, const std::string& project) {
    if (!ensure_open(r)) return 1;
    _OdtInstLabel l;
    // A copy, because OdMpInstLabel takes a non-const pointer to the project.
    std::string pj = project;
    int rc = pj.empty() ? OdInstLabel(od, static_cast<unsigned char>(no), &l)
                        : OdMpInstLabel(od, pj.data(), static_cast<unsigned char>(no), &l);
    if (rc != 0) return fail_with_last_error(r, "no label " + std::to_string(no));
    // The call gets the full number, but the report shows the low seven bits: 130 is reported as
    // label 2.
    r.fields["label"] = no & 0x7F;
    r.fields["text"] = field(reinterpret_cast<const char*>(l.Bytes), 32);
    return 0;
}

int uaid_list(Report& r) {
    if (!ensure_open(r)) return 1;
    const _OdtShm4PtrBlk* b4 = Od_Shm4Ptr;
    // Created before the checks, so that a frame without a usable link table gives an empty list
    // and success instead of an error.
    Table& t = r.table("UAID links, most recently set first", {"UAID", "station", "name"}, "links");
    if (!b4 || !b4->TagLinkOff) return 0;
    // The equalizer writes each segment's size into its descriptor in segment 3.
    uint32_t size = 0;
    std::memcpy(&size, Od_Shm3Ptr->Shm[4]._r0, 4);
    // Held in 64 bits so that the sums and the product below cannot wrap and slip under the
    // segment size.
    const uint64_t off = b4->TagLinkOff;
    if (off + sizeof(_OdtUAIDHead) > size) return 0;
    // Held from the first read of the header to the end of the walk, so that other users of this
    // semaphore cannot relink entries meanwhile. There is no return before OdiSemFree; one added
    // here would have to release it first.
    _OdiSemLock("kelt", __LINE__);
    const auto* h = reinterpret_cast<const _OdtUAIDHead*>(Od_Shm4Top + off);
    r.fields["capacity"] = h->Capacity;
    const uint64_t ents = off + h->EntryOffset;
    // EntryOffset counts from the link header, not from the segment. The whole entry array must
    // fit in the segment before any entry is read.
    if (h->Capacity > 0 && ents + static_cast<uint64_t>(h->Capacity) * sizeof(_OdtUAIDEntry) <= size) {
        const auto* e = reinterpret_cast<const _OdtUAIDEntry*>(Od_Shm4Top + ents);
        int i = h->UsedHead;
        // A negative index ends the chain. The index is checked before e[i] is touched, and the
        // step count stops a chain that loops: with capacity 4 and links 0, 1, 0 the walk ends
        // after four rows.
        for (int steps = 0; i >= 0 && i < h->Capacity && steps < h->Capacity; ++steps, i = e[i].Next)
            t.rows.push_back({e[i].UAID, hexnum(e[i].StnNo, 4), field(e[i].Name, 16)});
    }
    OdiSemFree();
    return 0;
}

int uaid_cmd(Report& r, const std::vector<std::string>& args) {
    if (args.empty()) return uaid_list(r);
    // The arguments are checked before the frame is opened, so a mistyped command gets its usage
    // text even when there is no frame.
    if (args.size() != 4 || args[0] != "set") return usage_error(r, "usage: kelt uaid [set UAID STATION TAG]");
    long uaid = 0, stn = 0;
    // These ranges are exactly those of the 16-bit types the values are cast to below, so neither
    // cast changes a number.
    if (!number_arg(r, args[1], "UAID", -32768, 32767, &uaid) || !number_arg(r, args[2], "STATION", 0, 0xFFFF, &stn))
        return kExitUsage;
    if (!ensure_open(r)) return 1;
    std::string name = args[3];
    // The library gets a bare pointer with no length, so the name is brought to exactly 16 bytes,
    // padded with zeros or cut.
    name.resize(16, '\0');
    OdSetTagUAID(od, name.data(), static_cast<unsigned short>(stn), static_cast<short>(uaid));
    r.fields["tag"] = args[3];
    r.fields["station"] = hexnum(static_cast<uint64_t>(stn), 4);
    // Read back from the library instead of repeating the argument, so the report shows the link
    // as it stands after the call.
    r.fields["UAID"] = OdGetTagUAID(od, name.data(), static_cast<unsigned short>(stn));
    return 0;
}

}  // namespace

KELT_COMMANDS(add_item_commands) {
    // Static because the options fill these variables and the handlers read them after
    // registration has returned. Without captures the lambdas can name them directly.
    static std::vector<std::string> tags, items, uaid_args;
    static std::string item_tag, inst_tag, project;
    static int label_no = 0;
    CLI::App* t = cli.add("tag", "what each tag is: its record's fields decoded, with its instrument",
                          [](Report& r) { return tag_cmd(r, tags); });
    t->add_option("NAME", tags, "tag or element names (NAME, NAME@PJ, %AI0001S0101)")->required();
    CLI::App* i = cli.add("items", "the data items of a tag: type, decimals, class, range, unit (every item when none is named)",
                          [](Report& r) { return items_cmd(r, item_tag, items); });
    i->add_option("TAG", item_tag, "the tag")->required();
    // Not required: an empty list is what tells items_cmd to take every item of the instrument.
    i->add_option("ITEM", items, "data-item names (PV, SV, MV, MODE, ...)");
    CLI::App* n = cli.add("inst", "a tag's instrument: scales, decimals, PV unit and panel texts",
                          [](Report& r) { return inst_cmd(r, inst_tag); });
    n->add_option("TAG", inst_tag, "the tag")->required();
    CLI::App* l = cli.add("label", "an instrument label of SYSWT", [](Report& r) { return label_cmd(r, label_no, project); });
    // The range check lets label_cmd cast the number to unsigned char without loss.
    l->add_option("N", label_no, "label number 0..255 (its low 7 bits count)")->required()->check(CLI::Range(0, 255));
    l->add_option("--project", project, "the project (default: the current one)");
    CLI::App* u = cli.add("uaid", "the UAID links (most recent first), or `set UAID STATION TAG` to link one (0 unlinks)",
                          [](Report& r) { return uaid_cmd(r, uaid_args); });
    // Left optional and unchecked here; uaid_cmd itself tells the empty form, which lists the
    // links, from the four-word form that sets one.
    u->add_option("ARGS", uaid_args, "set UAID STATION TAG");
}

}  // namespace kelt
