// Tag lists: pages across their boundaries and continued from the element number returned, a
// type the station lacks, the tag file replaced by a reload between pages, the item list copy
// of OdTagList2 (read once, read again for a new stamp, a paged type), OdiGetTagImp's stamp,
// a damaged record size, and one tag's summary.
#include <filesystem>
#include <fstream>

#include "items_db.h"
#include "tag_list.h"
#include "tag_list_db.h"

namespace {

using st::last_error;
using st::mark_error;
using tl::kListStn;
using tl::list_tag;
using tl::type_of;

// Names fill a fixed 16-byte field and may use all of it with no ending zero, so the length is
// capped at 16.
std::string name16(const char* p) { return std::string(p, strnlen(p, 16)); }

class TagListTest : public st::SearchTest {
protected:
    // Every entry OdTagList3/4 gives from `start` with pages of `per_page` entries.
    std::vector<_OdtTagList2> list_all(int (*fn)(_Kelt*, _OdtStnArea*, _OdtElemInf*, _OdtTagList2*, int*, int), _OdtElemInf type,
                                       int per_page, int start = 0) {
        std::vector<_OdtTagList2> all;
        _OdtStnArea sa{kListStn, 0, 0};
        int sno = start;
        // The number each call writes back drives the loop: it starts the next page, and a
        // negative one ends the list. The limit of 1000 calls ends the test if a number never
        // turns negative.
        for (int guard = 0; sno >= 0 && guard < 1000; ++guard) {
            std::vector<_OdtTagList2> page(static_cast<size_t>(per_page));
            const int before = sno;
            // Room is passed in bytes, not entries; one entry takes 56, so three per page gives
            // 168.
            EXPECT_EQ(fn(od, &sa, &type, page.data(), &sno, per_page * 56), 0) << last_error().Text;
            // The last page may be only partly filled, so an entry with an empty name counts as
            // unused and is dropped.
            for (const auto& e : page) {
                if (e.TagName[0]) all.push_back(e);
            }
            // A number that stayed or fell back would list the same tags again, so each page that
            // has a successor must move it forward.
            if (sno >= 0) {
                EXPECT_GT(sno, before);
            }
        }
        return all;
    }
};

TEST_F(TagListTest, PagesContinueFromTheNumberReturned) {
    open(tl::list_model());
    const _OdtElemInf ai = type_of("AI", 20);
    for (int per_page : {1, 2, 3, 16, 64}) {
        SCOPED_TRACE(per_page);
        std::vector<_OdtTagList2> all = list_all(OdTagList3, ai, per_page);
        // 40 tags less the gap at 5 and the "%" name at 7.
        ASSERT_EQ(all.size(), 38u);
        int k = 0;
        for (int i = 1; i <= 40; ++i) {
            if (i == 5 || i == 7) continue;
            EXPECT_EQ(name16(all[k].TagName), list_tag(i));
            char want[17];
            std::snprintf(want, sizeof want, ".AI%04dS0103", i);
            EXPECT_EQ(name16(all[k].ElemName), want);
            ++k;
        }
    }
    // Two entries: the third tag's number comes back, and the next call starts exactly there.
    _OdtStnArea sa{kListStn, 0, 0};
    _OdtElemInf t = ai;
    _OdtTagList2 two[2];
    int sno = 0;
    ASSERT_EQ(OdTagList4(od, &sa, &t, two, &sno, sizeof two), 0);
    EXPECT_EQ(name16(two[1].TagName), list_tag(2));
    EXPECT_EQ(sno, 3);
    ASSERT_EQ(OdTagList4(od, &sa, &t, two, &sno, sizeof two), 0);
    EXPECT_EQ(name16(two[0].TagName), list_tag(3));
    EXPECT_EQ(name16(two[1].TagName), list_tag(4));
    EXPECT_EQ(sno, 6);  // 5 is a gap
    // From a number inside the gap, and past the last tag.
    EXPECT_EQ(name16(list_all(OdTagList4, ai, 1, 5)[0].TagName), list_tag(6));
    sno = 41;
    EXPECT_EQ(OdTagList4(od, &sa, &t, two, &sno, sizeof two), -1);
    // The station's tags of a direct item with a wide gap (FCS0101: 1, 2, 3, then 36).
    _OdtStnArea s1{0x0101, 0, 0};
    sno = 4;
    ASSERT_EQ(OdTagList3(od, &s1, &t, two, &sno, sizeof two), 0);
    EXPECT_EQ(name16(two[0].TagName), "LIC300");
    EXPECT_EQ(sno, -1);
}

TEST_F(TagListTest, RefusalsAndATypeTheStationLacks) {
    open(tl::list_model());
    _OdtStnArea sa{kListStn, 0, 0};
    _OdtTagList2 out[4];
    struct Case {
        const char* what;
        _OdtElemInf type;
        int sno;
        int size;
        uint32_t code;
        const char* text;
    };
    // Each row spoils one argument and keeps the others valid. 55 bytes is one short of a single
    // entry, 112 is room for two, and 65536 is the first number that no longer fits in 16 bits.
    const Case cases[] = {
        {"no room", type_of("AI", 20), 0, 55, OD_ERR_BUFFER, "<KELT> user buffer too small"},
        {"negative number", type_of("AI", 20), -1, 112, OD_ERR_PARAM, "<KELT> bad sno"},
        {"number too large", type_of("AI", 20), 65536, 112, OD_ERR_PARAM, "<KELT> bad sno"},
        {"panel type", type_of("GR", 3, 0, 0), 0, 112, OD_ERR_PARAM, "<KELT> ElemType == PNL"},
        {"type not in the file", type_of("DO", 21), 0, 112, OD_ERR_ELEMENT, "<KELT> Bad Elem ID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto fn : {OdTagList3, OdTagList4}) {
            // The type and number are passed by pointer, so both functions get fresh copies and
            // neither sees what the other may have written.
            _OdtElemInf t = c.type;
            int sno = c.sno;
            mark_error();
            EXPECT_EQ(fn(od, &sa, &t, out, &sno, c.size), -1);
            EXPECT_EQ(last_error().Code, c.code);
            EXPECT_STREQ(last_error().Text, c.text);
        }
    }
}

TEST_F(TagListTest, AReloadBetweenPagesListsTheNewFile) {
    open(tl::list_model());
    _OdtStnArea sa{kListStn, 0, 0};
    _OdtElemInf t = type_of("AI", 20);
    _OdtTagList2 page[4];
    int sno = 0;
    ASSERT_EQ(OdTagList3(od, &sa, &t, page, &sno, sizeof page), 0);
    // Four entries are elements 1 to 4; 5 is a gap, so the next page starts at 6.
    EXPECT_EQ(sno, 6);
    _OdtVapZolvTagImp imp{kListStn, {}, 0};
    ASSERT_EQ(OdiGetTagImp(&imp), 0);
    const uint32_t before = imp.TFStamp;
    EXPECT_NE(before, 0u);
    EXPECT_EQ(od_item_list_cache().stored, 3);
    // The station's tags renamed: the tag file on disk and its stamp change.
    db().reload(tl::list_model(40, true, "N"));
    // The library takes up the reload some time later, so the stamp is polled until it differs.
    // Listing before that could still return the old names.
    ASSERT_TRUE(ft::eventually([&] {
        _OdtVapZolvTagImp now{kListStn, {}, 0};
        return OdiGetTagImp(&now) == 0 && now.TFStamp != before;
    }));
    // sno still holds 6 from the page read before the reload. The new file gives elements 6, 8, 9
    // and 10, with 7 left out for its "%" name, so 11 comes back.
    ASSERT_EQ(OdTagList3(od, &sa, &t, page, &sno, sizeof page), 0);
    EXPECT_EQ(name16(page[0].TagName), "N" + list_tag(6));
    EXPECT_EQ(sno, 11);
    ASSERT_EQ(OdiGetTagImp(&imp), 0);
    EXPECT_NE(imp.TFStamp, before);
    // A station without a tag file, and one whose file has no "LP" elements.
    _OdtVapZolvTagImp none{0x0140, {}, 0x5A5A5A5A};
    EXPECT_EQ(OdiGetTagImp(&none), -1);
    none.StnNo = 0x0102;
    EXPECT_EQ(OdiGetTagImp(&none), -1);
    // The fill pattern shows that neither failed call wrote to the stamp.
    EXPECT_EQ(none.TFStamp, 0x5A5A5A5Au);
}

// The descriptor's record size (bytes 12-15) rewritten in the file on disk.
void set_record_size(const std::filesystem::path& file, const char* type, uint32_t size) {
    // Opening for both reading and writing keeps the file's contents; output mode alone would
    // empty it.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f);
    _OdtFileHeader h;
    f.read(reinterpret_cast<char*>(&h), sizeof h);
    for (auto& d : h.Item)
        if (d.Ident[0] == type[0] && d.Ident[1] == type[1]) std::memcpy(d._r12, &size, 4);
    // Reading the header moved the file position past it. The seek brings it back to the start,
    // and a seek is also required when a stream changes from reading to writing.
    f.seekp(0);
    f.write(reinterpret_cast<const char*>(&h), sizeof h);
}

TEST_F(TagListTest, ARecordSizeBeyondTheRoomNeverReadsPastIt) {
    open(tl::list_model());
    _OdtStnArea sa{kListStn, 0, 0};
    _OdtElemInf t = type_of("AI", 20);
    // 129 is just one byte above the true size of 128, the next sizes leave room for ever fewer
    // records, and the last two are the extremes of the 32-bit field.
    for (uint32_t size : {129u, 256u, 4096u, 1u << 20, 0xFFFFFFFFu, 0u}) {
        SCOPED_TRACE(size);
        set_record_size(db().tag_file("FCS0103"), "AI", size);
        std::unique_ptr<_OdtTagRec[]> recs;
        const int32_t n = OdiListReadItem(OdiBSearchStn(&sa), &t, &recs);
        if (n > 0) {
            // Room for 40 + 1 records: never more read than fits.
            EXPECT_LE(static_cast<uint64_t>(n) * size, 41u * 128u);
        } else {
            EXPECT_EQ(last_error().Code, OD_ERR_ELEMENT);
        }
        _OdtTagList2 page[64];
        int sno = 0;
        const int rc = OdTagList3(od, &sa, &t, page, &sno, sizeof page);
        // Success or refusal are both accepted, as the result depends on the damaged size; the
        // point is that the call returns normally.
        EXPECT_TRUE(rc == 0 || rc == -1);
    }
    // A record size of 128 again reads every record.
    set_record_size(db().tag_file("FCS0103"), "AI", 128);
    std::unique_ptr<_OdtTagRec[]> recs;
    // Getting all 40 back shows that no earlier damaged size was kept.
    EXPECT_EQ(OdiListReadItem(OdiBSearchStn(&sa), &t, &recs), 40);
}

TEST_F(TagListTest, ListCopyReadOnceAndPagedTypes) {
    open(tl::list_model());
    _OdtStnArea sa{kListStn, 0, 0};
    _OdtElemInf t = type_of("AI", 20);
    _OdtTagList2 page[16];
    // Loads are compared with this starting count, since the counter may already have moved.
    const uint32_t loads = od_item_list_loads();
    ASSERT_EQ(OdTagList2(od, &sa, &t, page, 0, sizeof page), 0);
    EXPECT_EQ(name16(page[0].TagName), list_tag(1));
    EXPECT_EQ(name16(page[0].ElemName), ".AI0001S0103");
    EXPECT_EQ(page[4].TagName[0], '\0');  // the gap's empty record, listed as it is
    // Unlike OdTagList3, this list keeps the "%" name, so positions match the file: index 6 is
    // element 7.
    EXPECT_EQ(name16(page[6].TagName), "%AI0007");
    // The start is a zero-based position in the list, not an element number, so 16 gives element
    // 17.
    ASSERT_EQ(OdTagList2(od, &sa, &t, page, 16, sizeof page), 0);
    EXPECT_EQ(name16(page[0].TagName), list_tag(17));
    EXPECT_EQ(od_item_list_loads(), loads + 1);
    // Past the end: zero entries.
    std::memset(page, 0xAB, sizeof page);
    ASSERT_EQ(OdTagList2(od, &sa, &t, page, 32, sizeof page), 0);
    EXPECT_EQ(name16(page[7].TagName), list_tag(40));
    for (int k = 8; k < 16; ++k)
        for (size_t b = 0; b < sizeof page[k]; ++b) ASSERT_EQ(reinterpret_cast<uint8_t*>(&page[k])[b], 0) << k;
    // Positions below zero come back as empty entries: -5 to -1 fill page[0] to page[4], and the
    // first tag lands in page[5].
    ASSERT_EQ(OdTagList2(od, &sa, &t, page, -5, sizeof page), 0);
    EXPECT_EQ(page[0].TagName[0], '\0');
    EXPECT_EQ(name16(page[5].TagName), list_tag(1));
    EXPECT_EQ(od_item_list_loads(), loads + 1);

    // The paged type of FCS0101 (2 pages): 32 entries named from the template.
    _OdtStnArea s1{0x0101, 0, 0};
    _OdtElemInf wb = type_of("WB", 5, 1);
    _OdtTagList2 pages[40];
    ASSERT_EQ(OdTagList2(od, &s1, &wb, pages, 0, sizeof pages), 0);
    EXPECT_EQ(od_item_list_cache().count, 32);
    // Two pages of 16 entries make 32, so index 16 is the first entry of page 2, which the name
    // shows as 0002 followed by 01.
    EXPECT_EQ(name16(pages[16].TagName), "%WB000201S0101");
    EXPECT_EQ(name16(pages[16].ElemName), ".WB000201S0101");
    EXPECT_EQ(name16(pages[0].TagName), "%WB000101S0101");
    EXPECT_EQ(pages[32].TagName[0], '\0');
    // A reload with the tag file replaced: read again.
    const uint32_t before = od_item_list_loads();
    ASSERT_EQ(OdTagList2(od, &sa, &t, page, 0, sizeof page), 0);
    db().reload(tl::list_model(40, true, "N"));
    ASSERT_TRUE(ft::eventually([&] {
        return OdTagList2(od, &sa, &t, page, 0, sizeof page) == 0 && name16(page[0].TagName) == "N" + list_tag(1);
    }));
    // At least two loads are needed. The call before the reload may account for one, because the
    // "WB" list was read in between, so a second has to come from the replaced file.
    EXPECT_GT(od_item_list_loads(), before + 1);
}

TEST_F(TagListTest, ElementNamesStayInsideTheirField) {
    open(tl::list_model());
    struct Case {
        _OdtStnArea stn;
        _OdtElemInf type;
        int mode;
        uint16_t elem;
        uint8_t e2;
        const char* want;
    };
    const Case cases[] = {
        {{0x0103, 0, 0}, type_of("AI", 20), 0, 12, 20, ".AI0012S0103"},
        {{0x0103, 2, 0}, type_of("AI", 20), 0, 12, 20, ".AI0012S010302"},
        {{0x0103, 2, 0}, type_of("AI", 20), 250, 65535, 20, ".AI65785S010302"},
        {{0x0103, 0, 0}, type_of("AI", 20), -1, 17, 20, ".AI0202S0103"},
        {{0x0103, 0, 0}, type_of("Y ", 1), 0, 0x0102, 1, ".Y012103S0103"},
        {{0x0103, 0, 0}, type_of("KN", 11), 0, 205, 11, ".KN00205S0103"},
        {{0xFFFF, 255, 0}, type_of("KN", 11), 0, 65535, 11, ".KN65535S2552552"},  // cut at 16
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        _OdtTagRec r{};
        r.E2 = c.e2;
        r.ElemNo = c.elem;
        char dst[18];
        std::memset(dst, 'x', sizeof dst);
        OdiListEntryName(&c.stn, &c.type, c.mode, &r, dst);
        EXPECT_EQ(std::string(dst, strnlen(dst, 16)), c.want);
        EXPECT_EQ(dst[16], 'x');
        EXPECT_EQ(dst[17], 'x');
    }
}

class TagSummaryTest : public it::ItemsTest {};

TEST_F(TagSummaryTest, SummaryOfATag) {
    kb::Model m = it::plant();
    it::TagFields f = it::with_inst(it::kIndicator);
    f.b73 = 0x05;
    // The tag goes into the model before it is opened, because opening is what publishes it.
    m.stations[0].tags.items[0].records.push_back(it::tag("FIC105", 7, f));
    open_plant(m);
    struct Case {
        const char* name;
        uint8_t b57, b58;
    };
    // b57 and b58 hold the values expected in Rec73 and Rec75. FIC105 was given 0x05 in b73 and
    // still expects 0 in Rec73, so that field must not show up there.
    const Case cases[] = {{"TIC200", 5, 0x75}, {"FIC105", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto fn : {OdTagList, OdTagList1}) {
            _OdtTagPlant n = it::tp(c.name);
            _OdtTagList out;
            ASSERT_EQ(fn(od, &n, &out), 0) << last_error().Text;
            EXPECT_EQ(name16(out.TagName), c.name);
            EXPECT_EQ(out.Rec73, c.b57);
            EXPECT_EQ(out.Rec75, c.b58);
            EXPECT_EQ(out.StnNo, 0x0101);
            EXPECT_EQ(out.SecGroup, 7);
        }
    }
    // Another project's station: OdTagList1 qualifies the name with its mark.
    _OdtTagPlant n = it::tp("TAGB@PB");
    _OdtTagList out;
    ASSERT_EQ(OdTagList1(od, &n, &out), 0);
    // The mark is spelled as the station has it, "Pb", not as the caller typed it; OdTagList below
    // keeps the caller's "PB".
    EXPECT_EQ(name16(out.TagName), "TAGB@Pb");
    ASSERT_EQ(OdTagList(od, &n, &out), 0);
    EXPECT_EQ(name16(out.TagName), "TAGB@PB");
    n = it::tp("NOSUCH");
    EXPECT_EQ(OdTagList(od, &n, &out), -1);
    EXPECT_EQ(last_error().Code, OD_ERR_ELEMENT);
}

TEST_F(TagSummaryTest, OtherProjectsNamesInPagedLists) {
    open_plant();
    _OdtStnArea sa{0x0201, 0, 0};
    _OdtElemInf t = type_of("AI", 20);
    _OdtTagList2 page[4];
    int sno = 0;
    ASSERT_EQ(OdTagList3(od, &sa, &t, page, &sno, sizeof page), 0);
    EXPECT_EQ(name16(page[0].TagName), "FIC100@Pb");
    EXPECT_EQ(name16(page[1].TagName), "TAGB@Pb");
    // The previous call overwrote the number, so it is reset to list from the first tag again.
    sno = 0;
    ASSERT_EQ(OdTagList4(od, &sa, &t, page, &sno, sizeof page), 0);
    // OdTagList4 gives the bare name for the same station, while OdTagList3 and OdTagList2 add the
    // project mark.
    EXPECT_EQ(name16(page[0].TagName), "FIC100");
    ASSERT_EQ(OdTagList2(od, &sa, &t, page, 0, sizeof page), 0);
    EXPECT_EQ(name16(page[1].TagName), "TAGB@Pb");
}

// Another project's names in a list are "name@mark" when that fits the 16-character field: a
// qualified name of exactly 16 characters is kept whole, one of 17 is replaced by the element
// name (its first character made "%"), never cut or written past the field. The unknown station
// and the tag file that cannot be read fail the list and leave the caller's page as it was.
TEST_F(TagSummaryTest, QualifiedNamesOfFullWidthAndListsThatCannotBeMade) {
    kb::Model m = it::plant();
    kb::Station& b = m.stations.back();
    ASSERT_EQ(b.name, "FCS0201");
    b.tags.items[0].records.push_back(it::tag("ABCDEFGHIJKLM", 3, it::with_inst(it::kPid)));   // + "@Pb": 16
    b.tags.items[0].records.push_back(it::tag("ABCDEFGHIJKLMN", 4, it::with_inst(it::kPid)));  // + "@Pb": 17
    open_plant(m);
    _OdtStnArea sa{0x0201, 0, 0};
    _OdtElemInf t = type_of("AI", 20);
    _OdtTagList2 page[5];
    ASSERT_EQ(OdTagList2(od, &sa, &t, page, 0, sizeof page), 0) << last_error().Text;
    EXPECT_EQ(std::string(page[2].TagName, 16), "ABCDEFGHIJKLM@Pb");
    const std::string elem(page[3].ElemName, strnlen(page[3].ElemName, 16));
    ASSERT_FALSE(elem.empty());
    EXPECT_EQ(name16(page[3].TagName), "%" + elem.substr(1));
    int sno = 0;
    ASSERT_EQ(OdTagList3(od, &sa, &t, page, &sno, sizeof page), 0);
    EXPECT_EQ(std::string(page[2].TagName, 16), "ABCDEFGHIJKLM@Pb");
    EXPECT_EQ(name16(page[3].TagName), "") << "OdTagList3 leaves out a name that cannot be qualified";

    struct Case {
        const char* what;
        _OdtStnArea stn;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"no such station", {0x0909, 0, 0}, [] {}},
        {"the tag file cannot be read", {0x0101, 0, 0},
         [&] { std::filesystem::remove(db().tag_file("FCS0101")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        g_ShmMng->ResetOtherSys();
        _OdtStnArea stn = c.stn;
        std::memset(page, 0x5A, sizeof page);
        EXPECT_EQ(OdTagList2(od, &stn, &t, page, 0, sizeof page), -1);
        EXPECT_EQ(page[0].TagName[0], 0x5A) << "a failed list leaves the page";
    }
}

}  // namespace

namespace {

// Rewrites, in the tag file on disk, the first character of the name of every record of item
// `type` whose name is not empty (to `first`), or empties record `empty_index`.
void rewrite_names(const std::filesystem::path& file, const char* type, char first, int empty_index = -1) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f);
    _OdtFileHeader h;
    f.read(reinterpret_cast<char*>(&h), sizeof h);
    for (const auto& d : h.Item) {
        if (d.Ident[0] != type[0] || d.Ident[1] != type[1]) continue;
        for (uint32_t i = 0; i < d.Count; ++i) {
            _OdtTagRec r;
            f.seekg(d.Offset + 128ull * i);
            f.read(reinterpret_cast<char*>(&r), sizeof r);
            if (static_cast<int>(i) == empty_index) {
                std::memset(r.TagName, 0, sizeof r.TagName);
            } else if (r.TagName[0] && r.TagName[0] != '%' && r.TagName[0] != '.' && first) {
                r.TagName[0] = first;
            }
            f.seekp(d.Offset + 128ull * i);
            f.write(reinterpret_cast<const char*>(&r), sizeof r);
        }
    }
}

}  // namespace

