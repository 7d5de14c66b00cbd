// Panel sets by name and by tag, window records by index and for a panel tag, and the graphic
// file's parameter block with every name that must never reach a file path.
#include "display_db.h"

namespace {

using dt::Bytes;
using dt::DisplayTest;
using dt::error_of;
using dt::error_text;

// Looks up each name in the panel sets of the display model and compares the answer with the
// record the model was built from. A refused name must leave the "PSetData > Number" error.
TEST_F(DisplayTest, PanelSetsByName) {
    open(dt::display_model());
    struct Case {
        const char* name;
        uint32_t n;  // record number from 1; 0: refused
    };
    // "PSET" is the start of every accepted name and "PSET55" extends "PSET5". Both must be
    // refused, so a match needs the whole name, not just a common beginning.
    const Case cases[] = {{"PSET2", 2}, {"PSET5", 5}, {"PSET1", 1}, {"PSET", 0}, {"PSET55", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _OdtNames name = st::names(c.name);
        _OdtPanelSet out;
        // The fill marks each byte the call leaves alone; the check of _r2 below depends on this
        // value.
        std::memset(&out, 0x77, sizeof out);
        ASSERT_EQ(OdPanelSet(od, &name, &out), c.n ? 0 : -1);
        if (!c.n) {
            EXPECT_EQ(error_text(), error_of(OD_ERR_PARAM, "<KELT> PSetData > Number"));
            continue;
        }
        const Bytes want = dt::panel_set_record(c.name, "", c.n);
        EXPECT_EQ(out.Attr0, want[0]);
        EXPECT_EQ(out.Attr1, 0x11);
        EXPECT_EQ(out._r2, 0x77);  // byte 2 is never written
        EXPECT_EQ(out.Attr3, 0x33);
        EXPECT_EQ(st::text(out.PanelName, 8), c.name);
        // The panel data is taken from bytes 32 to 271 of the stored record, behind its attributes
        // and name.
        EXPECT_EQ(std::memcmp(out.PanelData, want.data() + 32, 240), 0);
    }
}

// OdPanelSet2 starts from a tag and must find the set that holds it. XV400 and NOSUCH both fail,
// but for XV400 the message says that no set matched, while for NOSUCH the tag search itself gives
// up first.
TEST_F(DisplayTest, PanelSetsByTag) {
    open(dt::display_model());
    struct Case {
        const char* tag;
        const char* set;  // null: refused
        // Null where no text is checked: for the sets that are found, and for NOSUCH, where only
        // the return value counts.
        const char* error;
    };
    const Case cases[] = {
        {"FIC100", "PSET2", nullptr},
        {"TIC200", "PSET3", nullptr},   // the set names it with a prefix
        {"%GR0002", "PSET5", nullptr},  // a panel element
        {"XV400", nullptr, "<KELT> PSetData > Number"},
        {"NOSUCH", nullptr, nullptr},   // the tag search's own error
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        _OdtTagPlant t = dt::tag(c.tag);
        _OdtPanelSet out;
        std::memset(&out, 0, sizeof out);
        ASSERT_EQ(OdPanelSet2(od, &t, &out), c.set ? 0 : -1);
        if (c.set) {
            EXPECT_EQ(st::text(out.PanelName, 8), c.set);
        }
        if (c.error) {
            EXPECT_EQ(error_text(), error_of(OD_ERR_PARAM, c.error));
        }
    }
    // Every search released the general semaphore: the index, which needs it, still answers.
    EXPECT_EQ(OdInitTagWndIndex(od), 0);
}

// Callers count windows from 1, while the returned WndIndex counts from 0, so index 4 comes back
// as 3.
TEST_F(DisplayTest, WindowStaticRecordsByIndex) {
    open(dt::display_model());
    struct Case {
        unsigned short index;
        bool ok;
    };
    // The first and last of the model's four windows, the values just outside them, and the
    // largest value the index type holds. Index 0 must not wrap round to a valid record when 1 is
    // subtracted.
    for (const Case& c : {Case{1, true}, Case{4, true}, Case{0, false}, Case{5, false}, Case{65535, false}}) {
        SCOPED_TRACE(c.index);
        _OdtWndSInf out;
        std::memset(&out, 0xA5, sizeof out);
        ASSERT_EQ(OdWndSInfIdx(od, c.index, &out), c.ok ? 0 : -1);
        if (c.ok) {
            // The expected record is built with the flags and trend index just returned, so this
            // line does not pin those two values. The full-window tests below compare them with
            // fixed ones.
            EXPECT_TRUE(dt::same_bytes(&out.WndStatic, dt::window_static(c.index, out.WndStatic.WndFlags, out.WndStatic.TrendIndex), 32));
            EXPECT_EQ(out.WndIndex, c.index - 1);
            EXPECT_EQ(out.ErrCode, 0xA5A5A5A5u);  // left as the caller had it
        } else {
            EXPECT_EQ(error_text(), error_of(OD_ERR_WINDOW, "<KELT> bad WndIndex"));
            // A refusal still writes ErrCode into the caller's record, and a success does not. A
            // caller therefore has to go by the return value, as ErrCode may be left over from
            // before.
            EXPECT_EQ(out.ErrCode, OD_ERR_WINDOW);
            EXPECT_EQ(out.WndStatic.WndFlags, 0xA5);  // untouched
        }
    }
}

// A full record joins the tag information to the static window record. The tail of the tag
// information must come back as zeros, not as the filler bytes stored in the file.
TEST_F(DisplayTest, FullWindowRecordsByIndexZeroTheirTail) {
    open(dt::display_model());
    _OdtWndFullInf out;
    std::memset(&out, 0xA5, sizeof out);
    ASSERT_EQ(OdWndFullInfIdx(od, 2, &out), 0);
    EXPECT_EQ(st::text(reinterpret_cast<char*>(out.TagInf), 16), "CRUDE");
    // Bytes 16 to 57 follow the 16-character name and are copied from the record as they stand.
    EXPECT_EQ(std::memcmp(out.TagInf + 16, dt::numbered(42, 2).data(), 42), 0);
    for (int i = 66; i < 76; ++i) EXPECT_EQ(out.TagInf[i], 0) << i;  // 0xCC in the record
    EXPECT_EQ(out.WndStatic.WndFlags, OD_WND_TREND);
    EXPECT_EQ(out.WndStatic.TrendIndex, 3);
    EXPECT_EQ(out.WndIndex, 1);
    EXPECT_EQ(out.ErrCode, 0xA5A5A5A5u);

    std::memset(&out, 0xA5, sizeof out);
    EXPECT_EQ(OdWndFullInfIdx(od, 0, &out), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_WINDOW, "<KELT> bad WndIdx"));
    EXPECT_EQ(out.ErrCode, OD_ERR_WINDOW);
    EXPECT_EQ(out.TagInf[0], 0xA5);
}

// A full window needs a record in both "OPGR" and "OPGS". With the static count cut to 2, index 3
// still lies within "OPGR" but must be refused without a half-filled answer, while index 2 is
// still served.
TEST_F(DisplayTest, FullWindowOfAStaticFileShorterThanTheFullOne) {
    open(dt::display_model());
    header(2, "OPGS")->Item[0].Count = 2;  // four windows in "OPGR"
    _OdtWndFullInf out;
    std::memset(&out, 0xA5, sizeof out);
    EXPECT_EQ(OdWndFullInfIdx(od, 3, &out), -1);
    EXPECT_EQ(error_text(), error_of(OD_ERR_WINDOW, "<KELT> bad WndIdx"));
    EXPECT_EQ(out.ErrCode, OD_ERR_WINDOW);
    EXPECT_EQ(out.TagInf[0], 0xA5);
    EXPECT_EQ(OdWndFullInfIdx(od, 2, &out), 0);
}

// The tag is resolved first and its element number then selects the window: %GR0003 gives window
// 3, returned as WndIndex 2. Each failure on the way must put its code into ErrCode and leave the
// static part alone.
TEST_F(DisplayTest, FullWindowOfAPanelTag) {
    open(dt::display_model());
    _OdtWndFullInf out;
    std::memset(&out, 0xA5, sizeof out);
    _OdtTagPlant t = dt::tag("%GR0003");
    ASSERT_EQ(OdWndFullInf(od, &t, &out), 0) << error_text();
    EXPECT_EQ(st::text(reinterpret_cast<char*>(out.TagInf), 16), "TREND1");
    EXPECT_EQ(out.TagInf[58], OD_E1_PNL);
    EXPECT_EQ(out.TagInf[60], 3);  // the element number is the window index
    EXPECT_TRUE(dt::same_bytes(&out.WndStatic, dt::window_static(3, OD_WND_TREND | 1, 2), 32));
    EXPECT_EQ(out.WndIndex, 2);
    EXPECT_EQ(out.ErrCode, 0xA5A5A5A5u);

    struct Case {
        const char* tag;
        uint32_t code;
        const char* error;  // null: the code is the one recorded before
    };
    const Case cases[] = {
        {"FIC100", OD_ERR_PARAM, "<KELT> E1 != PNL"},
        {"%GR0009", OD_ERR_ELEMENT, "<KELT> ElemNo > Number"},  // beyond the type's elements
        {"NOSUCH", OD_ERR_ELEMENT, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // Set again for each case, so that an error recorded by the case before cannot satisfy the
        // checks.
        dt::mark_error();
        std::memset(&out, 0xA5, sizeof out);
        t = dt::tag(c.tag);
        EXPECT_EQ(OdWndFullInf(od, &t, &out), -1);
        EXPECT_EQ(out.ErrCode, c.code);
        EXPECT_EQ(out.WndStatic.WndFlags, 0xA5);
        if (c.error) {
            EXPECT_EQ(error_text(), error_of(c.code, c.error));
        }
    }
}

// Graphic files: a whole one, one that ends inside its parameter block.
kb::Model graphic_model() {
    kb::Model m = dt::display_model();
    // The parameter block takes 48 bytes from offset 512, so it ends at 560. The 600-byte file
    // holds all of it; the 530-byte file holds only its first 18 bytes.
    Bytes whole(600, 0x11), shorter(530, 0x22);
    for (int i = 0; i < 48; ++i) whole[512 + i] = static_cast<uint8_t>(i + 1);
    // OUTSIDE.grs really exists one folder above the graphics, so "../OUTSIDE" would open if it
    // reached the file system. Its refusal must come from the check of the name.
    m.top_files = {{"db/graphic/OVERVIEW.grs", whole}, {"db/graphic/SHORT.grs", shorter}, {"db/OUTSIDE.grs", whole}};
    return m;
}

TEST_F(DisplayTest, GraphicParameterBlock) {
    open(graphic_model());
    _OdtWndParam p;
    _OdtTagPlant t = dt::tag("OVERVIEW");
    ASSERT_EQ(OdWndParam(od, &t, &p), 0) << error_text();
    for (int i = 0; i < 48; ++i) EXPECT_EQ(p.Data[i], i + 1);

    t = dt::tag("SHORT");
    std::memset(&p, 0x5A, sizeof p);
    EXPECT_EQ(OdWndParam(od, &t, &p), -1);
    EXPECT_EQ(st::text(dt::last_error().Text, 64), "<KELT> fread");
    EXPECT_NE(dt::last_error().Code, 0u);
    // The 18 bytes that could be read must not reach the caller: the block is delivered whole or
    // not at all.
    EXPECT_EQ(p.Data[0], 0x5A);

    t = dt::tag("MISSING");
    EXPECT_EQ(OdWndParam(od, &t, &p), -1);
    EXPECT_EQ(error_text(), error_of(2, "<KELT> fopen"));  // ENOENT on both builds
}

// The error must be the one for a bad name, not the one from fopen, which shows that the name was
// refused before any file was tried.
TEST_F(DisplayTest, GraphicNamesThatLeaveTheFolderAreRefused) {
    open(graphic_model());
    // Separators of both kinds, a drive prefix, double dots even inside a name, the empty name and
    // control characters. The same list holds on each platform, whichever separator it uses
    // itself.
    const char* refused[] = {
        "../OUTSIDE", "..\\OUTSIDE", "graphic/../x", "a/b", "a\\b", "C:OVERVIEW", "\\\\host\\share",
        "..", "x..y", "", "\x01OVERVIEW", "OVER\x1fVIEW", "OVER\x7fVIEW", "/etc/passwd",
    };
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        _OdtTagPlant t = dt::tag(name);
        _OdtWndParam p;
        std::memset(&p, 0x5A, sizeof p);
        EXPECT_EQ(OdWndParam(od, &t, &p), -1);
        EXPECT_EQ(error_text(), error_of(OD_ERR_PARAM, "<KELT> bad graphic name"));
        EXPECT_EQ(p.Data[0], 0x5A);
    }
    // A name of all 16 characters is a name, not cut: OVERVIEW with eight more letters is
    // another file, which does not exist.
    _OdtTagPlant t = dt::tag("OVERVIEWOVERVIEW");
    _OdtWndParam p;
    EXPECT_EQ(OdWndParam(od, &t, &p), -1);
    EXPECT_EQ(error_text(), error_of(2, "<KELT> fopen"));
}

TEST_F(DisplayTest, GraphicPathTooLongIsRefusedNotCut) {
    open(graphic_model());
    char saved[sizeof Od_DbPath];
    std::memcpy(saved, Od_DbPath, sizeof saved);
    // 250 letters and a backslash make a folder of 251 characters, which leaves too little room
    // for the graphic's name and extension.
    std::memset(Od_DbPath, 'd', 250);
    Od_DbPath[250] = '\\';
    Od_DbPath[251] = '\0';
    _OdtTagPlant t = dt::tag("OVERVIEW");
    _OdtWndParam p;
    const int rc = OdWndParam(od, &t, &p);
    const std::string err = error_text();
    // Od_DbPath is a global of the library, so it is put back before anything is checked. The
    // return code and the error text were saved in locals first.
    std::memcpy(Od_DbPath, saved, sizeof saved);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, error_of(OD_ERR_PARAM, "<KELT> graphic path too long"));
}

}  // namespace
