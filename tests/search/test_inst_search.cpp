// The instrument search and its per-project caches: numbers at group boundaries and in no
// group, a large group's table read from its file once and then served from the cache (again
// after its DictStamp changes), the other-project cache replaced by a third project, the reset
// at a reload, and damaged dictionaries that must give an error, never a stray read.
#include <filesystem>
#include <fstream>

#include "inst_search.h"
#include "items_db.h"

namespace {

using it::ItemsTest;
using st::last_error;
using st::mark_error;

struct Looked {
    bool found = false;
    std::string name;
    uint32_t code = 0;
    std::string text;
};

Looked look(uint16_t no, const char* pjt = nullptr) {
    OdCsGuard cs;
    mark_error();
    Looked l;
    const _OdtInstData* r = OdiSearchInst(no, pjt);
    l.found = r != nullptr;
    if (r) l.name = it::field(r->Name, 8);
    _ZQCErrorInfo e = last_error();
    l.code = e.Code;
    l.text = e.Text;
    return l;
}

TEST_F(ItemsTest, InstrumentNumbersAtGroupBoundariesAndInNoGroup) {
    open_plant();
    struct Case {
        uint16_t no;
        const char* name;  // null: not found
        uint32_t code;     // the error recorded (0xDEADBEEF: none)
        const char* text;
    };
    const Case cases[] = {
        {1, "PID", 0xDEADBEEF, "mark"},  // first number of group 1
        {2, "IND", 0xDEADBEEF, "mark"},
        {19, nullptr, OD_ERR_INSTRUMENT, "<KELT> InstNo(19) not found."},  // last of group 1, not in its table
        {0, nullptr, 0xDEADBEEF, "mark"},    // no group: null, nothing recorded
        {20, nullptr, OD_ERR_INSTRUMENT, "<KELT> headPtr == 0"},  // group 2 has no header
        {39, nullptr, OD_ERR_INSTRUMENT, "<KELT> headPtr == 0"},
        {40, nullptr, 0xDEADBEEF, "mark"},   // the gap 40-59
        {59, nullptr, 0xDEADBEEF, "mark"},
        {60, "MOTOR", 0xDEADBEEF, "mark"},   // first of the large group
        {99, nullptr, OD_ERR_INSTRUMENT, "<KELT> InstNo(99) not found."},
        {100, nullptr, 0xDEADBEEF, "mark"},
        {65535, nullptr, 0xDEADBEEF, "mark"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.no);
        Looked l = look(c.no);
        EXPECT_EQ(l.found, c.name != nullptr);
        if (c.name) {
            EXPECT_EQ(l.name, c.name);
        }
        EXPECT_EQ(l.code, c.code);
        EXPECT_EQ(l.text, c.text);
    }
    // The same numbers of the other project answer from its own dictionary.
    EXPECT_EQ(look(1, "PB").name, "PIDB");
    EXPECT_EQ(look(60, "PB").name, "MOTORB");
    EXPECT_EQ(look(1, "PA").name, "PID");
    EXPECT_EQ(look(1, "").name, "PID");
}

TEST_F(ItemsTest, DataItemsAreFoundAmongTheInstrumentsOwnOnly) {
    open_plant();
    OdCsGuard cs;
    const _OdtInstData* ind = OdiSearchInst(it::kIndicator, nullptr);
    ASSERT_TRUE(ind);
    struct Case {
        const char* name;
        bool found;
    };
    const Case cases[] = {{"PV", true}, {"%PV", true}, {"@PV", true}, {"!PV", true}, {"SV", false}, {"MODE", false}, {"PV2", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mark_error();
        const _OdtDataItem* d = OdiSearchItem(c.name, ind, nullptr);
        EXPECT_EQ(d != nullptr, c.found);
        if (!c.found) {
            EXPECT_EQ(last_error().Code, OD_ERR_INSTRUMENT);
            EXPECT_EQ(std::string(last_error().Text), std::string("<KELT> not found ") + c.name);
        }
    }
    // The PID instrument's items follow the indicator's in table 1: its own SV is found.
    const _OdtInstData* pid = OdiSearchInst(it::kPid, nullptr);
    ASSERT_TRUE(pid);
    EXPECT_TRUE(OdiSearchItem("SV", pid, nullptr));
}

TEST_F(ItemsTest, LargeGroupIsReadFromItsFileOnceThenServedFromTheCache) {
    open_plant();
    OdCsGuard cs;
    ASSERT_TRUE(OdiSearchInst(it::kMotor, nullptr));
    const uint32_t before = od_inst_file_reads();
    ASSERT_EQ(OdiInstTable(5, nullptr), 0) << last_error().Text;
    EXPECT_EQ(od_inst_file_reads(), before + 1);
    OdInstTableView t5;
    ASSERT_TRUE(od_inst_table(5, &t5));
    ASSERT_EQ(t5.count, 1u);
    EXPECT_EQ(reinterpret_cast<const _OdtAttrEntry*>(t5.rec(0))->Code, 292);
    // Asked again, and after another search of the group: from the cache.
    ASSERT_EQ(OdiInstTable(5, nullptr), 0);
    ASSERT_TRUE(OdiSearchInst(it::kMotor, nullptr));
    ASSERT_EQ(OdiInstTable(5, nullptr), 0);
    EXPECT_EQ(od_inst_file_reads(), before + 1);
    // A group in the segment is never read from a file.
    ASSERT_TRUE(OdiSearchInst(it::kPid, nullptr));
    ASSERT_EQ(OdiInstTable(5, nullptr), 0);
    EXPECT_EQ(od_inst_file_reads(), before + 1);
    // The group's file replaced (its DictStamp changes): read again at the next request.
    auto* head = const_cast<_OdtInstDictHeader*>([] {
        OdiSearchInst(it::kMotor, nullptr);
        return od_inst_current_header();
    }());
    ASSERT_TRUE(head);
    head->DictStamp += 1;
    ASSERT_EQ(OdiInstTable(5, nullptr), 0);
    EXPECT_EQ(od_inst_file_reads(), before + 2);
}

TEST_F(ItemsTest, AThirdProjectReplacesTheOtherProjectsCache) {
    kb::Model m = it::plant();
    kb::Project third;
    third.id = "PC";
    third.name = "PJ03";
    third.inst_groups = it::dictionary("C");
    m.projects.push_back(third);
    open_plant(m);
    // PB, then PC, then PB again: each answer from its own project's segment and file.
    const char* order[][2] = {{"PB", "PIDB"}, {"PC", "PIDC"}, {"PB", "PIDB"}, {nullptr, "PID"}, {"PC", "PIDC"}};
    for (const auto& o : order) {
        SCOPED_TRACE(o[0] ? o[0] : "current");
        EXPECT_EQ(look(it::kPid, o[0]).name, o[1]);
        OdCsGuard cs;
        ASSERT_TRUE(OdiSearchInst(it::kMotor, o[0]));
        ASSERT_EQ(OdiInstTable(2, o[0]), 0) << last_error().Text;
        OdInstTableView t2;
        ASSERT_TRUE(od_inst_table(2, &t2));
        EXPECT_EQ(it::field(reinterpret_cast<const char*>(t2.rec(0)), 32), "MOTOR PANEL");
    }
    EXPECT_EQ(look(1, "PD").code, OD_ERR_PROJECT);
}

TEST_F(ItemsTest, TheCachesAreResetAtAReload) {
    open_plant();
    ASSERT_EQ(look(it::kPid).name, "PID");
    ASSERT_EQ(look(it::kPid, "PB").name, "PIDB");
    kb::Model m = it::plant();
    m.projects[0].inst_groups = it::dictionary("2");
    m.projects[1].inst_groups = it::dictionary("3");
    db().reload(m);
    ASSERT_TRUE(ft::eventually([] { return look(it::kPid).name == "PID2"; }));
    EXPECT_EQ(look(it::kPid, "PB").name, "PID3");
    EXPECT_EQ(look(it::kMotor).name, "MOTOR2");
}

// ---- damaged dictionaries -------------------------------------------------------------------

_OdtInsGrpRec* group_rec(int i) {
    _OdtFileHeader* h = OdiFindHeader(1, "INSGRP");
    return reinterpret_cast<_OdtInsGrpRec*>(Od_Shm1Top + h->Item[0].Offset) + i;
}

_OdtInstDictHeader* dict_head(int i) { return reinterpret_cast<_OdtInstDictHeader*>(Od_Shm1Top + group_rec(i)->headPtr); }

TEST_F(ItemsTest, DamagedDictionariesGiveAnErrorNeverAStrayRead) {
    struct Case {
        const char* what;
        void (*damage)();
        uint16_t no;
        const char* item;  // also searched when the instrument is found
        const char* text;
    };
    const Case cases[] = {
        {"header outside the segment", [] { group_rec(0)->headPtr = 0xFFFFFF00u; }, it::kPid, nullptr, "<KELT> headPtr out of range"},
        {"header reaching past the end", [] { group_rec(0)->headPtr = od_segment(1).size - 100; }, it::kPid, nullptr,
         "<KELT> headPtr out of range"},
        {"instrument table past the segment", [] { dict_head(0)->Table[0].Count = 0x10000000u; }, it::kPid, nullptr,
         "<KELT> instrument table damaged"},
        {"instrument records too small", [] { dict_head(0)->Table[0].RecSize = 8; }, it::kPid, nullptr,
         "<KELT> instrument table damaged"},
        {"overlapping groups", [] { group_rec(2)->FirstInst = 10; }, 12, nullptr, "<KELT> InstNo in two groups"},
        {"item list past its table", [] { dict_head(0)->Table[1].Count = 3; }, it::kPid, "PV", "<KELT> data items past their table"},
        {"item table past the segment", [] { dict_head(0)->Table[1].Offset = 0xFFFFFFF0u; }, it::kPid, "PV",
         "<KELT> data-item table damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open_plant();
        {
            OdCsGuard cs;
            c.damage();
        }
        Looked l = look(c.no);
        if (!c.item) {
            EXPECT_FALSE(l.found);
            EXPECT_EQ(l.code, OD_ERR_INSTRUMENT);
            EXPECT_EQ(l.text, c.text);
            KeltClose(od);
            continue;
        }
        ASSERT_TRUE(l.found);
        OdCsGuard cs;
        const _OdtInstData* inst = OdiSearchInst(c.no, nullptr);
        mark_error();
        EXPECT_FALSE(OdiSearchItem(c.item, inst, nullptr));
        EXPECT_EQ(std::string(last_error().Text), c.text);
        KeltClose(od);
    }
}

TEST_F(ItemsTest, ADictionaryFileThatIsShortOrLiesAboutItsCountsFailsAsARead) {
    struct Case {
        const char* what;
        void (*damage)(const std::filesystem::path& file);
        const char* text;
    };
    const Case cases[] = {
        {"file cut short", [](const std::filesystem::path& f) { std::filesystem::resize_file(f, 520); }, "<KELT> _read"},
        {"file missing", [](const std::filesystem::path& f) { std::filesystem::remove(f); }, "<KELT> _open"},
        {"header promises more records", [](const std::filesystem::path&) { dict_head(2)->Table[5].Count = 0x7FFFFFFFu; }, "<KELT> _read"},
        {"table offset past the file", [](const std::filesystem::path&) { dict_head(2)->Table[5].Offset = 0x7FFFFFF0u; }, "<KELT> _read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open_plant();
        {
            OdCsGuard cs;
            c.damage(db().db_path() / "INSDIC" / "LARGE60.odb");
            ASSERT_TRUE(OdiSearchInst(it::kMotor, nullptr));
            mark_error();
            EXPECT_EQ(OdiInstTable(5, nullptr), -1);
            EXPECT_EQ(std::string(last_error().Text), c.text);
            OdInstTableView t5;
            EXPECT_FALSE(od_inst_table(5, &t5));
        }
        KeltClose(od);
    }
}

}  // namespace
