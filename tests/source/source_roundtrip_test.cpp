// The sample plant loads and builds, its copy on disk and the one built into the library agree,
// and what a source says arrives byte for byte in the records the builder writes and the
// library reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "builder.h"
#include "db_fixture.h"
#include "frame.h"
#include "source.h"
#include "source_fixture.h"
#include "search.h"
#include "station.h"

namespace {

using kb::Bytes;

uint16_t u16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }
uint32_t u32(const Bytes& b, size_t at) { return u16(b, at) | static_cast<uint32_t>(u16(b, at + 2)) << 16; }
int32_t i32(const Bytes& b, size_t at) { return static_cast<int32_t>(u32(b, at)); }
std::string text(const Bytes& b, size_t at, size_t n) {
    std::string s(reinterpret_cast<const char*>(b.data() + at), n);
    return s.substr(0, s.find('\0'));
}

// The records of item `item` of a database file image (header at 0, offsets from the start).
std::vector<Bytes> records(const Bytes& file, int item, size_t size) {
    uint32_t off = u32(file, 64 + 16 * item + 4), count = u32(file, 64 + 16 * item + 8);
    std::vector<Bytes> out;
    for (uint32_t i = 0; i < count; ++i)
        out.emplace_back(file.begin() + off + i * size, file.begin() + off + (i + 1) * size);
    return out;
}

// The records of item `item` of database file `id` in segment 1 (offsets from the segment base,
// as the library reads them).
std::vector<Bytes> segment1_records(const kb::BuiltDb& db, const char* id, int item, size_t size) {
    const Bytes& seg = db.shm[1];
    for (uint32_t h = 0; h < db.header_count[1]; ++h) {
        if (text(seg, 512 * h, 12) != id) continue;
        uint32_t off = u32(seg, 512 * h + 64 + 16 * item + 4), count = u32(seg, 512 * h + 64 + 16 * item + 8);
        std::vector<Bytes> out;
        for (uint32_t i = 0; i < count; ++i) out.emplace_back(seg.begin() + off + i * size, seg.begin() + off + (i + 1) * size);
        return out;
    }
    return {};
}

const Bytes* top_file(const kb::BuiltDb& db, const std::string& path) {
    for (const auto& [rel, bytes] : db.files)
        if (rel == path) return &bytes;
    return nullptr;
}

const kb::Station* station(const kb::Model& m, const std::string& name) {
    for (const kb::Station& s : m.stations)
        if (s.name == name) return &s;
    return nullptr;
}

const kb::TagItem* item(const kb::TagFile& t, const std::string& type) {
    for (const kb::TagItem& i : t.items)
        if (i.type == type) return &i;
    return nullptr;
}

// ---- the sample plant -----------------------------------------------------------------------