// A page reads the records it lists from the file; what finds its start is kept between calls.
// A file rewritten in place under the same stamp (no reload) still lists what the file holds.
TEST_F(TagListTest, PagesListWhatTheFileHoldsNow) {
    open(tl::list_model());
    _OdtStnArea sa{kListStn, 0, 0};
    _OdtElemInf t = type_of("AI", 20);
    _OdtTagList2 two[2];
    int sno = 0;
    ASSERT_EQ(OdTagList3(od, &sa, &t, two, &sno, sizeof two), 0);
    EXPECT_EQ(name16(two[0].TagName), list_tag(1));
    EXPECT_EQ(sno, 3);
    rewrite_names(db().tag_file("FCS0103"), "AI", 'Q');
    sno = 0;
    ASSERT_EQ(OdTagList3(od, &sa, &t, two, &sno, sizeof two), 0) << last_error().Text;
    EXPECT_EQ(name16(two[0].TagName), "Q" + list_tag(1).substr(1));
    EXPECT_EQ(name16(two[1].TagName), "Q" + list_tag(2).substr(1));
    EXPECT_EQ(sno, 3);
    // The third record emptied: the page from 2 passes over it.
    rewrite_names(db().tag_file("FCS0103"), "AI", 0, 2);
    sno = 2;
    ASSERT_EQ(OdTagList4(od, &sa, &t, two, &sno, sizeof two), 0) << last_error().Text;
    EXPECT_EQ(name16(two[0].TagName), "Q" + list_tag(2).substr(1));
    EXPECT_EQ(name16(two[1].TagName), "Q" + list_tag(4).substr(1));
    EXPECT_EQ(sno, 6);
}
