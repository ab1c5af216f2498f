// Codec ids, names, payload maps and the preference list. The registry is
// process-wide and only grows, so the tests below that register new names
// check ids relative to what the registry held before them, except the
// start-up order, which is checked first in its own program state.
#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "codecs/codec_table.h"
#include "config/settings.h"

namespace {

// The ids here are absolute, so this test holds only while no earlier test in the process has
// registered a name: nine built-in codecs take 1 to 9, which leaves 10 for the first learned one.
TEST(codec_table, supported_codecs_in_registration_order) {
    register_codecs();
    register_codecs();   // once only
    struct {
        int* codec;
        int id;
        const char* name;
        int payload;
    } cases[] = {{&codec_dtmf, 1, "telephone-event/8000", 101}, {&codec_ulaw, 2, "pcmu/8000", 0},
                 {&codec_alaw, 3, "pcma/8000", 8},               {&codec_gsm, 4, "gsm/8000", 3},
                 {&codec_g726, 5, "g726-32/8000", 2},            {&codec_linear, 6, "l16/8000", -1},
                 {&codec_g722, 7, "g722/8000", 9},               {&codec_g729, 8, "g729/8000", 18},
                 {&codec_cn, 9, "cn/8000", 13}};
    for (const auto& c : cases) {
        EXPECT_EQ(*c.codec, c.id) << c.name;
        EXPECT_EQ(get_codec_name(c.id).to_string(), c.name);
        EXPECT_EQ(get_codec_id(str(c.name)), c.id);
        EXPECT_EQ(get_local_payload(c.id), c.payload) << c.name;
        // l16 has no payload number of its own (-1), so only its forward lookup is checked.
        if (c.payload >= 0) {
            EXPECT_EQ(get_local_codec(c.payload), c.id) << c.name;
        }
    }
    EXPECT_EQ(get_local_codec(97), -1);
    EXPECT_EQ(get_codec_name(0).length(), 0);
    EXPECT_EQ(get_codec_name(-1).length(), 0);
    // The first name a remote side brings gets 10.
    EXPECT_EQ(get_codec_id(str("iLBC/8000")), 10);
    // Case and the channel count go before the lookup, so this finds the entry made above instead
    // of registering an eleventh name.
    EXPECT_EQ(get_codec_id(str("ilbc/8000/1")), 10);
}

TEST(codec_table, names_fold_case_drop_channels_and_alias_g729a) {
    register_codecs();
    struct {
        const char* name;
        int* codec;
    } cases[] = {{"PCMU/8000", &codec_ulaw},    {"pcmu/8000/1", &codec_ulaw}, {"PcMa/8000/2", &codec_alaw},
                 {"G729a/8000", &codec_g729},   {"G729A/8000/1", &codec_g729}, {"g729/8000", &codec_g729},
                 {"TELEPHONE-EVENT/8000", &codec_dtmf}};
    // A miss would not show as -1: the lookup registers what it doesn't find and returns a fresh
    // id, so each row is compared with the built-in id. G729A/8000/1 folds to lower case, loses
    // its /1 and then counts as g729/8000.
    for (const auto& c : cases) EXPECT_EQ(get_codec_id(str(c.name)), *c.codec) << c.name;
}

TEST(codec_table, new_names_get_the_next_id_for_good) {
    register_codecs();
    int first = get_codec_id(str("OPUS/48000/2"));
    // Earlier tests may have added names, so the id is only known to lie above codec_cn, the last
    // built-in one.
    EXPECT_GT(first, codec_cn);
    EXPECT_EQ(get_codec_name(first).to_string(), "opus/48000");
    EXPECT_EQ(get_codec_id(str("opus/48000")), first);
    // Without its clock rate it is another name.
    int bare = get_codec_id(str("opus"));
    // The next id follows directly because nothing registers in between and the cap is not
    // reached. Past the cap both names would share one id, so this test has to run before the one
    // that fills the registry.
    EXPECT_EQ(bare, first + 1);
    EXPECT_EQ(get_codec_id(str("Opus")), bare);
}

TEST(codec_table, parse_codec_name_tokens) {
    register_codecs();
    // A numeric token is looked up as a payload number and a word as a codec name without its
    // rate. Outer blanks are dropped, but "1 8" is not split, "pcmu/8000" fails for carrying a
    // rate, and "g726" does not match as a prefix of g726-32.
    struct {
        const char* token;
        int* codec;   // null: -1
    } cases[] = {{"18", &codec_g729},  {" 0 ", &codec_ulaw},  {"101", &codec_dtmf}, {"97", nullptr},
                 {"-1", nullptr},      {"99999999999", nullptr}, {"pcmu", &codec_ulaw}, {"PCMA", &codec_alaw},
                 {"G729A", &codec_g729}, {"g729", &codec_g729}, {"ulaw", &codec_ulaw}, {"alaw", &codec_alaw},
                 {"gsm", &codec_gsm},  {"g726-32", &codec_g726}, {"l16", &codec_linear},
                 {"telephone-event", &codec_dtmf}, {"cn", &codec_cn}, {"g722", &codec_g722}, {"", nullptr},
                 {"pcmu/8000", nullptr}, {"g726", nullptr}, {"1 8", nullptr}};
    for (const auto& c : cases) EXPECT_EQ(parse_codec_name(str(c.token)), c.codec ? *c.codec : -1) << c.token;
    // A word unknown until a remote SDP registers it.
    EXPECT_EQ(parse_codec_name(str("speex")), -1);
    // The failed parse above registered nothing; only this call adds the name, and the word then
    // finds it although its rate is 16000.
    int id = get_codec_id(str("SPEEX/16000"));
    EXPECT_EQ(parse_codec_name(str("speex")), id);
    EXPECT_EQ(parse_codec_name(str("SPEEX")), id);
}

TEST(codec_table, mapping_keeps_both_directions) {
    codec_mapping m;
    EXPECT_EQ(m.get_codec(96), -1);
    EXPECT_EQ(m.get_payload(42), -1);
    m.add(96, 42);
    // Two payloads may lead to one codec: both forward entries stay, while the reverse entry is
    // overwritten, so 42 answers with 97, the last one added.
    m.add(97, 42);
    EXPECT_EQ(m.get_codec(96), 42);
    EXPECT_EQ(m.get_codec(97), 42);
    EXPECT_EQ(m.get_payload(42), 97);
    m.preference = {42, 42};
    m.clear();
    EXPECT_EQ(m.get_codec(96), -1);
    EXPECT_TRUE(m.preference.empty());
}

TEST(codec_table, preference_from_tokens) {
    register_codecs();
    struct {
        const char* text;
        std::vector<int*> codecs;
    } cases[] = {{"0 8 9 18 2 3", {&codec_ulaw, &codec_alaw, &codec_g722, &codec_g729, &codec_g726, &codec_gsm}},
                 {"  18 0 0  nonsense \r\n", {&codec_g729, &codec_ulaw, &codec_ulaw}},
                 {"", {}},
                 {" \t\r\n ", {}},
                 {"97 13 pcma l16", {&codec_cn, &codec_alaw, &codec_linear}}};
    for (const auto& c : cases) {
        std::vector<int> expected;
        for (int* p : c.codecs) expected.push_back(*p);
        // The telephone-event codec ends every list, even for empty text. Duplicates stay and
        // unknown tokens are skipped: "18 0 0 nonsense" gives g729, ulaw, ulaw, dtmf.
        expected.push_back(codec_dtmf);
        // The leftover 77 shows that parsing replaces the list rather than appending to it.
        std::vector<int> list = {77};
        parse_codec_preference(str(c.text), list);
        EXPECT_EQ(list, expected) << c.text;
    }
}

// Through the setting, which delivers payload numbers.
TEST(codec_table, preference_from_the_setting) {
    test_support::scratch_dir dir;
    struct {
        const char* value;
        std::vector<int> payloads;
    } cases[] = {{"0 8 9 18 2 3", {0, 8, 9, 18, 2, 3, 101}}, {"", {101}},
                 {"g729 alaw", {18, 8, 101}}, {"nonsense", {101}}};
    for (const auto& c : cases) {
        set_setting_raw(s_codec_preference, str(c.value));
        load_codec_preference();
        EXPECT_EQ(local_codec_preference(), c.payloads) << c.value;
    }
    set_setting_raw(s_codec_preference, str("g729"));
    load_codec_preference();
    // The mapping's own list holds codec ids, whereas local_codec_preference() above gives payload
    // numbers: g729 is 8 here and 18 there.
    EXPECT_EQ(local_codec_maping.preference, (std::vector<int>{codec_g729, codec_dtmf}));
}

// Every rtpmap of every remote SDP registers its name: past the cap, new
// names share one id that no codec decodes, and earlier ids stay.
TEST(codec_table, learned_names_are_capped) {
    register_codecs();
    int kept = get_codec_id(str("keepme/8000"));
    // Going 50 past the cap overflows the registry however many names earlier tests left in it. It
    // stays full for the rest of the process.
    for (int i = 0; i < codec_name_cap + 50; i++) get_codec_id(str::format("x-made-up-%d/8000", i));
    int overflow = codec_overflow_id();
    ASSERT_GT(overflow, 0);
    EXPECT_EQ(get_codec_id(str("another-new/8000")), overflow);
    EXPECT_EQ(get_codec_id(str("yet-another/16000")), overflow);
    EXPECT_EQ(get_codec_name(overflow).length(), 0);
    EXPECT_EQ(parse_codec_name(str("another-new")), -1);
    EXPECT_EQ(get_codec_id(str("keepme/8000")), kept);
    EXPECT_EQ(get_codec_id(str("PCMU/8000")), codec_ulaw);
    EXPECT_EQ(get_codec_id(str("g729a/8000")), codec_g729);
    // If the shared id equalled a built-in one, every name past the cap would pass for that codec.
    for (int* c : {&codec_dtmf, &codec_ulaw, &codec_alaw, &codec_gsm, &codec_g726, &codec_linear, &codec_g722,
                   &codec_g729, &codec_cn})
        EXPECT_NE(*c, overflow);
}

}  // namespace
