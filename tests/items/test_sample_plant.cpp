// The sample plant's instruments as a program of the station sees them (controllers in the
// system segment, a motor of the large group read from its file, the other project's own units),
// and the instrument file's errors named by file, line and field.
#include "items_db.h"
#include "source.h"

namespace {

using it::nm;
using it::tp;
using st::last_error;

class SamplePlant : public st::SearchTest {};

TEST_F(SamplePlant, ItemsOfControllersAndMotorsAnswer) {
    open(ks::sample_plant());
    struct Case {
        const char* tag;
        const char* item;
        const char* unit;
        uint8_t low_type;
        float high;
    };
    const Case cases[] = {
        {"FIC101", "PV", "m3/h", 28, 250.0f},     // the PV scale
        {"TIC102", "SV", "degC", 28, 400.0f},
        {"FIC101", "MV", "%", 28, 106.25f},       // the MV's output limits
        {"HS216", "SPEED", "rpm", 28, 3000.0f},   // a motor, from the large group's file
        {"FIC101@P2", "PV", "m3/h", 28, 250.0f},  // the other project's units
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + c.item);
        _OdtTagPlant t = tp(c.tag);
        _OdtNames n = nm(c.item);
        _OdtItemAtr a;
        ASSERT_EQ(OdItemAtr2(od, &t, 1, &n, &a, sizeof a), 0) << last_error().Text;
        ASSERT_EQ(a.ErrCode, 0u);
        EXPECT_EQ(it::field(a.EngUnit, 8), c.unit);
        EXPECT_EQ(a.HighType, c.low_type);
        float high;
        std::memcpy(&high, a.HighValue, 4);
        EXPECT_FLOAT_EQ(high, c.high);
    }
    _OdtStatusName s{};
    std::memcpy(s.ItemName, "@MODE", 5);
    std::memcpy(s.StatusName, "CAS", 3);
    unsigned bits = 0;
    ASSERT_EQ(OdStatusBit(od, 1, &s, &bits), 0);
    EXPECT_EQ(bits, 4u);
}

TEST(SampleInstruments, ErrorsNameTheInstrumentFile) {
    struct Case {
        const char* from;
        const char* to;
        const char* problem;
    };
    const Case cases[] = {
        {"\"first\": 20,", "\"first\": 10,", "instruments.json:41: groups[1]: overlaps group 1"},
        {"\"number\": 40,", "\"number\": 4,", "is outside its group"},
        {"\"type\": \"float32\", \"decimals\": \"pv\", \"unit\": \"pv\", \"class\": 1 },", "\"type\": \"float33\" },",
         "instruments.json:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        ks::MemoryFiles f = ks::sample_plant_files();
        std::string text;
        std::string why;
        ASSERT_TRUE(f.read("instruments.json", &text, &why));
        size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::strlen(c.from), c.to);
        f.put("instruments.json", text);
        try {
            ks::load_source(f, "plant.json");
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
        }
    }
}

}  // namespace