TEST(SamplePlant, HoldsWhatTheExamplesPromise) {
    kb::Model m = ks::sample_plant();

    ASSERT_EQ(m.projects.size(), 2u);
    EXPECT_EQ(m.projects[0].id, "P1");
    EXPECT_TRUE(m.projects[0].current);
    EXPECT_EQ(m.projects[1].id, "P2");
    EXPECT_FALSE(m.projects[1].current);

    int control = 0, operator_stations = 0;
    size_t tags = 0;
    std::set<std::string> p1_names, p2_names;
    for (const kb::Station& s : m.stations) {
        bool has_tags = s.tags.present;
        for (const kb::Area& a : s.areas) has_tags = has_tags || a.tags.present;
        if (has_tags) {
            ++control;
            EXPECT_FALSE(s.areas.empty()) << s.name << " has no control areas";
        } else {
            ++operator_stations;
        }
        auto count = [&](const kb::TagFile& t) {
            for (const kb::TagItem& i : t.items)
                for (const kb::TagRecord& r : i.records) {
                    ++tags;
                    (s.pjt_id == "P2" ? p2_names : p1_names).insert(r.name);
                }
        };
        count(s.tags);
        for (const kb::Area& a : s.areas) count(a.tags);
    }
    EXPECT_EQ(control, 3);
    EXPECT_EQ(operator_stations, 2);
    EXPECT_GE(tags, 200u);
    EXPECT_LE(tags, 999u);

    // This station is an operator station.
    const kb::Station* me = station(m, "HIS0164");
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(m.my_stn_no, me->stn_no);
    EXPECT_FALSE(me->tags.present);

    // The other project's station, and a tag name found as NAME@P2 beside the current
    // project's tag of the same name.
    const kb::Station* other = station(m, "FCS0201");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->pjt_id, "P2");
    EXPECT_EQ(other->pjt_mark, "P2");
    EXPECT_EQ(other->other_pjt, 1);
    EXPECT_TRUE(p1_names.count("FIC101") && p2_names.count("FIC101"));

    // Element types 1 and 2 (sorted, NNUSTT), paged type 5 with a "WB" item, types 11 and 12.
    const kb::Station* f1 = station(m, "FCS0101");
    ASSERT_NE(f1, nullptr);
    const kb::TagItem* z = item(f1->tags, "Z");
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->layout, kb::ItemLayout::Sorted);
    const kb::TagItem* wb = item(f1->tags, "WB");
    ASSERT_NE(wb, nullptr);
    EXPECT_EQ(wb->layout, kb::ItemLayout::Paged);
    EXPECT_EQ(wb->pages, 3);
    EXPECT_EQ(wb->page_template.name, "%WB0000");
    const kb::TagItem* an = item(f1->tags, "AN");
    ASSERT_NE(an, nullptr);
    EXPECT_EQ(an->layout, kb::ItemLayout::Sorted);
    const kb::Station* f2 = station(m, "FCS0102");
    ASSERT_NE(f2, nullptr);
    EXPECT_NE(item(f2->tags, "Y"), nullptr);
    ASSERT_FALSE(f2->areas.empty());
    const kb::TagItem* sw = item(f2->areas[0].tags, "SW");
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(kb::find_elem_type(m, "SW")->e2, 12);
    EXPECT_EQ(kb::find_elem_type(m, "AN")->e2, 11);

    // An operator-display type with elements.
    auto gr = std::find_if(m.op_types.begin(), m.op_types.end(), [](const kb::OpType& t) { return t.name == "GR"; });
    ASSERT_NE(gr, m.op_types.end());
    EXPECT_FALSE(gr->elements.empty());
}

TEST(SamplePlant, TheCopyOnDiskIsTheOneBuiltIn) {
    kb::Model disk = ks::load_source(std::filesystem::path(KELT_EXAMPLES_DIR) / "sample-plant" / "plant.json");
    kb::BuiltDb a = kb::build(disk);
    kb::BuiltDb b = kb::build(ks::sample_plant());
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(a.shm[k], b.shm[k]) << "segment " << k;
    ASSERT_EQ(a.files.size(), b.files.size());
    for (size_t i = 0; i < a.files.size(); ++i) {
        EXPECT_EQ(a.files[i].first, b.files[i].first);
        EXPECT_EQ(a.files[i].second, b.files[i].second) << a.files[i].first;
    }
}

TEST(SamplePlant, BuildsWithATagFilePerStationAndArea) {
    kb::BuiltDb db = kb::build(ks::sample_plant());
    for (const char* path : {"db/tagfile/TFFCS0101.odb", "db/tagfile/TFFCS0102.odb", "db/tagfile/TFREFORM1.odb",
                             "db/@P2/tagfile/TFFCS0201.odb"}) {
        SCOPED_TRACE(path);
        const Bytes* f = top_file(db, path);
        ASSERT_NE(f, nullptr);
        EXPECT_GT(f->size(), 512u);
    }
    ASSERT_EQ(db.others.size(), 1u);
    EXPECT_EQ(db.others[0].project_id, "P2");
}

// ---- a source, byte for byte ----------------------------------------------------------------

