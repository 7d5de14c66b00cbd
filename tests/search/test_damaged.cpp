// Damaged input: tag files that are missing, short or whose header copy lies; hash slots and
// back references that point nowhere; lists that loop or leave their segment. Each gives an
// error and never a crash, a hang or a write outside the segment.
#include <chrono>
#include <filesystem>
#include <future>

#include "search_db.h"

namespace {

using st::Found;
using st::last_error;
using st::mark_error;
using st::SearchTest;

class DamagedTest : public SearchTest {
protected:
    _OdtTFMngList* entry(int i) { return reinterpret_cast<_OdtTFMngList*>(seg(4) + blk4()->TFMngOff) + i; }
    _OdtFileHeader* header_copy(int i) { return reinterpret_cast<_OdtFileHeader*>(seg(4) + entry(i)->TFHeaderPtr); }
    // Item `n` of FCS0101's header copy: 0 AI (direct), 1 Y (sorted), 2 WB (paged), 3 DO (direct).
    _OdtItemDesc& fcs0101_item(int n) { return header_copy(0)->Item[n]; }
    void expect_fails(const char* name, uint32_t code, const char* text) {
        SCOPED_TRACE(name);
        Found f = st::search(name);
        EXPECT_FALSE(f.found) << f.name();
        EXPECT_TRUE(f.sem_released);
        EXPECT_EQ(f.code, code);
        EXPECT_EQ(f.text, text);
    }
};

TEST_F(DamagedTest, MissingTagFile) {
    kb::Model m = kb::sample_model();
    m.stations[1].tags.write_file = false;  // FCS0102: listed, but not on disk
    open(m);
    for (const char* name : {"%AI0001S0102", "PIC500"}) {
        SCOPED_TRACE(name);
        const uint16_t next = Od_ErrHist.Next;
        Found f = st::search(name);
        EXPECT_FALSE(f.found);
        // A plain name goes on to its next slot after the failed load, whose error stands last;
        // the failed read is in the error history either way.
        if (name[0] == '%') {
            EXPECT_EQ(f.code, 2u);
            EXPECT_EQ(f.text, "<KELT> _open");
        }
        EXPECT_EQ(Od_ErrHist.Next, (next + 1) % OD_ERRHIST);
        EXPECT_EQ(Od_ErrHist.Ent[next % OD_ERRHIST].Code, 2u);
        EXPECT_EQ(std::string(Od_ErrHist.Ent[next % OD_ERRHIST].Text, 12), "<KELT> _open");
    }
    EXPECT_TRUE(st::search("FIC100").found) << "other stations are not affected";
}

// A tag file that is not a file: refused at the open, which never waits for a writer (the
// general semaphore is held meanwhile, and every process of the station would wait with it).
TEST_F(DamagedTest, TagFileThatIsNotARegularFile) {
    struct Case {
        const char* what;
        bool (*make)(const std::filesystem::path&);
    };
    const Case cases[] = {
        {"a directory", [](const std::filesystem::path& p) { return std::filesystem::create_directory(p); }},
        {"a FIFO", kt::make_fifo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeltClose(od);
        open();
        const std::filesystem::path file = db().tag_file("FCS0101");
        std::filesystem::remove(file);
        if (!c.make(file)) continue;  // no FIFOs on this system
        auto searching = std::async(std::launch::async, [] { return st::search("%AI0001S0101"); });
        if (searching.wait_for(std::chrono::milliseconds(kt::scaled_ms(5000))) != std::future_status::ready) {
            ADD_FAILURE() << "the open waits for a writer";
            kt::release_fifo_reader(file);
        }
        const Found f = searching.get();
        EXPECT_FALSE(f.found);
        EXPECT_TRUE(f.sem_released);
        EXPECT_EQ(f.code, static_cast<uint32_t>(EACCES));
        EXPECT_EQ(f.text, "<KELT> _open");
    }
}

TEST_F(DamagedTest, TruncatedTagFile) {
    open();
    std::filesystem::resize_file(db().tag_file("FCS0101"), 512 + 10 * 128);
    expect_fails("%AI0001S0101", EIO, "<KELT> _read");   // the first block is cut short
    expect_fails("%Y012103S0101", EIO, "<KELT> _read");  // a sorted item is read whole
    expect_fails("%WB000103S0101", EIO, "<KELT> _read");
    std::filesystem::resize_file(db().tag_file("FCS0101"), 100);
    expect_fails("%AI0036S0101", EIO, "<KELT> _read");
}

TEST_F(DamagedTest, HeaderCopyThatLies) {
    open();
    struct Case {
        const char* what;
        int item;
        uint32_t offset;  // 0: unchanged
        uint32_t count;   // 0: unchanged
        const char* name;
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"a sorted item of two thousand million records", 1, 0, 0x7FFFFFF0u, "%Y012103S0101", EIO, "<KELT> _read"},
        {"a direct item longer than its file", 0, 0, 2000, "%AI1500S0101", EIO, "<KELT> _read"},
        {"a negative count", 0, 0, 0x80000000u, "%AI0001S0101", OD_ERR_ELEMENT, "<KELT> ElemNo > Number"},
        {"an empty paged item", 2, 0, 0xFFFFFFFFu, "%WB000103S0101", OD_ERR_ELEMENT, "<KELT> ElemNo > Number"},
        {"records inside the header", 3, 100, 0, "%DO0001S0101", OD_ERR_NODATA, "<KELT> ll < sizeof(OdtFileHeader)"},
        {"records far beyond the file", 3, 0xFFFFF000u, 0, "%DO0002S0101", EINVAL, "<KELT> _lseek"},
        {"records just beyond the file", 3, 0x10000000u, 0, "%DO0001S0101", EIO, "<KELT> _read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _OdtItemDesc& d = fcs0101_item(c.item);
        const _OdtItemDesc saved = d;
        if (c.offset) d.Offset = c.offset;
        if (c.count) d.Count = c.count;
        expect_fails(c.name, c.code, c.text);
        d = saved;
    }
    EXPECT_TRUE(st::search("XV400").found);
    entry(0)->TFHeaderPtr = 0xFFFFFF00u;
    expect_fails("%AI0002S0101", OD_ERR_NODATA, "<KELT> bad TFHeaderPtr");
}

// An element query has no name to compare: the record it returns must be the element asked
// for, of this station's file. Gaps of a direct item, records rewritten on disk, a file replaced
// by another station's or zeroed, and records spoilt in the pool are all refused.
TEST_F(DamagedTest, ElementQueriesCheckTheRecordTheyReturn) {
    kb::Model m = kb::sample_model();
    // FCS0102's file gets the shape of FCS0101's first item, so that one can stand in for the
    // other without a short read.
    m.stations[1].tags.items[0].records = {st::tag("PIC500", 1), st::tag("FI600", 2), st::tag("PI601", 3),
                                           st::tag("PI636", 36)};
    // The tag file's contents for the search, from FCS0101's file, FCS0102's and the offset of
    // FCS0101's AI item (element n is its record n - 1).
    using Spoil = std::string (*)(std::string own, const std::string& other, uint32_t ai);
    struct Case {
        const char* what;
        Spoil spoil;
        const char* name;
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"a gap of the direct item (an empty record)", [](std::string own, const std::string&, uint32_t) { return own; },
         "%AI0004S0101", OD_ERR_ELEMENT, "<KELT> tag not found."},
        {"a record of another type",
         [](std::string own, const std::string&, uint32_t ai) {
             own[ai + 59] = 21;
             return own;
         },
         "%AI0001S0101", OD_ERR_ELEMENT, "<KELT> tag not found."},
        {"a record of another number",
         [](std::string own, const std::string&, uint32_t ai) {
             own[ai + 128 + 60] = 7;
             return own;
         },
         "%AI0002S0101", OD_ERR_ELEMENT, "<KELT> tag not found."},
        {"another station's file", [](std::string, const std::string& other, uint32_t) { return other; }, "%AI0001S0101",
         OD_ERR_NODATA, "<KELT> tag file header differs"},
        {"a zeroed file", [](std::string own, const std::string&, uint32_t) { return std::string(own.size(), '\0'); },
         "%AI0001S0101", OD_ERR_NODATA, "<KELT> tag file header differs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeltClose(od);
        open(m);  // a fresh pool: the block is read from the file
        const std::filesystem::path file = db().tag_file("FCS0101");
        kt::write_file(file, c.spoil(kt::read_file(file), kt::read_file(db().tag_file("FCS0102")), fcs0101_item(0).Offset));
        expect_fails(c.name, c.code, c.text);
    }

    // A block in the pool whose record has been spoilt since it was loaded.
    KeltClose(od);
    open(m);
    Found fic101 = st::search("%AI0002S0101");
    ASSERT_TRUE(fic101.found) << fic101.text;
    auto* rec = reinterpret_cast<_OdtTagRec*>(seg(4) + fic101.rec_off);
    rec->ElemNo = 9;
    expect_fails("%AI0002S0101", OD_ERR_ELEMENT, "<KELT> tag not found.");
    rec->ElemNo = 2;
    rec->E2 = 0;
    expect_fails("%AI0002S0101", OD_ERR_ELEMENT, "<KELT> tag not found.");
    rec->E2 = 20;
    EXPECT_TRUE(st::search("%AI0002S0101").found);
}

// A slot's cached record offset that is not a record of a buffer: the reference is withdrawn and
// the tag found again.
TEST_F(DamagedTest, SlotPointingOutsideThePool) {
    open();
    ASSERT_TRUE(st::search("FIC100").found);
    _OdtTagHashSlot* s = slot_of("FIC100");
    const uint32_t good = s->RecOff;
    const uint32_t bad[] = {0xFFFFFF00u, static_cast<uint32_t>(blk4()->BufDataOff) + 5, 16, blk4()->BufDataOff - 128,
                            db().publisher().segment_size(4)};
    for (uint32_t off : bad) {
        SCOPED_TRACE(off);
        s->RecOff = off;
        Found f = st::search("FIC100");
        ASSERT_TRUE(f.found) << f.text;
        EXPECT_EQ(f.name(), "FIC100");
        EXPECT_EQ(s->RecOff, good) << "cached again where it lies";
    }
}

// Back references that do not name a slot caching their record are not written through.
TEST_F(DamagedTest, BackReferencesThatPointNowhere) {
    kb::Model m = kb::sample_model();
    m.buffers = 3;
    open(m);
    ASSERT_TRUE(st::search("FIC100").loaded());
    ASSERT_TRUE(st::search("FIC101").found);
    auto* fic100 = reinterpret_cast<_OdtTagRec*>(seg(4) + slot_of("FIC100")->RecOff);
    auto* fic101 = reinterpret_cast<_OdtTagRec*>(seg(4) + slot_of("FIC101")->RecOff);
    auto* tic200 = fic101 + 1;
    fic100->HashSlot = 0xFFFFFFF0u;               // outside segment 3
    fic101->HashSlot = 16;                          // the control block (MyStnNo)
    tic200->HashSlot = placement("PIC500")->offset;  // a slot caching something else
    _OdtTagHashSlot* pic = slot_of("PIC500");
    pic->RecOff = 0x12345;
    const _OdtShm3PtrBlk before = *blk3();
    ASSERT_TRUE(st::search("PI011").loaded());
    ASSERT_TRUE(st::search("XV400").loaded());  // reuses the buffer of FIC100's block
    EXPECT_EQ(std::memcmp(blk3(), &before, 384), 0) << "the control block before the statistics";
    EXPECT_EQ(pic->RecOff, 0x12345u);
    // The slots of FIC100 and FIC101 kept their (now stale) references; the probe withdraws them.
    EXPECT_TRUE(st::search("FIC100").found);
    EXPECT_TRUE(st::search("FIC101").found);
}

TEST_F(DamagedTest, HashTablesOutsideTheSegment) {
    open();
    const uint32_t size = db().publisher().segment_size(3);
    const _OdtShm3PtrBlk saved = *blk3();
    blk3()->TagHash1Off = size - 4;
    expect_fails("FIC100", OD_ERR_NODATA, "<KELT> bad tag hash slot");
    *blk3() = saved;
    blk3()->ElemHashOff = size;
    expect_fails("%AI0001S0101", OD_ERR_ELEMENT, "<KELT> Tag: %AI0001S0101");
    *blk3() = saved;
    EXPECT_TRUE(st::search("FIC100").found);
}

// The overflow chain of table 3 that loops, or leaves the segment.
TEST_F(DamagedTest, OverflowChainThatLoops) {
    open();
    char field[16] = "FIC100";
    const uint32_t o2 = blk3()->TagHash2Off + 12 * OdiTagHash2(field, Od_Prime[2]);
    const uint32_t o3 = blk3()->TagHash3Off + 16 * OdiTagHash1(field, Od_Prime[3]);
    auto* s2 = reinterpret_cast<_OdtTagHashSlot*>(seg(3) + o2);
    auto* s3 = reinterpret_cast<_OdtTagHashSlot3*>(seg(3) + o3);
    ASSERT_EQ(s2->Elem.E2, 0);
    ASSERT_EQ(s3->Elem.E2, 0);
    // Slots 2 and 3 of FIC100 hold another tag; slot 1 (FIC100's) caches nothing yet, so the
    // first phase walks on through the chain.
    s2->Elem = slot_of("XV400")->Elem;
    s3->Elem = slot_of("XV400")->Elem;
    s3->Next = o3;
    expect_fails("FIC100", OD_ERR_NODATA, "<KELT> bad tag hash slot");
    s3->Next = 0xFFFFFFF0u;
    expect_fails("FIC100", OD_ERR_NODATA, "<KELT> bad tag hash slot");
    s3->Next = 0;
    EXPECT_TRUE(st::search("FIC100").found);
}

TEST_F(DamagedTest, UsedListThatLoopsOrLeavesTheSegment) {
    open();
    ASSERT_TRUE(st::search("FIC100").loaded());
    ASSERT_TRUE(st::search("PI011").loaded());
    // used: PI011's buffer, FIC100's, buffer 0
    _OdtBuffDesc* last = desc(blk4()->ListHead[1]);
    last->NextPtr = blk4()->ListHead[0];
    expect_fails("%DO0001S0101", OD_ERR_NODATA, "<KELT> used list loops");
    last->NextPtr = db().publisher().segment_size(4) - 8;
    expect_fails("%DO0001S0101", OD_ERR_NODATA, "<KELT> bad buffer descriptor");
    last->NextPtr = blk4()->BufDescOff + 7;
    expect_fails("%DO0001S0101", OD_ERR_NODATA, "<KELT> bad buffer descriptor");
    last->NextPtr = 0;
    // A descriptor whose record count lies holds nothing (its 32 records are all there are).
    desc(blk4()->ListHead[0])->RecCount = 1000;
    EXPECT_TRUE(st::search("%Y012103S0101").found);
    EXPECT_TRUE(st::search("%DO0001S0101").found);
}

TEST_F(DamagedTest, StationFileListThatLoopsOrLeavesTheSegment) {
    open();
    ASSERT_EQ(std::string(entry(1)->StnName, 7), "FCS0102");
    entry(0)->NextPtr = blk4()->TFMngOff;  // FCS0101 -> itself
    expect_fails("%AI0001S0102", OD_ERR_NODATA, "<KELT> station file list loops");
    entry(0)->NextPtr = 0xFFFFFFF0u;
    expect_fails("%AI0001S0102", OD_ERR_NODATA, "<KELT> bad station file list");
    entry(0)->NextPtr = 0;
    expect_fails("%AI0001S0102", OD_ERR_STATION, "<KELT> NextPtr == 0");
    entry(0)->NextPtr = blk4()->TFMngOff + 48;
    EXPECT_TRUE(st::search("PIC500").found);
}

// The failures the pool's head and lists report. (Element names here: a plain name would go on
// to its next slot, and the error of the last candidate is what stands.)
TEST_F(DamagedTest, PoolFailures) {
    struct Case {
        const char* what;
        void (*spoil)(_OdtShm4PtrBlk*, _OdtTFMngList*, uint8_t*);
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"no station file list", [](_OdtShm4PtrBlk* b, _OdtTFMngList*, uint8_t*) { b->FileListHead = 0; }, OD_ERR_NODATA,
         "<KELT> UsedFileTopPtr == 0"},
        {"a free count without a free list", [](_OdtShm4PtrBlk* b, _OdtTFMngList*, uint8_t*) { b->ListHead[2] = 0; },
         OD_ERR_NODATA, "<KELT> FreeBuffTopPtr == 0"},
        {"nothing free and no tail",
         [](_OdtShm4PtrBlk* b, _OdtTFMngList*, uint8_t*) {
             b->FreeNum = 0;
             b->ListHead[1] = 0;
         },
         OD_ERR_NODATA, "<KELT> UsedFileRevPtr == 0"},
        {"a buffer without data",
         [](_OdtShm4PtrBlk* b, _OdtTFMngList*, uint8_t* s4) { reinterpret_cast<_OdtBuffDesc*>(s4 + b->ListHead[2])->BuffPtr = 0; },
         OD_ERR_NODATA, "<KELT> BuffPtr == 0"},
        {"a buffer out of its place",
         [](_OdtShm4PtrBlk* b, _OdtTFMngList*, uint8_t* s4) { reinterpret_cast<_OdtBuffDesc*>(s4 + b->ListHead[2])->BuffPtr += 4096; },
         OD_ERR_NODATA, "<KELT> BuffPtr == 0"},
        {"a station whose file cannot be loaded", [](_OdtShm4PtrBlk*, _OdtTFMngList* e, uint8_t*) { e->TFState = 0; },
         OD_ERR_NODATA, "<KELT> BuffPtr==0"},
        {"a station without a header copy", [](_OdtShm4PtrBlk*, _OdtTFMngList* e, uint8_t*) { e->TFHeaderPtr = 0; },
         OD_ERR_NODATA, "<KELT> BuffPtr==0"},
        {"a station missing from the list", [](_OdtShm4PtrBlk*, _OdtTFMngList* e, uint8_t*) { e->StnNo = 0x0999; },
         OD_ERR_STATION, "<KELT> NextPtr == 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeltClose(od);
        open();
        c.spoil(blk4(), entry(0), seg(4));
        expect_fails("%AI0001S0101", c.code, c.text);
    }
}

}  // namespace
