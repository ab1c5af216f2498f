// Automatic recordings and their file names, client matter codes and the
// renaming they cause, automatic codes, callers in the address book, and the
// account template of external voicemail.
#include <gtest/gtest.h>

#include "calls/call_events.h"
#include "calls/call_recording.h"
#include "config/number_format.h"
#include "core/time.h"
#include "routing_fixture.h"

namespace {

using namespace routing_fixture;

// 2026-12-14 01:02:03 UTC.
void fixed_clock(uint64_t& ms) { ms = 1797210123000ull; }

// Every test runs at the same fixed moment, so dates and times in file names and expiry dates can
// be compared as literal text.
class recording_test : public routing_test_base {
protected:
    void SetUp() override {
        routing_test_base::SetUp();
        timestamp::set_wall_clock(fixed_clock);
        // Location and compression start out empty, so a test records only after it has set a
        // location itself.
        set_setting(s_record_location, str(), false);
        set_setting(s_record_compress, str(), false);
        // Reading the queue also empties it. Messages caused by the setup are dropped here, and
        // the counts in the tests cover only what the tests trigger.
        sent();
    }
    void TearDown() override {
        // The clock is set for the whole process, not for the fixture object. It has to be taken
        // back here, or tests that run later would still see the fixed time.
        timestamp::set_wall_clock(nullptr);
        routing_test_base::TearDown();
    }
    // Only the template, the caller, the matter code and the member vary. The account is 201, the
    // direction "o", the called number 202, the zone GMT and the leg's id 5, which is why
    // "$n-$u-$l" gives "201-202-5".
    std::string expand(const char* tmpl, const char* from, const char* cmc, const char* member) {
        return S(expand_record_file_name(str(tmpl), d, a201, str("o"), str(from), str("202"), str("GMT"),
                                         str(cmc), str("5"), str(member)));
    }
};

TEST_F(recording_test, file_name_template) {
    // An unknown letter such as $q and a lone $ at the end expand to nothing, while $$ gives one
    // dollar sign. With an empty member the dash before $x disappears too. Without a matter code
    // $c leaves the mark %cmc%, which a later code can fill. In "../../etc/x" the leading dot and
    // each slash become underscores, giving "_._.._etc_x"; the other dots stay.
    struct { const char* tmpl; const char* from; const char* cmc; const char* member; const char* name; } cases[] = {
        {"$r/$o/$a-$d-$t-$x", "201", "", "", "recordings/pbx.example/201-20261214-010203"},
        {"$r/$o/$a-$d-$t-$x", "201", "", "Bo", "recordings/pbx.example/201-20261214-010203-Bo"},
        {"$R/$M/$A_$I$i$$", "201", "", "", "recordings/pbx.example/201_oo$"},
        {"$r/$n-$u-$l.wav", "201", "", "", "recordings/201-202-5.wav"},
        {"$r/$c.wav", "201", "", "", "recordings/%cmc%.wav"},
        {"$r/$c.wav", "201", "77", "", "recordings/77.wav"},
        {"$q$r$", "201", "", "", "recordings"},
        // Values from the network never leave the directory.
        {"$r/$n.wav", "../../etc/x", "", "", "recordings/_._.._etc_x.wav"},
        {"$r/$c.wav", "201", "a\\b\n", "", "recordings/a_b_.wav"},
        {"$r/$c.wav", "201", ".hidden", "", "recordings/_hidden.wav"},
        {"$r/$n.wav", "Al Bo", "", "", "recordings/Al_Bo.wav"},
    };
    for (auto& c : cases) EXPECT_EQ(expand(c.tmpl, c.from, c.cmc, c.member), c.name) << c.tmpl;
    // A single value is cut to 64 characters, so 1024 sevens leave 64 in the name.
    std::string long_cmc(1024, '7');
    EXPECT_EQ(expand("$c", "201", long_cmc.c_str(), ""), std::string(64, '7'));
}

TEST_F(recording_test, one_recording_per_file_and_compression) {
    // Without a location there is nothing to record to: the result is 0 and no message is queued.
    EXPECT_EQ(cobj_start_recording(call, primary, a201, str("o"), str()), 0);
    EXPECT_TRUE(sent().empty());
    set_setting(s_record_location, str("$r/$a-$i"), false);
    // Only the exact lower-case word "false" turns compression off. Empty, "False" and "no" all
    // leave it on.
    struct { const char* compress; const char* flag; } cases[] = {
        {"", "true"}, {"false", "false"}, {"False", "true"}, {"no", "true"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.compress);
        set_setting(s_record_compress, str(c.compress), false);
        // The column rec lists the files this leg is already recorded to. It is cleared because
        // each pass expands to the same name, recordings/201-o, and from the second pass on the
        // start would otherwise be refused as a duplicate.
        legs.set(primary, str("rec"), str(), false, false);
        facility_log app(LOG_APP, 8);
        EXPECT_EQ(cobj_start_recording(call, primary, a201, str("o"), str()), 1);
        // The same direction gives the same file name, so the second start returns 0. The single
        // SetRecording counted below shows that it queued nothing either.
        EXPECT_EQ(cobj_start_recording(call, primary, a201, str("o"), str()), 0);
        EXPECT_EQ(count_containing(app, "The call " + std::to_string(call) + " is being recorded at recordings/201-o"), 1);
        auto rec = commands(sent(), "SetRecording");
        ASSERT_EQ(rec.size(), 1u);
        EXPECT_EQ(rec[0]["CallID"], "5");
        EXPECT_EQ(rec[0]["ID"], "tape");
        EXPECT_EQ(rec[0]["RecordFile"], "recordings/201-o");
        EXPECT_EQ(rec[0]["RecordCompress"], c.flag);
        EXPECT_EQ(rec[0]["Append"], "false");
    }
    // The direction "i" gives a different name, so a second recording may run on the same leg. The
    // column then holds both names, separated by a blank.
    EXPECT_EQ(cobj_start_recording(call, primary, a201, str("i"), str()), 1);
    EXPECT_EQ(S(legs.get(primary, str("rec"))), "recordings/201-o recordings/201-i");
}

TEST_F(recording_test, client_matter_code_renames_from_the_stored_name) {
    // The recording starts before the call has a code, so the name stored with the leg is
    // "recordings/%cmc%-5", with the mark still in it.
    set_setting(s_record_location, str("$r/$c-$l"), false);
    int other = leg_create(false, str("9"), str("x@pbx"), str(), str(), call, false);
    ASSERT_EQ(cobj_start_recording(call, primary, a201, str("o"), str()), 1);
    sent();
    // Each new name is built from the stored one and not from the previous rename: 88 after 77
    // gives "88-5". An empty code removes the mark and leaves "-5".
    struct { const char* cmc; const char* file; } cases[] = {
        {"77", "recordings/77-5"}, {"88", "recordings/88-5"}, {"../x", "recordings/_._x-5"},
        {"", "recordings/-5"}};
    for (auto& c : cases) {
        cobj_set_cmc(call, str(c.cmc));
        // The call keeps the code as entered, even "../x". Only the copy that goes into the file
        // name is changed, to "_._x".
        EXPECT_EQ(S(cobjs.get(call, str("cmc"))), c.cmc);
        auto renames = commands(sent(), "ChangeRecordFilename");
        ASSERT_EQ(renames.size(), 1u) << c.cmc;   // the leg without recording gets nothing
        EXPECT_EQ(renames[0]["CallID"], "5");
        EXPECT_EQ(renames[0]["ID"], "tape");
        EXPECT_EQ(renames[0]["RecordFile"], c.file);
    }
    // The mark has to survive every rename. If the stored name took over a real code, the next
    // change would find nothing to replace.
    EXPECT_EQ(S(legs.get(primary, str("rec"))), "recordings/%cmc%-5");
    EXPECT_EQ(S(legs.get(other, str("rec"))), "");
    // A kilobyte of code is kept with the call, a short piece goes into the name.
    std::string big(1024, 'k');
    cobj_set_cmc(call, B(big));
    EXPECT_EQ(S(cobjs.get(call, str("cmc"))), big);
    auto renames = commands(sent(), "ChangeRecordFilename");
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_EQ(renames[0]["RecordFile"], "recordings/" + std::string(64, 'k') + "-5");
}

TEST_F(recording_test, automatic_codes) {
    // A mode is a letter and a width. A counts on from the domain's last_cmc and pads with zeros:
    // 99 with A4 gives 0100. The width is a minimum, so 9 with A1 gives 10. The modes that yield
    // no code leave last_cmc at 5.
    struct { const char* mode; const char* last; const char* code; const char* stored; } cases[] = {
        {"A4", "99", "0100", "0100"}, {"A2", "", "01", "01"}, {"A1", "9", "10", "10"},
        {"", "5", "", "5"},           {"X3", "5", "", "5"},   {"R0", "5", "", "5"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.mode);
        domains.set(d, str("last_cmc"), str(c.last), false, false);
        // The old value separates a code that was not written from one written empty. An empty
        // mode leaves "old" in place, while X3 and R0 overwrite it with an empty text.
        cobjs.set(call, str("cmc"), str("old"), false, false);
        EXPECT_EQ(S(make_cmc(call, d, str(c.mode))), c.code);
        EXPECT_EQ(S(domains.get(d, str("last_cmc"))), c.stored);
        EXPECT_EQ(S(cobjs.get(call, str("cmc"))), *c.mode ? c.code : "old");
    }
    // A random code can only be checked by its form: six characters, all of them digits, and the
    // same text stored with the call.
    std::string r = S(make_cmc(call, d, str("R6")));
    EXPECT_EQ(r.size(), 6u);
    EXPECT_EQ(r.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(S(cobjs.get(call, str("cmc"))), r);
    // Every draw of width 0 collides with an entry without code.
    int entry = adrbook.create_row(false);
    adrbook.set(entry, str("domain"), dec(d), false, false);
    EXPECT_EQ(S(make_cmc(call, d, str("R0"))), "");
    EXPECT_EQ(S(make_cmc(call, d, str("R999999"))).size(), 32u);   // an absurd width is capped
}

TEST_F(recording_test, caller_in_the_address_book) {
    cobjs.set(call, str("from"), str("\"X\" <sip:0301234@carrier.example;user=phone>;tag=9"), false, false);
    // Account 0 makes an entry for the whole domain, with an empty user. The last argument is a
    // lifetime in days: ten days from the fixed 14 December give 20261224.
    int row = adrbook_entry_for_caller(call, 0, d, 10);
    ASSERT_NE(row, 0);
    EXPECT_EQ(S(adrbook.get(row, str("domain"))), std::to_string(d));
    EXPECT_EQ(S(adrbook.get(row, str("user"))), "");
    EXPECT_EQ(S(adrbook.get(row, str("number"))), S(to_global_number(d, str("0301234"))));
    EXPECT_EQ(S(adrbook.get(row, str("display_number"))), "0301234");
    EXPECT_EQ(S(adrbook.get(row, str("expires"))), "20261224");
    // The same caller finds the existing entry again, so repeated calls do not fill the book with
    // duplicates.
    EXPECT_EQ(adrbook_entry_for_caller(call, 0, d, 10), row);
    // An entry of the domain does not stand in for one of an account: 202 gets a row of its own. A
    // lifetime of 0 days leaves the expiry empty.
    int owned = adrbook_entry_for_caller(call, a202, d, 0);
    EXPECT_NE(owned, row);
    EXPECT_EQ(S(adrbook.get(owned, str("user"))), std::to_string(a202));
    EXPECT_EQ(S(adrbook.get(owned, str("expires"))), "");
    // The first text lacks user=phone, the second has no user part, and the last two hold no
    // address at all. Each returns 0 instead of a row.
    for (const char* from : {"<sip:0301234@carrier.example>", "<sip:carrier.example;user=phone>", "", "<>"}) {
        cobjs.set(call, str("from"), str(from), false, false);
        EXPECT_EQ(adrbook_entry_for_caller(call, 0, d, 1), 0) << from;
    }
}

TEST_F(recording_test, account_template) {
    users.set(a201, str("param1"), str("p1"), false, false);
    users.set(a201, str("ani"), str("+4930555"), false, false);
    // $f is not simply appended: "$1$f" gives the caller's user 77 without the p1 before it, and
    // nothing when there is no caller. "$2$f" stays empty although the caller is known. In the
    // longer template $1 gives p1, $A the account's ani and $$ a dollar sign. Account 0 expands $u
    // to nothing, and the unknown $q is dropped.
    struct { const char* tmpl; int account; const char* from; const char* out; } cases[] = {
        {"$1$f", a201, "<sip:77@x.example>", "77"},
        {"$1$f", a201, "", ""},
        {"$2$f", a201, "<sip:77@x.example>", ""},
        {"vm-$u-$1$$@$A", a201, "", "vm-201-p1$@+4930555"},
        {"$u", 0, "", ""},
        {"$q$u", a201, "", "201"},
    };
    for (auto& c : cases)
        EXPECT_EQ(S(expand_account_template(str(c.tmpl), c.account, str(c.from))), c.out) << c.tmpl;
}

}  // namespace