// The fixture plant with attributes in every place the format names.
ks::MemoryFiles detailed_source() {
    ks::MemoryFiles f = st::source_with();
    auto plant = st::plant_lines();
    plant[16] =
        "    { \"name\": \"FCS1\", \"name2\": \"FCS1B\", \"domain\": 1, \"station\": 1, \"plant\": \"PL1\",\n"
        "      \"addresses\": [\"10.1.2.3\", 167837954], \"code\": 131072, \"generation\": 9, \"page_flag\": 1,\n"
        "      \"type_map_mode\": 2, \"attr132\": 7, \"alternate\": { \"domain\": 1, \"station\": 11 },\n"
        "      \"extra\": [ { \"offset\": 240, \"text\": \"XY\" }, { \"offset\": 250, \"bytes\": \"0aff\" } ],\n"
        "      \"areas\": [ { \"number\": 2, \"name\": \"A2\" } ],";
    plant[17] =
        "      \"tags\": \"tags/fcs1.csv\", \"items\": [ { \"type\": \"WB\", \"layout\": \"paged\", \"pages\": 2,"
        " \"template\": \"%WB0000\" }, { \"type\": \"RC\", \"first\": 1 } ] },";
    f.put("plant.json", st::joined(plant));
    f.put("tags/fcs1.csv",
          "name,type,element,plant,comment,group,instrument,unit,pv_dp,sv_dp,mv_dp,sh,sl,ssh,ssl,msh,msl,flags,pv_kind,raw\n"
          "FIC100,RC,2,PL1,FEED FLOW,4,17,m3/h,1,2,1,250.5,-10,99.99,0,100,0,3,5,72:85 116:01020304\n"
          "FIC101,RC,4,,,,,,,,,,,,,,,,,\n"
          "FT100,Z,011102,1,,,,,,,,,,,,,,,,\n"
          "FT099,Z,011101,,,,,,,,,,,,,,,,,\n"
          "SEQ2,WB,000205,,,,,,,,,,,,,,,,,\n"
          "SEQ1,WB,000102,,,,,,,,,,,,,,,,,\n"
          "ANN1,AN,00101,,,,,,,,,,,,,,,,,\n");
    return f;
}

TEST(SourceRoundTrip, StationRecordsHoldTheDescription) {
    kb::Model m = ks::load_source(detailed_source(), "plant.json");
    kb::BuiltDb db = kb::build(m);
    std::vector<Bytes> recs = segment1_records(db, "SYCFG", 0, 256);
    ASSERT_EQ(recs.size(), 3u);
    const Bytes& r = recs[0];
    EXPECT_EQ(text(r, 0, 8), "FCS1");
    EXPECT_EQ(text(r, 40, 8), "PL1");
    EXPECT_EQ(u32(r, 72), 0x0302010Au);  // 10.1.2.3, its bytes in the order written
    EXPECT_EQ(u32(r, 76), 167837954u);
    EXPECT_EQ(u32(r, 80), 0u);
    EXPECT_EQ(u32(r, 84), 131072u);
    EXPECT_EQ(u16(r, 112), 0x0101);
    EXPECT_EQ(r[132], 7);
    EXPECT_EQ(r[134], 1);
    EXPECT_EQ(r[135], 2);
    EXPECT_EQ(u16(r, 164), 0x010B);
    EXPECT_EQ(u32(r, 172), 9u);
    EXPECT_EQ(text(r, 176, 8), "FCS1B");
    EXPECT_EQ(text(r, 200, 2), "P1");
    EXPECT_EQ(text(r, 202, 2), "P1");
    EXPECT_EQ(r[205], 0);
    EXPECT_EQ(text(r, 240, 2), "XY");
    EXPECT_EQ(r[250], 0x0A);
    EXPECT_EQ(r[251], 0xFF);
    // The area table is indexed by area number - 1: area 2 leaves slot 1 undefined.
    EXPECT_EQ(u32(r, 100), 2u);
    uint32_t areas = u32(r, 96);
    Bytes seg1 = db.shm[1];
    EXPECT_EQ(seg1[areas + 18], 0);
    EXPECT_EQ(text(seg1, areas + 32, 8), "A2");
    EXPECT_EQ(seg1[areas + 32 + 18], 2);

    const Bytes& other = recs[1];
    EXPECT_EQ(text(other, 0, 8), "FCS2");
    EXPECT_EQ(text(other, 200, 2), "P2");
    EXPECT_EQ(text(other, 202, 2), "P2");
    EXPECT_EQ(other[205], 1);
    EXPECT_EQ(db.shm[3][16] | db.shm[3][17] << 8, 0x0140);  // my_station OPS
}

