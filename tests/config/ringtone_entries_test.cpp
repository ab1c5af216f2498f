// The ring-tone description: tones with their vendor lines, the three tone
// names by type, reloads that empty nothing.
#include "config/ringtone_entries.h"

#include <gtest/gtest.h>

#include <string>

#include "../common/test_support.h"

namespace {

std::string S(const str& s) { return s.to_string(); }

class ringtones : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        ringtone_entries.set(ringtone_map());
        call_info_auto_answer.set(str());
        ringtone_internal.set(str());
        ringtone_external.set(str());
    }
    static void load(const std::string& body) { load_ringtones(str::from("<?xml version=\"1.0\"?><ringtones>" + body + "</ringtones>")); }
};

TEST_F(ringtones, tones_vendor_lines_and_names_by_type) {
    load("<tone name=\"page\" type=\"intercom\">"
         "<vendor type=\"Answer-Mode\" ua=\"^snom\">Auto</vendor>"
         "<vendor type=\"CALL-INFO\" ua=\"^vako\"></vendor>"
         "<vendor type=\"call-info\" ua=\"\">&lt;{from-uri}&gt;;answer-after=0</vendor>"
         "<other>x</other></tone>"
         "<tone name=\"in\" type=\"internal\"><vendor type=\"alert-info\">&lt;http://x/in&gt;</vendor></tone>"
         "<tone name=\"out\" type=\"external\"><vendor type=\"whatever\">&lt;http://x/out&gt;</vendor></tone>"
         "<tone name=\"plain\" type=\"\"/>"
         "<tone type=\"internal\"><vendor>nameless</vendor></tone>"
         "<Tone name=\"capital\" type=\"internal\"/>"
         "<tone name=\"odd\" type=\"Intercom\"/>");
    auto tones = ringtone_entries.get();
    EXPECT_EQ(tones->size(), 5u);
    EXPECT_EQ(ringtone_entries_size(), 5);
    const ringtone& page = tones->at(str("page"));
    EXPECT_TRUE(page.intercom);
    ASSERT_EQ(page.vendors.size(), 3u);
    const struct {
        const char* ua;
        int kind;
        const char* value;
    } lines[] = {{"^snom", 2, "Auto"}, {"^vako", 1, ""}, {"", 1, "<{from-uri}>;answer-after=0"}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(S(page.vendors[i].ua), lines[i].ua);
        EXPECT_EQ(page.vendors[i].kind, lines[i].kind);
        EXPECT_EQ(S(page.vendors[i].value), lines[i].value);
    }
    EXPECT_EQ(tones->at(str("out")).vendors[0].kind, 0);
    EXPECT_FALSE(tones->at(str("odd")).intercom);   // the tone's type is compared exactly
    EXPECT_EQ(S(call_info_auto_answer), "page");
    EXPECT_EQ(S(ringtone_internal), "in");          // never the intercom tone, nor a nameless one
    EXPECT_EQ(S(ringtone_external), "out");
}

TEST_F(ringtones, an_intercom_tone_never_names_the_internal_or_external_tone) {
    load("<tone name=\"a\" type=\"internal\"/><tone name=\"b\" type=\"external\"/>"
         "<tone name=\"c\" type=\"intercom\"/>");
    load("<tone name=\"a\" type=\"intercom\"/>");
    EXPECT_EQ(S(call_info_auto_answer), "a");
    EXPECT_EQ(S(ringtone_internal), "a");   // kept from the first load: no internal tone came since
    EXPECT_EQ(S(ringtone_external), "b");
    EXPECT_TRUE(ringtone_entries.get()->at(str("a")).intercom);
}

TEST_F(ringtones, a_reload_empties_nothing_and_another_root_changes_nothing) {
    load("<tone name=\"x\" type=\"internal\"><vendor>1</vendor></tone><tone name=\"y\" type=\"external\"/>");
    auto before = ringtone_entries.get();
    load("<tone name=\"x\" type=\"\"><vendor>2</vendor></tone><tone name=\"z\" type=\"\"/>");
    auto after = ringtone_entries.get();
    EXPECT_EQ(after->size(), 3u);
    EXPECT_EQ(S(after->at(str("x")).vendors[0].value), "2");
    EXPECT_EQ(S(before->at(str("x")).vendors[0].value), "1");   // a reader's copy never changes
    EXPECT_EQ(S(ringtone_internal), "x");
    test_support::marked_log log(true);
    for (const char* text : {"<Ringtones><tone name=\"w\"/></Ringtones>", "<tones/>", "", "junk"})
        load_ringtones(str(text));
    EXPECT_EQ(ringtone_entries_size(), 3);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
