// Call-IDs of the dialogs the exchange starts, and the prompt language of a
// call.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "config/call_ids.h"
#include "calls_fixture.h"
#include "config/table.h"

using namespace calls_test;

namespace {

class CallIds : public calls_fixture {};

}  // namespace

TEST_F(CallIds, CallIdFormAndSpread) {
    std::regex form("^[0-9a-f]{8}@pbx$");
    std::set<std::string> seen;
    int digit_count[16] = {};
    for (int i = 0; i < 4000; i++) {
        std::string id = S(make_call_id());
        ASSERT_EQ(id.size(), 12u);
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
        for (int k = 0; k < 8; k++) digit_count[id[k] <= '9' ? id[k] - '0' : id[k] - 'a' + 10]++;
    }
    // 32 random bits: a repeat among 4000 is about a one-in-500 event; two
    // would point at a weak source.
    EXPECT_GE(seen.size(), 3999u);
    // Every digit turns up in every position-averaged count near 2000.
    for (int d = 0; d < 16; d++) EXPECT_GT(digit_count[d], 1500) << d;
}

TEST_F(CallIds, AudioLanguageFallsThroughItsLevels) {
    int c = add_cobj(domain);
    domains.set(domain, str("lang_audio"), str("de"), false, false);
    cobjs.set(c, str("lang"), str("fr"), false, false);
    set_setting(s_language_audio, str("es"), false);
    EXPECT_EQ(S(cobj_audio_language(c)), "fr");
    cobjs.set(c, str("lang"), str(), false, false);
    EXPECT_EQ(S(cobj_audio_language(c)), "de");
    domains.set(domain, str("lang_audio"), str(), false, false);
    EXPECT_EQ(S(cobj_audio_language(c)), "es");
    set_setting(s_language_audio, str(), false);
    EXPECT_EQ(S(cobj_audio_language(c)), "en");

    // Call object 0, a missing one, one whose domain is not a number.
    set_setting(s_language_audio, str("nl"), false);
    domains.set(domain, str("lang_audio"), str("de"), false, false);
    EXPECT_EQ(S(cobj_audio_language(0)), "nl");
    EXPECT_EQ(S(cobj_audio_language(c + 50)), "nl");
    EXPECT_EQ(S(cobj_audio_language(-4)), "nl");
    EXPECT_EQ(S(cobj_audio_language(1L << 40)), "nl");
    cobjs.set(c, str("domain"), str("x"), false, false);
    EXPECT_EQ(S(cobj_audio_language(c)), "nl");
    set_setting(s_language_audio, str(), false);
    EXPECT_EQ(S(cobj_audio_language(0)), "en");
}