TEST(SourceRoundTrip, TagRecordsHoldTheTable) {
    kb::Model m = ks::load_source(detailed_source(), "plant.json");
    kb::BuiltDb db = kb::build(m);
    const Bytes* tf = top_file(db, "db/tagfile/TFFCS1.odb");
    ASSERT_NE(tf, nullptr);
    // Items in the order the station lists them, then in the order the table first uses them.
    ASSERT_EQ(u32(*tf, 44), 4u);
    const char* const kOrder[] = {"WB", "RC", "Z", "AN"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(text(*tf, 64 + 16 * i, 2), kOrder[i]) << i;

    // Paged WB: the template (ElemNo = pages), then the defined elements ascending.
    std::vector<Bytes> wb = records(*tf, 0, 128);
    EXPECT_NE(static_cast<int8_t>((*tf)[64 + 2]), 0);
    ASSERT_EQ(wb.size(), 3u);
    EXPECT_EQ(text(wb[0], 0, 16), "%WB0000");
    EXPECT_EQ(u16(wb[0], 60), 2);
    EXPECT_EQ(text(wb[1], 0, 16), "SEQ1");
    EXPECT_EQ(u16(wb[1], 60), 2);   // page 1, index 2
    EXPECT_EQ(text(wb[2], 0, 16), "SEQ2");
    EXPECT_EQ(u16(wb[2], 60), 21);  // page 2, index 5

    // Direct RC from element 1: record i is element 1 + i, element 1 and 3 empty.
    EXPECT_EQ(static_cast<int8_t>((*tf)[64 + 16 + 3]) - static_cast<int8_t>((*tf)[64 + 16 + 2]), 1);
    std::vector<Bytes> rc = records(*tf, 1, 128);
    ASSERT_EQ(rc.size(), 4u);
    EXPECT_EQ(rc[0][0], 0);
    const Bytes& fic = rc[1];
    EXPECT_EQ(text(fic, 0, 16), "FIC100");
    EXPECT_EQ(text(fic, 16, 24), "FEED FLOW");
    EXPECT_EQ(fic[57], 4);            // group
    EXPECT_EQ(fic[59], 3);            // E2
    EXPECT_EQ(u16(fic, 60), 2);       // element number
    EXPECT_EQ(u16(fic, 64), 17);      // instrument
    EXPECT_EQ(u16(fic, 66), 1);       // plant PL1
    EXPECT_EQ(fic[72], 0x85);         // raw
    EXPECT_EQ(fic[74], 3);            // flags
    EXPECT_EQ(fic[78], 1);            // PV decimals
    EXPECT_EQ(fic[80], 2);            // SV decimals
    EXPECT_EQ(fic[81], 1);            // MV decimals
    EXPECT_EQ(u16(fic, 90), 2);       // unit m3/h
    EXPECT_EQ(i32(fic, 92), 2505);    // SH 250.5 with one decimal
    EXPECT_EQ(i32(fic, 96), -100);    // SL -10
    EXPECT_EQ(i32(fic, 100), 9999);   // SSH 99.99 with two decimals
    EXPECT_EQ(i32(fic, 108), 1000);   // MSH 100
    EXPECT_EQ(fic[116], 1);           // raw, after the named columns
    EXPECT_EQ(fic[119], 4);
    EXPECT_EQ(fic[120], 5);           // PV kind
    EXPECT_EQ(rc[2][0], 0);
    EXPECT_EQ(text(rc[3], 0, 16), "FIC101");
    EXPECT_EQ(u16(rc[3], 66), 0);     // no plant: filled by the library from SYPLT

    // Sorted Z: ascending element numbers whatever the table's order.
    std::vector<Bytes> z = records(*tf, 2, 128);
    ASSERT_GE(z.size(), 2u);
    EXPECT_EQ(text(z[0], 0, 16), "FT099");
    EXPECT_EQ(u16(z[0], 60), 0);
    EXPECT_EQ(text(z[1], 0, 16), "FT100");
    EXPECT_EQ(u16(z[1], 60), 1);
    EXPECT_EQ(u16(z[1], 66), 1);  // plant given by number

    std::vector<Bytes> an = records(*tf, 3, 128);
    ASSERT_GE(an.size(), 1u);
    EXPECT_EQ(u16(an[0], 60), 101);

    // The other project's tag file lies in its project directory.
    EXPECT_NE(top_file(db, "db/@P2/tagfile/TFFCS2.odb"), nullptr);
}

// An item the station lists but no table fills: a descriptor of no records (the builder used
// to clear the records of such an item through a null pointer).
TEST(SourceRoundTrip, AnItemWithoutRecordsIsWrittenEmpty) {
    ks::MemoryFiles f = st::source_with(
        "plant.json", 17,
        "    { \"name\": \"FCS1\", \"domain\": 1, \"station\": 1, \"areas\": [ { \"number\": 1, \"name\": \"A1\","
        " \"items\": [ { \"type\": \"RC\" } ] } ],");
    kb::Model m = ks::load_source(f, "plant.json");
    kb::BuiltDb db = kb::build(m);
    const Bytes* tf = top_file(db, "db/tagfile/TFA1.odb");
    ASSERT_NE(tf, nullptr);
    ASSERT_EQ(u32(*tf, 44), 1u);
    EXPECT_EQ(text(*tf, 64, 2), "RC");
    EXPECT_EQ(u32(*tf, 64 + 8), 0u);
    EXPECT_EQ(tf->size(), 512u);
}

TEST(SourceRoundTrip, ProjectFilesHoldPlantsAndUnits) {
    kb::Model m = ks::load_source(detailed_source(), "plant.json");
    kb::BuiltDb db = kb::build(m);
    std::vector<Bytes> plants = records(kb::file_image(db, 1, "SYPLT"), 0, 32);
    ASSERT_EQ(plants.size(), 1u);
    EXPECT_EQ(text(plants[0], 0, 8), "PL1");
    EXPECT_EQ(u16(plants[0], 16), 1);
    std::vector<Bytes> units = records(kb::file_image(db, 1, "SYUNT"), 0, 8);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(text(units[1], 0, 8), "%");
    EXPECT_EQ(text(units[2], 0, 8), "m3/h");
    std::vector<Bytes> pjts = records(kb::file_image(db, 1, "MULTIPJT"), 1, 384);
    ASSERT_EQ(pjts.size(), 2u);
    EXPECT_EQ(text(pjts[0], 2, 2), "P1");
    EXPECT_EQ(pjts[0][4], 1);
    EXPECT_EQ(text(pjts[1], 2, 2), "P2");
    EXPECT_EQ(text(pjts[1], 8, 8), "OTHER");
}

TEST(SourceRoundTrip, TheLibraryReadsThePublishedSource) {
    kt::KeltDb db(ks::load_source(detailed_source(), "plant.json"));
    ASSERT_NE(OdOpen(nullptr, 15), nullptr);
    _OdtProjectInf inf;
    std::memset(&inf, 0, sizeof inf);
    EXPECT_EQ(OdProject(od, &inf), 0);
    EXPECT_EQ(std::string(inf.Name, strnlen(inf.Name, 8)), "MAIN");
    _OdtMultiProject mp;
    std::memset(&mp, 0, sizeof mp);
    EXPECT_EQ(OdMultiProject(od, "P2", &mp, &inf), 0);
    EXPECT_EQ(std::string(mp.Name, strnlen(mp.Name, 8)), "OTHER");
    EXPECT_EQ(inf.StnCount, 1);  // FCS2
    uintptr_t base = 0;
    _OdtFileHeader* h = OdShmData(od, "SYCFG", &base);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->Item[0].Count, 3u);
    const uint8_t* rec = reinterpret_cast<const uint8_t*>(base + h->Item[0].Offset);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec + 2 * 256), 3), "OPS");
    EXPECT_EQ(rec[2 * 256 + 112] | rec[2 * 256 + 113] << 8, 0x0140);
    KeltClose(od);
}

