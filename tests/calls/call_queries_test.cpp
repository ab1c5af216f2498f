// Ring-back file, emergency numbers and the CO line a leg takes.
#include <gtest/gtest.h>

#include <fstream>

#include "calls/call_objects.h"
#include "calls/call_queries.h"
#include "calls_fixture.h"
#include "config/table.h"

using namespace calls_test;

namespace {

// The tests put settings straight into the user and domain tables and then call the query
// functions, so no call has to be routed first. The audio files are created under relative names,
// in the working directory of the test process.
class CallQueries : public calls_fixture {
protected:
    static void write(const char* name, const char* content) {
        // Binary mode keeps the content byte for byte. Empty content still creates the file, with
        // length zero, which is how empty.wav differs from missing.wav.
        std::ofstream f(name, std::ios::binary);
        f << content;
    }
};

}  // namespace

TEST_F(CallQueries, RingbackFallsThroughMissingAndEmptyFiles) {
    write("own.wav", "RIFF....");
    write("dom.wav", "RIFF....");
    write("empty.wav", "");
    struct {
        const char* rf;
        const char* rb;
        const char* expected;
    } cases[] = {
        {"own.wav", "dom.wav", "own.wav"},         {"missing.wav", "dom.wav", "dom.wav"},
        {"empty.wav", "dom.wav", "dom.wav"},       {"", "dom.wav", "dom.wav"},
        {"missing.wav", "empty.wav", "$t/ringback.wav"}, {"", "", "$t/ringback.wav"},
        {"", "nowhere/x.wav", "$t/ringback.wav"},
    };
    // The user's rf is tried first, then the domain's rb, then the built-in tone. A name that is
    // unset, missing or of length zero falls through to the next step, so "empty.wav" with
    // "dom.wav" gives "dom.wav".
    for (auto& k : cases) {
        users.set(alice, str("rf"), str(k.rf), false, false);
        domains.set(domain, str("rb"), str(k.rb), false, false);
        EXPECT_EQ(S(get_ringback_file(alice)), k.expected) << k.rf << " / " << k.rb;
    }
    // No account, a missing one: the tone.
    EXPECT_EQ(S(get_ringback_file(0)), "$t/ringback.wav");
    EXPECT_EQ(S(get_ringback_file(alice + 100)), "$t/ringback.wav");
}

TEST_F(CallQueries, EmergencyNumbers) {
    int other = add_domain("other.example");
    domains.set(domain, str("e911"), str("  112   999 0800  "), false, false);
    // The first flag asks the domain's own list, the second also accepts 911 for a domain without
    // a list, for domain 0 and for an id past the last one added. Numbers are compared whole: "11"
    // is part of 112 and 911 but matches neither, and " 112" fails for its blank.
    struct {
        int domain;
        const char* number;
        bool own, any;
    } cases[] = {
        {domain, "112", true, true},  {domain, "999", true, true},   {domain, "0800", true, true},
        {domain, "911", false, true}, {domain, "11", false, false},  {domain, "", false, false},
        {domain, " 112", false, false}, {other, "911", false, true}, {other, "112", false, false},
        {0, "911", false, true},      {0, "112", false, false},      {other + 5, "911", false, true},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(std::string(k.number) + " in " + std::to_string(k.domain));
        EXPECT_EQ(is_domain_emergency_number(k.domain, str(k.number)), k.own);
        EXPECT_EQ(is_emergency_number(k.domain, str(k.number)), k.any);
    }
    // "911" of the domain's own only when it is one of its words.
    domains.set(other, str("e911"), str("911"), false, false);
    EXPECT_TRUE(is_domain_emergency_number(other, str("911")));
    // The list ends at its first line end.
    domains.set(other, str("e911"), str("110\r\n112"), false, false);
    // The carriage return directly after 110 must not count as part of the word, or this number
    // would be missed.
    EXPECT_TRUE(is_domain_emergency_number(other, str("110")));
    EXPECT_FALSE(is_domain_emergency_number(other, str("112")));
}
