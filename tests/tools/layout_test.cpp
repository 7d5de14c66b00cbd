// What the builder writes, read back with the independent reader (raw byte offsets): the files
// of segments 1 and 2, the control blocks of segments 3 and 4, the pool and its lists, the
// station tag files and the manager table. A few records are compared with golden bytes
// written out by hand from the documented layouts.
#include <gtest/gtest.h>

#include <set>

#include "builder.h"
#include "display.h"
#include "probe.h"
#include "raw_reader.h"

namespace {

using raw::Bytes;

// Expected bytes at an offset of a record.
struct Golden {
    // Counted from the base given to expect_golden, not from the start of the image, so an entry
    // can be checked against the record layout directly.
    size_t offset;
    Bytes bytes;
};

// Compares just the bytes listed. Gaps between the entries are not looked at, so a field left out
// of the list can change without failing here. The trace shows the offset inside the record, not
// the one inside the segment.
void expect_golden(const Bytes& img, size_t base, const std::vector<Golden>& want) {
    for (const Golden& g : want) {
        SCOPED_TRACE("offset " + std::to_string(g.offset));
        EXPECT_EQ(raw::slice(img, base + g.offset, g.bytes.size()), g.bytes);
    }
}

// Builds a fixed-width text field of n bytes. Copying stops at the terminator or at n, and the
// rest stays zero, so a comparison with it also demands clean padding: txt("TFSTN-A", 12) is seven
// characters and five zeros. A string of n characters or more fills the field and leaves no
// terminator.
Bytes txt(const char* s, size_t n) {
    Bytes b(n, 0);
    for (size_t i = 0; i < n && s[i]; ++i) b[i] = static_cast<uint8_t>(s[i]);
    return b;
}

// A station whose every field the builder names has a value of its own.
kb::Model golden_model() {
    // The golden tests below spell out the bytes these values turn into, so a change here needs
    // the matching change there. Multi-byte numbers have differing bytes, which makes a swapped
    // byte order or two exchanged fields show up.
    kb::Model m;
    kb::Project p;
    p.name = "GOLDPJ";
    p.id = "GP";
    p.current = true;
    p.station_count = 7;
    // The number 0x0109 needs both bytes of its field, so a plant number cut to one byte would be
    // caught in the tag record at offset 66.
    p.plants = {{"PLT9", 0x0109, {}}, {"LONGPLANTNAME", 3, {}}};
    m.projects = {p};
    m.elem_types = {{20, "AI", 2, 0x57, true, {}}};
    kb::Station s;
    s.name = "STN-A";
    s.name2 = "SECOND";
    s.plant = "PLT9";
    s.addr[0] = 0x11223344;
    s.addr[1] = 0x55667788;
    s.addr[2] = 0x99AABBCC;
    s.stn_code = 0x00020300;
    s.stn_no = 0x0203;
    s.b114 = 0x14;
    s.b115 = 0x15;
    s.b132 = 0x32;
    s.page_flag = 1;
    s.type_map_mode = 3;
    s.alt_stn_no = 0x0A0B;
    s.b168 = 0x68;
    s.b169 = 0x69;
    s.gen_no = 77;
    s.pjt_id = "GP";
    s.pjt_mark = "gp";
    s.other_pjt = 1;
    s.e1 = 3;
    // Writes one raw byte at an offset that no named field of the model covers. The golden station
    // record expects 0xAB at 250, which shows that patches reach the finished image.
    s.extra = {kb::patch_u8(250, 0xAB)};
    kb::Area a;
    a.name = "AREA-X";
    a.area_no = 9;
    a.extra = {kb::patch_u8(8, 0x88), kb::patch_u8(31, 0x31)};
    // An area numbered 0 must still take its place in the area table: the station's area count is
    // expected to be 2 and this record to follow AREA-X at offset 32.
    kb::Area undefined;
    undefined.name = "UNDEF";
    undefined.area_no = 0;
    s.areas = {a, undefined};
    kb::TagRecord t;
    t.name = "FIC100";
    t.elem_no = 5;
    t.plant_no = 0x0109;
    t.extra = {kb::patch_u32(100, 0xCAFEBABE), kb::patch_u8(58, 0x77)};  // named fields win over 58
    kb::TagItem it;
    it.type = "AI";
    it.records = {t};
    s.tags.items = {it};
    m.stations = {s};
    // The same number as the station's own. It comes back as the bytes 03 02 at offset 16 of
    // segment 3, and master_pswd as the 1 at offset 20.
    m.my_stn_no = 0x0203;
    m.master_pswd = 1;
    // With four buffers one starts on the used list and three on the free list, of which two are
    // counted. GoldenControlBlocks expects exactly these numbers.
    m.buffers = 4;
    return m;
}

TEST(BuilderLayout, GoldenStationRecordAndAreas) {
    kb::BuiltDb db = kb::build(golden_model());
    const Bytes& s1 = db.shm[1];
    // Segment 1 does not say how many file headers it holds. The count is kept in the control
    // block in segment 3 and has to be passed to the search.
    auto h = raw::header(s1, raw::shm3::header_count(db.shm[3], 1), "SYCFG");
    ASSERT_TRUE(h);
    raw::Item stations = raw::item(s1, *h, 0);
    ASSERT_EQ(stations.count, 1u);
    const size_t r = stations.offset;
    // Numbers are stored low byte first: 0x11223344 is expected as 44 33 22 11, and station number
    // 0x0203 as 03 02 at offset 112, directly followed by b114 and b115. The 2 at offset 100
    // counts both areas, the one numbered 0 included.
    expect_golden(s1, r, {
        {0, txt("STN-A", 8)},
        {40, txt("PLT9", 8)},
        {72, {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0xCC, 0xBB, 0xAA, 0x99}},
        {84, {0x00, 0x03, 0x02, 0x00}},
        {100, {0x02, 0x00, 0x00, 0x00}},
        {112, {0x03, 0x02, 0x14, 0x15}},
        {132, {0x32, 0x00, 0x01, 0x03}},
        {164, {0x0B, 0x0A, 0x00, 0x00, 0x68, 0x69}},
        {172, {77, 0, 0, 0}},
        {176, txt("SECOND", 8)},
        {200, {'G', 'P', 'g', 'p', 0x00, 0x01}},
        {250, {0xAB}},
    });
    // The area table: a segment-1 offset, 32-byte records with the station's number.
    uint32_t areas = raw::u32(s1, r + 96);
    // A zero or very small offset would make the next check compare bytes from the start of the
    // segment instead of an area table, so the test stops here.
    ASSERT_GE(areas, 512u);
    // Each 32-byte area record repeats the station number at 16 (03 02) and has its own area
    // number at 18: 9 for the first record, 0 for the second, whose fields start at 32 and 48. The
    // patched bytes 8 and 31 lie outside the named fields and must survive.
    expect_golden(s1, areas, {
        {0, txt("AREA-X", 8)},
        {8, {0x88}},
        {16, {0x03, 0x02, 0x09}},
        {31, {0x31}},
        {32, txt("UNDEF", 8)},
        {48, {0x03, 0x02, 0x00}},
    });
}

// Follows one tag from the station's file into segment 4: first the file's header and its single
// record, then the manager entry for that file and the copy of the header the entry points to.
TEST(BuilderLayout, GoldenTagRecordAndStationFileEntry) {
    kb::BuiltDb db = kb::build(golden_model());
    const Bytes* file = probe::tag_file(db, "STN-A");
    ASSERT_TRUE(file);
    // Header: identifier, one item "AI" starting at element 5, its records after the header.
    expect_golden(*file, 0, {
        {0, txt("TFSTN-A", 12)},
        {44, {1, 0, 0, 0}},
        {64, {'A', 'I', 0, 5, 0x00, 0x02, 0x00, 0x00, 1, 0, 0, 0}},
    });
    // The item entry gave offset 0x200, so the record starts at 512. Byte 58 must be the station's
    // 3 and not the 0x77 the model patches there: patches have to go in before the named fields.
    // The patch at 100 meets no named field and stays, low byte first.
    expect_golden(*file, 512, {
        {0, txt("FIC100", 16)},
        {58, {0x03, 20, 0x05, 0x00}},  // E1 of the station, E2 of the type, ElemNo
        {66, {0x09, 0x01, 0, 0, 0, 0}},  // plant number, no hash-slot reference in the file
        {100, {0xBE, 0xBA, 0xFE, 0xCA}},
    });
    // One header of 512 bytes and one record of 128, 640 in all. The item starts at element 5, so
    // elements 1 to 4 take no empty records in front of it.
    EXPECT_EQ(file->size(), 512u + 128u);

    // The model has a single station with tags, so the manager table and the head of the file list
    // must both give the same entry.
    const Bytes& s4 = db.shm[4];
    uint32_t entry = raw::u32(s4, raw::shm4::kTFMng);
    EXPECT_EQ(raw::i32(s4, raw::shm4::kTFMngNum), 1);
    EXPECT_EQ(raw::u32(s4, raw::shm4::kFileTop), entry);
    expect_golden(s4, entry, {
        {0, {1, 0, 0, 0, 1, 0, 0, 0}},  // entry number, records in the file
        {12, {'G', 'P', 0, 0}},
        {16, txt("STN-A", 8)},
        {28, {0, 1, 0, 3, 0x03, 0x02, 0x00, 0x00}},
        {36, {0, 0, 0, 0}},
    });
    // Offset 44 of the entry leads to a copy of the file's 512-byte header inside segment 4. It
    // must match the file byte for byte, since item offsets and counts can be read from either.
    uint32_t hdr = raw::u32(s4, entry + 44);
    EXPECT_EQ(raw::slice(s4, hdr, 512), raw::slice(*file, 0, 512));
    // Just the presence of an offset is checked; where the builder places the target is left open.
    EXPECT_NE(raw::u32(s4, entry + 24), 0u);
}

// Checks the fixed offsets of the two control blocks, then follows the offsets they hold to the
// file directory in segment 3 and to the buffer descriptors in segment 4.
TEST(BuilderLayout, GoldenControlBlocks) {
    kb::BuiltDb db = kb::build(golden_model());
    const Bytes& s3 = db.shm[3];
    expect_golden(s3, 0, {
        {16, {0x03, 0x02}},
        {20, {0x01}},
        {32, txt("GOLDPJ", 8)},
    });
    // Descriptors: the header counts of segments 1 (SYCFG, SYTAG, SYCST, SYPLT) and 2 (OPOP).
    EXPECT_EQ(raw::shm3::header_count(s3, 1), 4u);
    EXPECT_EQ(raw::shm3::header_count(s3, 2), 1u);
    // Segments 3 and 4 hold control data and tables reached by offsets, not files with headers, so
    // their header counts stay 0.
    EXPECT_EQ(raw::shm3::header_count(s3, 3), 0u);
    EXPECT_EQ(raw::shm3::header_count(s3, 4), 0u);
    // The expected values come from the build result itself. The checks therefore show that each
    // prime is stored in its own slot, not that its value is a good choice.
    EXPECT_EQ(raw::u32(s3, raw::shm3::kPrimeStn), db.primes.stn);
    EXPECT_EQ(raw::u32(s3, raw::shm3::kPrimeElm), db.primes.elm);
    EXPECT_EQ(raw::u32(s3, raw::shm3::kPrimeTag1), db.primes.tag1);
    EXPECT_EQ(raw::u32(s3, raw::shm3::kPrimeTag2), db.primes.tag2);
    EXPECT_EQ(raw::u32(s3, raw::shm3::kPrimeTag3), db.primes.tag3);
    EXPECT_EQ(raw::u32(s3, raw::shm3::kPrimeBin), db.primes.bin);
    // A newly built database must start with zeros here and in the two fields that follow.
    EXPECT_EQ(raw::slice(s3, raw::shm3::kStats, 16), Bytes(16, 0));
    EXPECT_EQ(raw::u32(s3, raw::shm3::kUsers), 0u);
    EXPECT_EQ(raw::u32(s3, raw::shm3::kConsole), 0u);
    // The database-file directory: the tag-file family entry, then the end (empty identifier).
    uint32_t dir = raw::u32(s3, raw::shm3::kDbFiles);
    // The directory has room for 256 entries of 80 bytes, 20480 bytes in all, and the whole table
    // has to fit in the segment even though one entry is filled. The end mark is the identifier of
    // the second entry, at 80 + 64.
    ASSERT_LE(dir + 256u * 80u, s3.size());
    expect_golden(s3, dir, {
        {0, txt("tagfile\\TF", 32)},
        {32, txt("TFSTN", 16)},
        {48, {5, 0, 0, 0}},
        {64, txt("TFSTN", 12)},
        {80 + 64, Bytes(12, 0)},
    });

    const Bytes& s4 = db.shm[4];
    uint32_t desc = raw::u32(s4, raw::shm4::kDesc), data = raw::u32(s4, raw::shm4::kData);
    expect_golden(s4, 0, {
        {80, {1, 0, 0, 0, 2, 0, 0, 0}},  // one buffer used, two counted free (4 buffers)
    });
    // Head and tail of the used list are both the first descriptor, so the list has one member.
    // Descriptors are 32 bytes long, which puts the head of the free list at the second one.
    EXPECT_EQ(raw::u32(s4, raw::shm4::kUsedTop), desc);
    EXPECT_EQ(raw::u32(s4, raw::shm4::kUsedRev), desc);
    EXPECT_EQ(raw::u32(s4, raw::shm4::kFreeTop), desc + 32);
    // Buffer 0: on the used list, no records, no station; its data area is the first buffer.
    Bytes d0(32, 0);
    // Spreads the 32-bit data offset over bytes 28 to 31, low byte first. The remaining 28 bytes
    // stay zero, so the comparison also requires both links of the descriptor to be empty.
    for (int i = 0; i < 4; ++i) d0[28 + i] = static_cast<uint8_t>(data >> (8 * i));
    EXPECT_EQ(raw::slice(s4, desc, 32), d0);
}

// Rebuilds the expected values from the model instead of listing bytes, so a change to the
// sample's stations is followed without edits here. The literal counts and names further down do
// depend on the sample and must be changed with it.
TEST(BuilderLayout, SystemFilesOfTheSample) {
    kb::Model m = kb::sample_model();
    kb::BuiltDb db = kb::build(m);
    const Bytes& s1 = db.shm[1];
    const uint32_t n1 = raw::shm3::header_count(db.shm[3], 1);
    // The count read back from segment 3 and the one the builder reports must agree, because other
    // tests use either of them to search for headers.
    EXPECT_EQ(n1, db.header_count[1]);
    EXPECT_FALSE(raw::header(s1, n1, "MULTIPJT")) << "a single project has no project list";

    auto cfg = raw::header(s1, n1, "SYCFG");
    ASSERT_TRUE(cfg);
    raw::Item st = raw::item(s1, *cfg, 0);
    ASSERT_EQ(st.count, m.stations.size());
    for (size_t i = 0; i < m.stations.size(); ++i) {
        const kb::Station& s = m.stations[i];
        SCOPED_TRACE(s.name);
        // Station records are 256 bytes apart and keep the order of the model, so the index in the
        // model is also the record number.
        size_t r = st.offset + 256 * i;
        EXPECT_EQ(raw::text(s1, r, 8), s.name);
        EXPECT_EQ(raw::text(s1, r + 40, 8), s.plant);
        EXPECT_EQ(raw::u32(s1, r + 72), s.addr[0]);
        EXPECT_EQ(raw::u32(s1, r + 84), s.stn_code);
        EXPECT_EQ(raw::u16(s1, r + 112), s.stn_no);
        EXPECT_EQ(raw::u32(s1, r + 172), s.gen_no);
        // Must hold before the loop below, which takes its bound from the model and would read
        // past a shorter table in the image.
        ASSERT_EQ(raw::i32(s1, r + 100), static_cast<int32_t>(s.areas.size()));
        for (size_t a = 0; a < s.areas.size(); ++a) {
            size_t ar = raw::u32(s1, r + 96) + 32 * a;
            EXPECT_EQ(raw::text(s1, ar, 8), s.areas[a].name);
            EXPECT_EQ(raw::u16(s1, ar + 16), s.stn_no);
            EXPECT_EQ(raw::u8(s1, ar + 18), s.areas[a].area_no);
        }
    }

    auto sytag = raw::header(s1, n1, "SYTAG");
    ASSERT_TRUE(sytag);
    // The type number is the record number, so a type is found without a search: type e2 lies at
    // 128 * e2. A count of 22 means that the highest number is 21, and record 0 exists just to
    // keep the numbering direct.
    raw::Item types = raw::item(s1, *sytag, 0);
    EXPECT_EQ(types.count, 22u) << "records 0 to the highest type number";
    EXPECT_EQ(raw::slice(s1, types.offset, 128), Bytes(128, 0)) << "record 0 is no type";
    for (const kb::ElemType& t : m.elem_types) {
        SCOPED_TRACE(t.name);
        size_t r = types.offset + 128u * t.e2;
        // The stored name has a "%" in front that the model's name lacks: "AI" in the model is
        // "%AI" in the record.
        EXPECT_EQ(raw::text(s1, r, 16), "%" + t.name);
        EXPECT_EQ(raw::u8(s1, r + 57), t.access);
    }

    auto cst = raw::header(s1, n1, "SYCST");
    ASSERT_TRUE(cst);
    EXPECT_EQ(raw::text(s1, raw::item(s1, *cst, 0).offset, 8), "PJ01");
    auto plt = raw::header(s1, n1, "SYPLT");
    ASSERT_TRUE(plt);
    raw::Item plants = raw::item(s1, *plt, 0);
    ASSERT_EQ(plants.count, 2u);
    EXPECT_EQ(raw::text(s1, plants.offset + 32, 16), "PLANT2");
    EXPECT_EQ(raw::u8(s1, plants.offset + 32 + 8), 0);
    EXPECT_EQ(raw::u16(s1, plants.offset + 32 + 16), 2);

    // Segment 2: "OPOP" and the element file of the one type with elements.
    const Bytes& s2 = db.shm[2];
    const uint32_t n2 = raw::shm3::header_count(db.shm[3], 2);
    auto opop = raw::header(s2, n2, "OPOP");
    ASSERT_TRUE(opop);
    raw::Item op = raw::item(s2, *opop, 0);
    // Records of 72 bytes, again indexed by number. Record 3 is "%GR" with the element count 2 at
    // offset 64, and that count must agree with the two records of "OPGR" below.
    ASSERT_EQ(op.count, 5u);
    EXPECT_EQ(raw::text(s2, op.offset + 72 * 3, 16), "%GR");
    EXPECT_EQ(raw::u8(s2, op.offset + 72 * 3 + 59), 3);
    EXPECT_EQ(raw::u16(s2, op.offset + 72 * 3 + 64), 2);
    EXPECT_EQ(raw::u16(s2, op.offset + 72 * 4 + 64), 0) << "a single-element type";
    auto opgr = raw::header(s2, n2, "OPGR");
    ASSERT_TRUE(opgr);
    raw::Item els = raw::item(s2, *opgr, 0);
    ASSERT_EQ(els.count, 2u);
    EXPECT_EQ(raw::text(s2, els.offset + 72, 16), "GR0002");
    // A type without elements gets no element file at all, not an empty one.
    EXPECT_FALSE(raw::header(s2, n2, "OPTG"));
}

// Checks the item entries and the record order of a direct, a sorted and a paged item. The three
// place their records by different rules, so each gets index arithmetic of its own further down.
TEST(BuilderLayout, TagFileItemsOfEachLayout) {
    kb::Model m = kb::sample_model();
    kb::BuiltDb db = kb::build(m);
    const Bytes* f = probe::tag_file(db, "FCS0101");
    ASSERT_TRUE(f);
    ASSERT_EQ(raw::item_number(*f, 0), 4u);
    struct ItemCase {
        int index;
        const char* type;
        uint8_t b2, b3;
        uint32_t count;
    };
    // The order is that of the items in the sample's station. Bytes 2 and 3 of the identifier tell
    // the layouts apart: byte 2 is 1 for the paged item, and a nonzero byte 3 is the first element
    // of a direct one.
    const ItemCase kItems[] = {
        {0, "AI", 0, 1, 36},  // direct from element 1 to 36, gaps empty
        {1, "Y", 0, 0, 5},    // sorted, 3 records and 2 empty ones
        {2, "WB", 1, 0, 3},   // paged: template and 2 elements
        {3, "DO", 0, 1, 2},
    };
    // The place where the next item has to begin. It starts after the 512-byte header and grows by
    // 128 per record: AI at 512, Y at 512 + 36 * 128 = 5120, WB at 5760, DO at 6144, and the file
    // ends at 6400.
    uint32_t end = 512;
    for (const ItemCase& c : kItems) {
        SCOPED_TRACE(c.type);
        raw::Item it = raw::item(*f, 0, c.index);
        // The type field is two bytes wide and has no terminator when both are used, as in "AI".
        // The limit of 2 keeps the byte 2 and byte 3 flags out of the string for that case.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(it.ident), strnlen(reinterpret_cast<const char*>(it.ident), 2)), c.type);
        EXPECT_EQ(it.ident[2], c.b2);
        EXPECT_EQ(it.ident[3], c.b3);
        EXPECT_EQ(it.count, c.count);
        EXPECT_EQ(it.offset, end) << "items follow each other after the header";
        end = it.offset + 128 * it.count;
    }
    EXPECT_EQ(f->size(), end);

    raw::Item ai = raw::item(*f, 0, 0);
    // In a direct item that starts at element 1, element n is record n - 1: element 36 is record
    // 35. Record 3 therefore stands for element 4, which the sample leaves out.
    EXPECT_EQ(raw::tag(*f, ai.offset + 128 * 35).name, "LIC300");
    EXPECT_EQ(raw::tag(*f, ai.offset + 128 * 35).elem_no, 36);
    EXPECT_EQ(raw::tag(*f, ai.offset + 128 * 3).name, "") << "a gap of a direct item is an empty record";
    EXPECT_EQ(raw::tag(*f, ai.offset + 128 * 2).plant_no, 2);

    raw::Item y = raw::item(*f, 0, 1);
    // Starting from 0 makes the first comparison reject an element number of 0 as well. The
    // numbers must rise strictly, so two equal ones fail too.
    uint16_t last = 0;
    for (uint32_t i = 0; i < 3; ++i) {
        raw::Tag t = raw::tag(*f, y.offset + 128 * i);
        EXPECT_GT(t.elem_no, last);
        last = t.elem_no;
        EXPECT_EQ(t.e2, 1);
    }
    // The two spare records come after the three sorted ones, and a zero first byte, an empty
    // name, marks them as unused.
    EXPECT_EQ(raw::u8(*f, y.offset + 128 * 3), 0);
    EXPECT_EQ(raw::u8(*f, y.offset + 128 * 4), 0);

    raw::Item wb = raw::item(*f, 0, 2);
    // Record 0 of a paged item is a template and not a tag, so the elements start at record 1.
    // They are stored one after the other without gaps: elements 3 and 20 are records 1 and 2.
    raw::Tag tpl = raw::tag(*f, wb.offset);
    EXPECT_EQ(tpl.name, "%WB0000");
    EXPECT_EQ(tpl.elem_no, 2) << "the template holds the page count";
    EXPECT_EQ(raw::tag(*f, wb.offset + 128).elem_no, 3);
    EXPECT_EQ(raw::tag(*f, wb.offset + 256).elem_no, 20);

    // The header copy of every station entry is the file's header.
    const Bytes& s4 = db.shm[4];
    // Follows the chain of entries by their next offsets until 0. Every entry on it must have a
    // tag file, so a station without one may not appear in this list.
    for (uint32_t at = raw::u32(s4, raw::shm4::kFileTop); at; at = raw::tf_entry(s4, at).next) {
        raw::TFEntry e = raw::tf_entry(s4, at);
        SCOPED_TRACE(e.name);
        const Bytes* file = probe::tag_file(db, e.name);
        ASSERT_TRUE(file);
        EXPECT_EQ(raw::slice(s4, e.header, 512), raw::slice(*file, 0, 512));
        EXPECT_EQ(e.state, 1);
    }
}

// Repeats the checks for several pool sizes. Three is the smallest pool the builder accepts, since
// RejectsBrokenModels expects a pool of 2 to be refused.
TEST(BuilderLayout, PoolListsAreWellFormed) {
    for (uint32_t buffers : {3u, 4u, 16u, 40u}) {
        SCOPED_TRACE(buffers);
        kb::Model m = kb::sample_model();
        m.buffers = buffers;
        kb::BuiltDb db = kb::build(m);
        const Bytes& s4 = db.shm[4];
        uint32_t desc = raw::u32(s4, raw::shm4::kDesc), data = raw::u32(s4, raw::shm4::kData);
        // The last buffer must end inside the segment: the data area takes 4096 bytes per buffer,
        // 12288 for a pool of three.
        ASSERT_LE(data + 4096u * buffers, s4.size());
        for (uint32_t k = 0; k < buffers; ++k) EXPECT_EQ(raw::u32(s4, desc + 32 * k + 28), data + 4096 * k);
        // Walk both lists: every buffer on exactly one, links consistent both ways.
        std::set<uint32_t> seen;
        // Follows a list by the next offset at 20 and checks that the offset at 24 leads back to
        // the descriptor just left, 0 for the head. Returns the length and the tail. The bound on
        // n ends the walk when a damaged list loops, and the insert has failed by then. The set is
        // shared by both calls, which is how a buffer on two lists is found.
        auto walk = [&](uint32_t head) {
            uint32_t n = 0, prev = 0;
            for (uint32_t at = head; at && n <= buffers; at = raw::u32(s4, at + 20), ++n) {
                EXPECT_TRUE(seen.insert(at).second) << "buffer on two lists or a loop";
                EXPECT_EQ(raw::u32(s4, at + 24), prev);
                EXPECT_EQ((at - desc) % 32, 0u);
                prev = at;
            }
            return std::make_pair(n, prev);
        };
        auto [used, used_tail] = walk(raw::u32(s4, raw::shm4::kUsedTop));
        auto [free_len, free_tail] = walk(raw::u32(s4, raw::shm4::kFreeTop));
        EXPECT_EQ(used, 1u);
        EXPECT_EQ(used_tail, raw::u32(s4, raw::shm4::kUsedRev));
        EXPECT_EQ(raw::u32(s4, raw::shm4::kUsedNum), used);
        // In a pool of 16 one buffer is used, 15 are on the free list and the free counter says
        // 14. Code that takes the pool size from the counters has to add the uncounted one, as
        // pool_of does.
        EXPECT_EQ(free_len, buffers - 1);
        EXPECT_EQ(raw::u32(s4, raw::shm4::kFreeNum), free_len - 1) << "the free list's last buffer is not counted";
        // No descriptor was met twice, so a set as large as the pool means that none is missing
        // from the lists.
        EXPECT_EQ(seen.size(), buffers);
        // The used buffer can never match a search: no station, no records.
        EXPECT_EQ(raw::u16(s4, desc + 8), 0);
        EXPECT_EQ(raw::i32(s4, desc + 16), 0);
    }
}

// Three projects, the current one in the middle, so a builder that takes the first record for the
// current project would fail. Covers the project list in segment 1, the system segments of the
// other two and the manager table that names the segment files.
TEST(BuilderLayout, MultiProjectFilesAndManagerTable) {
    kb::Model m = kb::sample_model();
    m.projects[0].id = "AB";
    kb::Project b;
    b.id = "BA";
    b.name = "PJ-B";
    b.station_count = 4;
    b.plants = {{"BPLANT", 9, {}}};
    kb::Project c;
    c.id = "CD";
    c.name = "PJ-C";
    // The braced list copies the old first project before the vector is replaced, so reading
    // m.projects[0] on the right is fine.
    m.projects = {b, m.projects[0], c};  // the current project is the second record
    kb::BuiltDb db = kb::build(m);

    const Bytes& s1 = db.shm[1];
    auto mp = raw::header(s1, db.header_count[1], "MULTIPJT");
    ASSERT_TRUE(mp);
    EXPECT_EQ(raw::item(s1, *mp, 0).count, 0u) << "only item 1 holds the list";
    raw::Item list = raw::item(s1, *mp, 1);
    ASSERT_EQ(list.count, 3u);
    const char* ids[] = {"BA", "AB", "CD"};
    for (uint32_t i = 0; i < 3; ++i) {
        size_t r = list.offset + 384 * i;
        EXPECT_EQ(raw::u16(s1, r), 1);
        EXPECT_EQ(raw::text(s1, r + 2, 2), ids[i]);
        // The mark for the current project is set in the second record alone, and segment 3 has to
        // carry that project's name below.
        EXPECT_EQ(raw::u8(s1, r + 4), i == 1 ? 1 : 0);
    }
    EXPECT_EQ(raw::text(db.shm[3], raw::shm3::kProject, 8), "PJ01");

    // One image for each project but the current one, whose system files are already in segment 1.
    ASSERT_EQ(db.others.size(), 2u);
    const Bytes& tbl = db.manager_table;
    ASSERT_EQ(tbl.size(), 36u * 208u);
    // Entries of 208 bytes: 1 to 4 belong to the segments and hold both file names, ending in A
    // and B. Byte 1 says which set is in use, 0 for A.
    for (int k = 1; k <= 4; ++k) {
        size_t e = 208u * k;
        EXPECT_EQ(raw::u8(tbl, e + 1), 0) << "name set A";
        EXPECT_EQ(raw::text(tbl, e + 96, 32), "ZQHOdShm" + std::to_string(k) + "A.shm");
        EXPECT_EQ(raw::text(tbl, e + 128, 32), "ZQHOdShm" + std::to_string(k) + "B.shm");
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Projects follow the four segments from entry 5 on, in list order without the current
        // one: "BA" is entry 5 and "CD" entry 6. The project ID is part of the file name, so "BA"
        // gives ZQHOdSysBAA.shm.
        size_t e = 208u * (5 + i);
        const kb::OtherSystem& o = db.others[static_cast<size_t>(i)];
        EXPECT_EQ(raw::u8(tbl, e), 1);
        EXPECT_EQ(raw::text(tbl, e + 2, 2), o.project_id);
        EXPECT_EQ(raw::u32(tbl, e + 16), o.file_count);
        EXPECT_EQ(raw::text(tbl, e + 96, 32), "ZQHOdSys" + o.project_id + "A.shm");
        // The other project's system segment has the segment-1 layout.
        auto sycst = raw::header(o.image, o.file_count, "SYCST");
        ASSERT_TRUE(sycst);
        size_t r = raw::item(o.image, *sycst, 0).offset;
        EXPECT_EQ(raw::text(o.image, r, 8), i == 0 ? "PJ-B" : "PJ-C");
        // PJ-C sets no station count in this test, and 0 is expected for it.
        EXPECT_EQ(raw::i32(o.image, r + 160), i == 0 ? 4 : 0);
    }
    EXPECT_EQ(raw::u8(tbl, 208u * 7), 0) << "entries after the projects are not in use";
    EXPECT_EQ(db.others[0].file_count, 2u) << "SYCST and SYPLT";

    // The same build with the other name set. Byte 1 must change in the entries of the two
    // projects as well as in those of the four segments.
    Bytes b_set = kb::manager_table(db, 1);
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(raw::u8(b_set, 208u * k + 1), 1);
}

// Checks which files the builder puts on disk and under which names. Paths in the model use
// backslashes while the names in db.files use slashes and start at the top directory:
// sys\SYCFG.odb becomes db/sys/SYCFG.odb.
TEST(BuilderLayout, TopDirectoryFiles) {
    kb::Model m = kb::sample_model();
    m.stations[1].pjt_id = "ZZ";  // a station of another project: its tag file lies under "@ZZ"
    m.projects[0].id = "AB";
    kb::DbFileEntry e;
    e.path = "sys\\SYCFG.odb";
    e.file_id = "SYCFG";
    // Asks for a disk copy of the file; the path checked below exists because of it.
    e.write_image = true;
    m.db_files = {e};
    kb::BuiltDb db = kb::build(m);
    std::set<std::string> paths;
    for (const auto& [p, bytes] : db.files) paths.insert(p);
    EXPECT_TRUE(paths.count("config/zq.ini"));
    EXPECT_TRUE(paths.count("db/tagfile/TFFCS0101.odb"));
    EXPECT_TRUE(paths.count("db/@ZZ/tagfile/TFFCS0102.odb"));
    EXPECT_FALSE(paths.count("db/tagfile/TFHIS0164.odb")) << "a station without a tag file";
    ASSERT_TRUE(paths.count("db/sys/SYCFG.odb"));
    // The disk image: header at 0, records counted from the file start.
    Bytes img = kb::file_image(db, 1, "SYCFG");
    raw::Item st = raw::item(img, 0, 0);
    EXPECT_EQ(raw::text(img, 0, 12), "SYCFG");
    EXPECT_EQ(raw::text(img, st.offset + 256, 8), "FCS0102");
    // In the segment this field counts from the start of the segment, so the image cannot be a
    // plain copy: the offset has to be moved. The first station's areas open item 1, hence the
    // equality.
    EXPECT_EQ(raw::u32(img, st.offset + 96), raw::item(img, 0, 1).offset) << "area table offset from the file start";

    std::string ini;
    for (const auto& [p, bytes] : db.files)
        if (p == "config/zq.ini") ini.assign(bytes.begin(), bytes.end());
    // Looks for each line anywhere in the text, so the order of the lines and the section they
    // stand in are not checked.
    for (const char* line : {"[KELT]", "SEMSYS = ZQHOdSys.sem", "SEMHIS = ZQHOdHis.sem", "SEM = ZQHOdHash.sem", "[DIRS]",
                             "DBPATH = db", "SYDATA = sydata", "SPCONF = spconf", "RESOURCE = resource"})
        EXPECT_NE(ini.find(line), std::string::npos) << line;
}

// The instrument files at their documented byte offsets: a group record and its dictionary
// header, an instrument and a data item, an attribute entry, the large group's file, "SYUNT",
// "SYBIT", "SYSWT" and the UAID link area.
TEST(BuilderLayout, GoldenInstrumentFiles) {
    // One small group with its tables in the segment and one large group with most of its tables
    // in a file. The element values differ from their neighbours so that a field written at the
    // wrong offset is noticed.
    kb::Model m = kb::sample_model();
    kb::Project& p = m.projects[0];
    kb::InstGroup g;
    g.first = 1;
    g.last = 9;
    kb::Instrument in;
    in.name = "PID";
    in.number = 3;
    in.panel_text1 = 1;
    in.panel_text2 = 2;
    kb::DataItem d;
    d.name = "PV";
    d.code = 0x11223344;
    d.data_type = 28;
    d.type_attr = 0x13;
    d.raw_type = 12;
    d.raw_size = 2;
    d.attr[0] = 1;
    d.attr[3] = 4;
    d.unit_kind = 2;
    d.unit_index = 5;
    d.digits = 10;
    d.dec_source = 1;
    d.fixed_dec = 3;
    d.sec_class = 7;
    d.flags = 4;
    in.items = {d};
    g.instruments = {in};
    kb::AttrEntry a;
    a.code = 292;
    a.type1 = 20;
    a.type2 = 20;
    a.value1 = {1, 0, 0, 0};
    a.value2 = {9, 0, 0, 0};
    g.attrs = {a};
    g.labels = {"LBL"};
    kb::InstGroup large;
    // 256 is stored as the bytes 00 01, the start of the second group record. This is what sets
    // the large group apart from the first one, whose kind is 0.
    large.kind = 256;
    large.first = 10;
    large.last = 20;
    large.file = "INSDIC\\BIG.odb";
    large.stamp = 0x55;
    large.panel_texts1 = {"PANEL"};
    p.inst_groups = {g, large};
    p.units = {"", "%"};
    p.status_tables = {{{"AUT", 2}}};
    p.inst_labels = {{'L', '0'}};
    m.uaid_capacity = 3;
    kb::BuiltDb db = kb::build(m);
    const Bytes& s1 = db.shm[1];
    const uint32_t n1 = db.header_count[1];
    auto ig = raw::header(s1, n1, "INSGRP");
    ASSERT_TRUE(ig);
    raw::Item groups = raw::item(s1, *ig, 0);
    ASSERT_EQ(groups.count, 2u);
    expect_golden(s1, groups.offset, {{0, {0, 0, 0, 0, 1, 0, 9, 0}}, {256, {0x00, 0x01, 0, 0, 10, 0, 20, 0}},
                                      {256 + 32, txt("INSDIC\\BIG.odb", 16)}});
    // The group record holds the offset of its dictionary header at 128. Table descriptors in that
    // header are 16 bytes long and begin at 64, with offset, record count and record size at 4, 8
    // and 12. Table 5 is therefore described at 64 + 16 * 5 = 144.
    const uint32_t head = raw::u32(s1, groups.offset + 128);
    EXPECT_EQ(raw::u32(s1, head + 44), 10u);  // ten tables
    const uint32_t t0 = raw::u32(s1, head + 64 + 4), t1 = raw::u32(s1, head + 80 + 4), t5 = raw::u32(s1, head + 144 + 4);
    EXPECT_EQ(raw::u32(s1, head + 64 + 8), 1u);
    EXPECT_EQ(raw::u32(s1, head + 64 + 12), 48u);
    expect_golden(s1, t0, {{0, txt("PID", 8)}, {8, {3, 0, 1, 0, 1, 0, 0, 0}}, {19, {1, 2}}});
    // The run at offset 8 is the code low byte first, then data type 28, 0x13, raw type 12 and raw
    // size 2, the four attributes 1 0 0 4, unit kind 2, unit index 5 and the 10 digits. The fields
    // after it have gaps between them and are checked one by one.
    expect_golden(s1, t1, {{0, txt("PV", 8)},
                           {8, {0x44, 0x33, 0x22, 0x11, 28, 0x13, 12, 2, 1, 0, 0, 4, 2, 5, 10}},
                           {26, {1, 3}},
                           {32, {7}},
                           {38, {4}}});
    // Code 292 is 0x0124 and so appears as 24 01. The two values start eight bytes apart, at 8 and
    // 16, though the model gives four bytes for each; the rest of the first slot must be zero.
    expect_golden(s1, t5, {{0, {0x24, 0x01, 0, 0, 8, 0, 20, 20, 1, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0}}});
    // The large group: tables 0 and 1 in the segment, 2-9 in its file, offsets from its start.
    const uint32_t big = raw::u32(s1, groups.offset + 256 + 128);
    // The stamp from the model has to be at offset 52 both here and in the group's own file,
    // checked further down.
    EXPECT_EQ(raw::u32(s1, big + 52), 0x55u);
    const Bytes* file = nullptr;
    for (const auto& [path, bytes] : db.files)
        if (path == "db/INSDIC/BIG.odb") file = &bytes;
    ASSERT_TRUE(file);
    // The descriptor of table 2 is read from the segment, but its offset counts from the start of
    // the file. Using it on the segment would read unrelated bytes.
    const uint32_t panel = raw::u32(s1, big + 64 + 16 * 2 + 4);
    EXPECT_EQ(raw::u32(s1, big + 64 + 16 * 2 + 8), 1u);
    EXPECT_EQ(raw::text(*file, panel, 32), "PANEL");
    EXPECT_EQ(raw::u32(*file, 52), 0x55u);
    // The item files.
    auto unt = raw::header(s1, n1, "SYUNT");
    ASSERT_TRUE(unt);
    EXPECT_EQ(raw::text(s1, raw::item(s1, *unt, 0).offset + 8, 8), "%");
    auto bit = raw::header(s1, n1, "SYBIT");
    ASSERT_TRUE(bit);
    expect_golden(s1, raw::item(s1, *bit, 0).offset, {{0, txt("AUT", 8)}, {8, {2, 0, 0, 0}}});
    auto swt = raw::header(s1, n1, "SYSWT");
    ASSERT_TRUE(swt);
    EXPECT_EQ(raw::text(s1, raw::item(s1, *swt, 0).offset, 32), "L0");
    // The UAID link area: every entry free, chained in order, no bucket used.
    const Bytes& s4 = db.shm[4];
    const uint32_t link = raw::u32(s4, 132);
    // A zero offset would mean that there is no link area, and the check below would then read the
    // control block.
    ASSERT_NE(link, 0u);
    // The 3 at offset 6 is the capacity set in the model. The 216 at offset 8 is where the entries
    // begin, counted from the start of the area, and the next two expectations build on it. 0xFFFF
    // stands for no entry, because 0 is a valid index.
    expect_golden(s4, link, {{0, {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 216, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}},
                             {216, {1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                             {216 + 64, {0xFF, 0xFF, 1, 0}}});
}

// Each case breaks a fresh copy of the sample in one way, so a refusal can have no other cause as
// long as the sample itself builds. The lambdas capture nothing, which lets them convert to the
// plain function pointer in the table.
TEST(BuilderLayout, RejectsBrokenModels) {
    struct Broken {
        const char* what;
        void (*edit)(kb::Model&);
    };
    // Several cases sit right at a limit. A pool of 2 is one below the smallest allowed. A
    // four-byte patch at 254 covers bytes 254 to 257, past the end of a 256-byte station record.
    // With byte3 set to 10, the AI records of elements 1 and up fall before the item's start.
    const Broken kCases[] = {
        {"no current project", [](kb::Model& m) { m.projects[0].current = false; }},
        {"two current projects", [](kb::Model& m) { m.projects.push_back(m.projects[0]); }},
        {"MyStnNo 0", [](kb::Model& m) { m.my_stn_no = 0; }},
        {"a pool of 2 buffers", [](kb::Model& m) { m.buffers = 2; }},
        {"a tag of an unknown element type", [](kb::Model& m) { m.stations[0].tags.items[0].type = "QQ"; }},
        {"two records of one element number",
         [](kb::Model& m) { m.stations[0].tags.items[0].records[1].elem_no = m.stations[0].tags.items[0].records[0].elem_no; }},
        {"a record below the item's first element", [](kb::Model& m) { m.stations[0].tags.items[0].byte3 = 10; }},
        {"29 items", [](kb::Model& m) { m.stations[0].tags.items.resize(29, m.stations[0].tags.items[3]); }},
        {"a patch beyond the record", [](kb::Model& m) { m.stations[0].extra = {kb::patch_u32(254, 1)}; }},
        {"element type 0", [](kb::Model& m) { m.elem_types[0].e2 = 0; }},
        {"an element type number twice", [](kb::Model& m) { m.elem_types[1].e2 = m.elem_types[0].e2; }},
        {"another project without an ID", [](kb::Model& m) {
             // The project has a name but no ID, and without the ID its entry in the project list
             // and its segment file could not be named.
             kb::Project p;
             p.name = "X";
             m.projects.push_back(p);
         }},
        {"a directory entry without identifier", [](kb::Model& m) { m.db_files.push_back(kb::DbFileEntry{}); }},
    };
    for (const Broken& c : kCases) {
        SCOPED_TRACE(c.what);
        kb::Model m = kb::sample_model();
        c.edit(m);
        // Passes for BuildError or a type derived from it. Another exception, or a build that
        // succeeds, fails the case.
        EXPECT_THROW(kb::build(m), kb::BuildError);
    }
}

// The operator-display files, read back at their documented offsets.
TEST(BuilderLayout, DisplayFiles) {
    // Fills every display list with short, distinct bytes and leaves holes on purpose: no plant 3,
    // no color set 1, and function keys in set 1 alone. The checks then show that a hole keeps its
    // place and does not shift what follows.
    kb::Model m = kb::sample_model();
    m.projects[0].plants[1].parent = 1;
    m.projects[0].plants.push_back({"PLANT4", 4, {}});
    m.projects[0].colors[0] = {0x00FF0000, 0x0000FF00};
    m.projects[0].colors[2] = {0x12345678};
    kb::Display& d = m.display;
    d.ope_marks = {Bytes{'M', 'K', '1'}};
    d.opecon_def = Bytes{1, 2, 3};
    d.consoles = {Bytes{'C', '1'}, Bytes{'C', '2'}};
    d.his_def = Bytes{9};
    kb::PanelSet ps;
    ps.name = "PSET1";
    ps.tag = "PL:FIC100";
    ps.attr[0] = 0xA0;
    ps.attr[1] = 0xA1;
    // The third attribute of the model belongs at byte 3 of the record, not 2. Byte 2 is expected
    // to stay 0, giving A0 A1 00 A3.
    ps.attr[2] = 0xA3;
    ps.data = {0xD0, 0xD1};
    d.panel_sets = {ps};
    kb::Window w1, w2;
    w1.graphic = "GR0001";
    w1.param = {0x50, 0x51};
    w2.flags = 4;
    w2.parent = 1;
    w2.trend_group = 2;
    w2.acl_mask = 0x8001;
    d.windows = {w1, w2};
    // Groups of different length show that each one takes its full 384 bytes, room for eight
    // entries of 48. Two groups make the count 16, and "T3", the second entry of the second group,
    // lies at 384 + 48.
    d.trend_groups = {{Bytes{'T', '1'}}, {Bytes{'T', '2'}, Bytes{'T', '3'}}};
    d.trend_displays = {Bytes{0xAB}};
    d.trend_defs = {Bytes{0xCD}, Bytes{0xCE}};
    // Key and assignment go to separate items: for set 1 the key is in item 1 and the assignment
    // in item 4, three items further on.
    d.func_keys[1] = {{Bytes{'K'}, Bytes{'A'}}};
    d.tag_window_capacity = 5;
    kb::BuiltDb db = kb::build(m);

    const Bytes& s1 = db.shm[1];
    const uint32_t n1 = db.header_count[1];
    raw::Item plants = raw::item(s1, *raw::header(s1, n1, "SYPLT"), 0);
    EXPECT_EQ(raw::u16(s1, plants.offset + 18), 0);
    EXPECT_EQ(raw::u16(s1, plants.offset + 32 + 18), 1) << "the parent class";
    ASSERT_EQ(plants.count, 4u) << "record n - 1 holds plant n";
    EXPECT_EQ(raw::slice(s1, plants.offset + 64, 32), Bytes(32, 0)) << "no plant 3";
    EXPECT_EQ(raw::text(s1, plants.offset + 96, 16), "PLANT4");
    auto col = raw::header(s1, n1, "SYCOL");
    ASSERT_TRUE(col);
    EXPECT_EQ(raw::item(s1, *col, 0).count, 2u);
    EXPECT_EQ(raw::u32(s1, raw::item(s1, *col, 0).offset + 4), 0x0000FF00u);
    EXPECT_EQ(raw::item(s1, *col, 1).count, 0u);
    EXPECT_EQ(raw::u32(s1, raw::item(s1, *col, 2).offset), 0x12345678u);
    raw::Item marks = raw::item(s1, *raw::header(s1, n1, "OUMRK"), 0);
    EXPECT_EQ(marks.count, 1u);
    EXPECT_EQ(raw::text(s1, marks.offset, 16), "MK1");

    const Bytes& s2 = db.shm[2];
    const uint32_t n2 = db.header_count[2];
    auto stn = raw::header(s2, n2, "OPSTN");
    ASSERT_TRUE(stn);
    // The definition bytes are copied from the start of the record, so the third one, 3, is found
    // at offset 2.
    EXPECT_EQ(raw::u8(s2, raw::item(s2, *stn, 0).offset + 2), 3);
    EXPECT_EQ(raw::item(s2, *stn, 1).count, 2u);
    EXPECT_EQ(raw::text(s2, raw::item(s2, *stn, 1).offset + 128, 16), "C2");
    EXPECT_EQ(raw::u8(s2, raw::item(s2, *stn, 3).offset), 9);
    raw::Item pnl = raw::item(s2, *raw::header(s2, n2, "ZQPNL"), 0);
    ASSERT_EQ(pnl.count, 1u);
    EXPECT_EQ(raw::slice(s2, pnl.offset, 4), (Bytes{0xA0, 0xA1, 0, 0xA3}));
    EXPECT_EQ(raw::text(s2, pnl.offset + 4, 8), "PSET1");
    EXPECT_EQ(raw::text(s2, pnl.offset + 12, 20), "PL:FIC100");
    EXPECT_EQ(raw::slice(s2, pnl.offset + 32, 3), (Bytes{0xD0, 0xD1, 0}));
    raw::Item gs = raw::item(s2, *raw::header(s2, n2, "OPGS"), 0);
    ASSERT_EQ(gs.count, 2u);
    // The second window, 32 bytes after the first. Its parent is at 2, its trend group at 16 and
    // its access mask at 18, the same offsets that DisplayRecords demands of the library's
    // structure.
    EXPECT_EQ(raw::u8(s2, gs.offset + 32), 4);
    EXPECT_EQ(raw::u16(s2, gs.offset + 32 + 2), 1);
    EXPECT_EQ(raw::u16(s2, gs.offset + 32 + 16), 2);
    EXPECT_EQ(raw::u16(s2, gs.offset + 32 + 18), 0x8001);
    raw::Item tg = raw::item(s2, *raw::header(s2, n2, "OUTG"), 0);
    EXPECT_EQ(tg.count, 16u) << "counted in 48-byte entries";
    EXPECT_EQ(raw::text(s2, tg.offset + 384 + 48, 2), "T3");
    EXPECT_EQ(raw::item(s2, *raw::header(s2, n2, "OUTD"), 0).count, 1u);
    EXPECT_EQ(raw::item(s2, *raw::header(s2, n2, "OPTRD"), 0).count, 2u);
    auto fnc = raw::header(s2, n2, "OUFNC");
    ASSERT_TRUE(fnc);
    EXPECT_EQ(raw::item_number(s2, *fnc), 6u);
    EXPECT_EQ(raw::item(s2, *fnc, 0).count, 0u);
    EXPECT_EQ(raw::item(s2, *fnc, 1).count, 1u);
    EXPECT_EQ(raw::u8(s2, raw::item(s2, *fnc, 1).offset), 'K');
    EXPECT_EQ(raw::u8(s2, raw::item(s2, *fnc, 4).offset), 'A');

    const Bytes& s4 = db.shm[4];
    const uint32_t win = raw::u32(s4, raw::shm4::kWinIdx);
    ASSERT_NE(win, 0u);
    // An empty table of capacity 5: no entry in use, 400 two-byte list heads from offset 8, and
    // the entries after them at 8 + 2 * 400 = 808. The last head and the link of the last 24-byte
    // entry are both 0xFFFF, which ends a chain.
    EXPECT_EQ(raw::u16(s4, win), 5);
    EXPECT_EQ(raw::u16(s4, win + 2), 0);
    EXPECT_EQ(raw::u32(s4, win + 4), 808u);
    EXPECT_EQ(raw::u16(s4, win + 8 + 2 * 399), 0xFFFF);
    EXPECT_EQ(raw::u16(s4, win + 808 + 24 * 4 + 22), 0xFFFF);

    bool graphic = false;
    for (const auto& [path, bytes] : db.files) {
        if (path != "db/graphic/GR0001.grs") continue;
        graphic = true;
        // A header of 512 bytes and one parameter record of 48. The two parameter bytes of the
        // model open that record and the next byte is zero.
        EXPECT_EQ(bytes.size(), 560u);
        EXPECT_EQ(raw::slice(bytes, 512, 3), (Bytes{0x50, 0x51, 0}));
    }
    EXPECT_TRUE(graphic);
}

// The display records as the documents lay them out, on this build (32-bit DLL or 64-bit).
TEST(RecordLayout, DisplayRecords) {
    // Ties the library's structures to the same offsets the raw reader uses above. A new member or
    // another packing would make the library read shared records wrongly while the builder tests
    // still pass.
    struct Case {
        const char* record;
        size_t size, want_size;
        std::vector<std::pair<size_t, size_t>> offsets;  // (actual, documented)
    };
    // Some sizes check each other: the panel record has a 20-byte tag before its data and the
    // panel set does not, so the data moves from 32 to 12 and the size from 272 to 252.
    const Case kCases[] = {
        {"_OdtPlantClass", sizeof(_OdtPlantClass), 32,
         {{offsetof(_OdtPlantClass, PlantNo), 16}, {offsetof(_OdtPlantClass, ParentPlantNo), 18}, {offsetof(_OdtPlantClass, AclMask), 22}}},
        {"_OdtEngUnit", sizeof(_OdtEngUnit), 8, {}},
        {"_OdtOpeMark", sizeof(_OdtOpeMark), 16, {}},
        {"_OdtCRTInf", sizeof(_OdtCRTInf), 128, {}},
        {"_OdtOpeconDef", sizeof(_OdtOpeconDef), 768, {}},
        {"_OdtHisDef", sizeof(_OdtHisDef), 256, {}},
        {"_OdtFuncKey", sizeof(_OdtFuncKey), 84, {{offsetof(_OdtFuncKey, Assign), 32}}},
        {"_OdtSoftKey", sizeof(_OdtSoftKey), 4, {{offsetof(_OdtSoftKey, SetNo), 2}}},
        {"_OdtSoftKeyInf", sizeof(_OdtSoftKeyInf), 320, {}},
        {"_OdtZqPnlRec", sizeof(_OdtZqPnlRec), 272,
         {{offsetof(_OdtZqPnlRec, Attr3), 3}, {offsetof(_OdtZqPnlRec, PanelName), 4}, {offsetof(_OdtZqPnlRec, PanelTag), 12},
          {offsetof(_OdtZqPnlRec, PanelData), 32}}},
        {"_OdtPanelSet", sizeof(_OdtPanelSet), 252, {{offsetof(_OdtPanelSet, PanelName), 4}, {offsetof(_OdtPanelSet, PanelData), 12}}},
        {"_OdtWndStatic", sizeof(_OdtWndStatic), 32,
         {{offsetof(_OdtWndStatic, ParentWndIndex), 2}, {offsetof(_OdtWndStatic, TrendIndex), 16}, {offsetof(_OdtWndStatic, WndAclMask), 18}}},
        {"_OdtWndFull", sizeof(_OdtWndFull), 72, {}},
        {"_OdtWndSInf", sizeof(_OdtWndSInf), 40, {{offsetof(_OdtWndSInf, WndIndex), 32}, {offsetof(_OdtWndSInf, ErrCode), 36}}},
        {"_OdtWndFullInf", sizeof(_OdtWndFullInf), 116,
         {{offsetof(_OdtWndFullInf, WndStatic), 76}, {offsetof(_OdtWndFullInf, WndIndex), 108}, {offsetof(_OdtWndFullInf, ErrCode), 112}}},
        {"_OdtWndParam", sizeof(_OdtWndParam), 48, {}},
        {"_OdtTrAssign", sizeof(_OdtTrAssign), 384, {}},
        {"_OdtTrDspAssign", sizeof(_OdtTrDspAssign), 592, {}},
        {"_OdtTrDef", sizeof(_OdtTrDef), 32, {}},
        {"_OdtTagWndIndex", sizeof(_OdtTagWndIndex), 24,
         {{offsetof(_OdtTagWndIndex, WndIndex1), 16}, {offsetof(_OdtTagWndIndex, WndIndex2), 18}, {offsetof(_OdtTagWndIndex, NextIndex), 22}}},
        {"_OdtTagWndTable", sizeof(_OdtTagWndTable), 808,
         {{offsetof(_OdtTagWndTable, Used), 2}, {offsetof(_OdtTagWndTable, EntryOff), 4}, {offsetof(_OdtTagWndTable, Head), 8}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(c.size, c.want_size);
        for (const auto& [actual, documented] : c.offsets) EXPECT_EQ(actual, documented);
    }
}

}  // namespace

// The security records, as documented: sizes and field offsets on both builds.
#include "security.h"

namespace {

// Sizes alone would miss two members that trade places, so the offsets are listed too. Offset 20
// for MasterPswd is the one where GoldenControlBlocks finds the value 1.
TEST(BuilderLayout, SecurityRecords) {
    struct Field {
        const char* name;
        size_t got, want;
    };
    const Field kFields[] = {
        {"sizeof _OdtUserInf", sizeof(_OdtUserInf), 64},
        {"_OdtUserInf.AcsType", offsetof(_OdtUserInf, AcsType), 52},
        {"_OdtUserInf.AcsLevel", offsetof(_OdtUserInf, AcsLevel), 53},
        {"_OdtUserInf.UserNo", offsetof(_OdtUserInf, UserNo), 56},
        {"_OdtUserInf.GroupNo", offsetof(_OdtUserInf, GroupNo), 58},
        {"_OdtUserInf.UserStat", offsetof(_OdtUserInf, UserStat), 60},
        {"sizeof _OdtConsInf", sizeof(_OdtConsInf), 52},
        {"_OdtConsInf.UserNo", offsetof(_OdtConsInf, UserNo), 16},
        {"_OdtConsInf.LoginTime", offsetof(_OdtConsInf, LoginTime), 20},
        {"_OdtConsInf.KeyPos", offsetof(_OdtConsInf, KeyPos), 32},
        {"_OdtConsInf.DefUser", offsetof(_OdtConsInf, DefUser), 36},
        {"sizeof _OdtSecACL", sizeof(_OdtSecACL), 3072},
        {"_OdtSecACL.AllowList", offsetof(_OdtSecACL, AllowList), 0},
        {"_OdtSecACL.DenyList", offsetof(_OdtSecACL, DenyList), 1280},
        {"_OdtSecACL.WndList", offsetof(_OdtSecACL, WndList), 2560},
        {"_OdtSecACL.GroupName", offsetof(_OdtSecACL, GroupName), 3024},
        {"sizeof _OdtPasswdInf", sizeof(_OdtPasswdInf), 20},
        {"_OdtPasswdInf.PasswdTime", offsetof(_OdtPasswdInf, PasswdTime), 16},
        {"_OdtShm3PtrBlk.MasterPswd (PswdRemote)", offsetof(_OdtShm3PtrBlk, MasterPswd), 20},
    };
    for (const Field& f : kFields) EXPECT_EQ(f.got, f.want) << f.name;
}

}  // namespace

namespace {

// Builds the model and works out the pool size from the control block, since the block has no
// total here: a free count of 14 gives 16 buffers. Also checks that a pool of that size fits in
// the segment. That check is an EXPECT because ASSERT macros cannot be used in a function that
// returns a value.
uint32_t pool_of(const kb::Model& m) {
    kb::BuiltDb db = kb::build(m);
    const Bytes& s4 = db.shm[4];
    // Every buffer but the used one and the free list's uncounted last one.
    const uint32_t buffers = raw::u32(s4, raw::shm4::kFreeNum) + 2;
    EXPECT_LE(raw::u32(s4, raw::shm4::kData) + 4096u * buffers, s4.size());
    return buffers;
}

}  // namespace

// Without a size of its own the pool holds every block the plant's tag files can give, and the
// two buffers the pool keeps, up to the cap.
TEST(BuilderLayout, PoolSizedToThePlant) {
    kb::Model m = kb::sample_model();
    EXPECT_EQ(pool_of(m), 16u) << "a size of its own";
    // From here on the buffer count of 16 in the model no longer decides; the size comes from the
    // tag files, the cap and the spill size.
    m.pool_to_plant = true;
    // FCS0101: AI (elements 1-36: 2 blocks), Y (5 records with its empty tail: 1), WB (2 pages:
    // 2), DO (1); FCS0102: AI (1), KN (1).
    EXPECT_EQ(pool_of(m), 2u + 2 + 1 + 2 + 1 + 1 + 1);
    // FCS0102's AI grown to 300 elements: 10 blocks.
    for (uint16_t e = 3; e <= 300; ++e) {
        kb::TagRecord t;
        t.name = "G" + std::to_string(e);
        t.elem_no = e;
        m.stations[1].tags.items[0].records.push_back(t);
    }
    EXPECT_EQ(pool_of(m), 2u + 2 + 1 + 2 + 1 + 10 + 1);
    // A plant that does not fit: the spill size, never more than the cap.
    m.pool_cap = 12;
    m.pool_spill = 5;
    EXPECT_EQ(pool_of(m), 5u);
    m.pool_spill = 1024;
    EXPECT_EQ(pool_of(m), 12u);
    m.pool_cap = 20;
    EXPECT_EQ(pool_of(m), 2u + 2 + 1 + 2 + 1 + 10 + 1) << "a plant that fits gets every block";
    m.pool_cap = 0;
    EXPECT_EQ(pool_of(m), 3u) << "never fewer than the pool needs";
}