// A plant of one project that still gives the project its identifier: the library knows no
// identifier for the current project then, so the tags must be found all the same.
TEST(SourceRoundTrip, AOneProjectPlantWithAnIdentifierFindsItsTags) {
    ks::MemoryFiles f = st::source_with();
    std::vector<std::string> plant = st::plant_lines();
    plant[4].pop_back();                   // the project list ends after P1
    plant.erase(plant.begin() + 18);       // station FCS2 of project P2
    plant.erase(plant.begin() + 5);        // project P2
    f.put("plant.json", st::joined(plant));
    kt::KeltDb db(ks::load_source(f, "plant.json"));
    ASSERT_NE(OdOpen(nullptr, 15), nullptr);
    _OdtTagPlant tp;
    std::memset(&tp, 0, sizeof tp);
    std::memcpy(tp.TagName, "FIC100", 6);
    const auto* rec = static_cast<const _OdtTagRec*>(OdiSearchTags(&tp));
    const std::string error = kt::last_error().Text;
    const std::string name = rec ? std::string(rec->TagName, strnlen(rec->TagName, 16)) : "";
    OdiSemFree();
    EXPECT_EQ(name, "FIC100") << error;
    KeltClose(od);
}

TEST(SourceRoundTrip, TheLibraryAnswersStationQueriesOfTheSample) {
    kt::KeltDb db(ks::sample_plant());
    ASSERT_NE(OdOpen(nullptr, 15), nullptr);

    // An area with a tag file of its own, found by its name.
    _OdtNames name;
    std::memset(&name, 0, sizeof name);
    std::memcpy(name.Name, "REFORM1", 7);
    _OdtStnArea sa;
    std::memset(&sa, 0, sizeof sa);
    ASSERT_EQ(OdStnNo(od, &name, &sa), 0);
    EXPECT_EQ(sa.StnNo, 0x0102);
    EXPECT_EQ(sa.AreaNo, 1);

    // The other project's station.
    _OdtStnNo no{0x0201};
    _OdtStnInf inf;
    std::memset(&inf, 0, sizeof inf);
    ASSERT_EQ(OdStnInf(od, &no, &inf), 0);
    EXPECT_EQ(std::string(inf.StnName, strnlen(inf.StnName, 8)), "FCS0201");
    EXPECT_EQ(std::string(inf.PjtID, 2), "P2");
    EXPECT_EQ(std::string(inf.PjtMark, 2), "P2");
    EXPECT_NE(inf.OtherPjt, 0);

    // By address: 10.1.1.64, stored as its bytes in the order written.
    std::memset(&inf, 0, sizeof inf);
    ASSERT_EQ(OdGetStnInfByAddr(od, 0x4001010Au, &inf), 0);
    EXPECT_EQ(std::string(inf.StnName, strnlen(inf.StnName, 8)), "HIS0164");

    // The element types of FCS0101: the paged WB item counts its three pages of 16.
    std::memset(&sa, 0, sizeof sa);
    sa.StnNo = 0x0101;
    _OdtElemInf types[16];
    std::memset(types, 0, sizeof types);
    ASSERT_EQ(OdElemInf(od, &sa, types, sizeof types), 0);
    bool wb = false, z = false;
    for (const _OdtElemInf& t : types) {
        std::string n(t.Name, strnlen(t.Name, 2));
        if (n == "WB") {
            wb = true;
            EXPECT_EQ(t.Count, 48);
            EXPECT_EQ(t.E2, 5);
        }
        if (n == "Z") {
            z = true;
            EXPECT_EQ(t.Count, 40);
            EXPECT_EQ(t.E2, 1);
        }
    }
    EXPECT_TRUE(wb);
    EXPECT_TRUE(z);
    KeltClose(od);
}

}  // namespace
