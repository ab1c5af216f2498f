// The star-code handler: the code table of a new domain, the handler's
// write-back, every code's action (one table over the dialled text, the
// cells before and after and the state), the account lists and the
// greeting descriptions.
#include "groups/starcode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "calls/feature_codes.h"
#include "starcode_fixture.h"


namespace {

using namespace starcode_fixture;

// Adds nothing to the base but a suite name of its own; the shared set-up runs before each test,
// so no test may count on what another one left behind.
class starcode_test : public starcode_test_base {};

// --- The code table -------------------------------------------------------------

TEST_F(starcode_test, a_new_domain_gets_the_44_defaults) {
    // The row is made after the set-up has filled its own domain, so whatever stands in its code
    // columns comes from the one call below.
    int fresh = domains.create_row(false);
    fill_empty_star_codes(fresh);
    std::ifstream in(TOLVARD_FIXTURES "/voice/star_code_defaults.tsv");
    ASSERT_TRUE(in.good()) << "fixture missing";
    std::string line;
    int columns = 0, set = 0;
    while (std::getline(in, line)) {
        // Each line is a column name, a tab and the default. A column with an empty default still
        // needs its tab: without one, find gives npos, npos + 1 wraps to 0, and the whole line
        // would be taken for the value too.
        std::string column = line.substr(0, line.find('\t'));
        std::string value = line.substr(line.find('\t') + 1);
        SCOPED_TRACE(column);
        EXPECT_EQ(S(domains.get(fresh, B(column))), value);
        columns++;
        if (!value.empty()) set++;
    }
    // The loop alone would pass on an empty or shortened file. The two counts pin that 45 columns
    // were compared and that 44 of them carry a value, so exactly one default is empty.
    EXPECT_EQ(columns, 45);
    EXPECT_EQ(set, 44);
    EXPECT_EQ(S(domains.get(fresh, str("code_page"))), "");
}

TEST_F(starcode_test, longer_exact_codes_and_empty_columns_end_in_unavail) {
    // The forward is there as a tell-tale: if "*72123" were taken for "*72", the clear code, this
    // 300 would be gone afterwards.
    set_ext(a201, "cfa", "300");
    // Routing and handler answer differently here on purpose of the check: the text counts as a
    // star code and reaches the handler, which then finds no action for the digits behind "*72".
    EXPECT_TRUE(is_star_code(d, str("*72123")));
    EXPECT_EQ(run_code("*72123"), "unavail");
    EXPECT_EQ(ext(a201, "cfa"), "300");
    // The seize codes and an empty page code are there but do nothing.
    domains.set(d, str("code_page"), str("*55"), false, false);
    // Besides the seize codes this covers the page code set just above, alone and with a digit
    // behind it, and the texts with no code in them at all: empty, a lone "#" and a lone "*".
    for (const char* t : {"*602", "*6031", "*55", "*559", "", "#", "*"}) EXPECT_EQ(run_code(t), "unavail") << t;
    // With every code column empty nothing is a code, here or in routing.
    for (const char* c : {"code_dnde", "code_dndd", "code_cfad", "code_cfae", "code_credit", "code_wakeup",
                          "code_cleanup", "code_rec", "code_trace"})
        domains.set(d, str(c), str(), false, false);
    // An empty column must not match as a prefix of everything. Each text dialled here belonged to
    // one of the columns just emptied, for instance "*71200" to code_cfae with 200 as its number.
    for (const char* t : {"*78", "*72", "*71200", "*61", "*62", "*84", "*98", "*63"}) {
        EXPECT_EQ(run_code(t), "unavail") << t;
        EXPECT_FALSE(is_star_code(d, str(t)) && std::string(t) == "*78");
    }
    // The state alone would not show a half-done action, so the cells are read too: "*78" has not
    // switched dnd on, and neither "*72" nor "*71200" has touched the 300 set at the start.
    EXPECT_EQ(ext(a201, "dnd"), "");
    EXPECT_EQ(ext(a201, "cfa"), "300");
}

// --- The handler object -------------------------------------------------------------

TEST_F(starcode_test, only_changed_columns_are_written_back) {
    // The columns watched in every case. A new column that the handler writes back has to be added
    // here, or a stray write to it goes unnoticed.
    const char* all[] = {"is", "if", "i1", "i2", "i3", "i4", "iu"};
    // Each column gets a text of its own, such as "is-old" and "i1-old", so a value written to the
    // wrong column shows up. The account column is then set to a real id.
    for (const char* c : all) cobjs.set(call, str(c), str::format("%S-old", c), false, false);
    cobjs.set(call, str("iu"), dec(a201), false, false);
    // The change is a plain function pointer, so its lambda cannot capture anything. The map names
    // just the columns that must differ afterwards; a column left out of it must keep its text.
    struct {
        const char* name;
        void (*change)(starcode&);
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"nothing", [](starcode&) {}, {}},
        {"state", [](starcode& s) { s.state = str("cfr1"); }, {{"is", "cfr1"}}},
        {"texts",
         [](starcode& s) { s.prompts = str("a b"), s.entry = str("12"), s.second = str("x"), s.third = str("7"); },
         {{"if", "a b"}, {"i1", "12"}, {"i2", "x"}, {"i3", "7"}}},
        {"account is never written", [](starcode& s) { s.account = 99; }, {}},
        {"failures", [](starcode& s) { s.failures = 2; }, {{"i4", "2"}}},
    };
    // The cases share one row and are not reset in between, so the old values are read again for
    // each: after the second case "is" holds "cfr1", and the third must leave that alone.
    for (auto& c : cases) {
        std::map<std::string, std::string> before;
        for (const char* k : all) before[k] = col(call, k);
        run(c.change);
        for (const char* k : all) {
            auto e = c.expected.find(k);
            EXPECT_EQ(col(call, k), e == c.expected.end() ? before[k] : e->second) << c.name << " " << k;
        }
    }
    // A hand-over leaves the new owner's columns; a removed row stays removed.
    run([&](starcode& s) {
        s.state = str("dnde");
        cobjs.set(call, str("is"), str("owned"), false, false);
        // With cobj at 0 the handler has let go of the row. Its state was changed to "dnde"
        // before, and without this line the write-back at the end of run would put that over
        // "owned".
        s.cobj = 0;
    });
    EXPECT_EQ(state(), "owned");
    run([&](starcode& s) {
        s.state = str("dnde");
        // The handler still has a changed state when its row goes away. The write-back must notice
        // that the row is gone and not bring it back.
        cobjs.delete_row(call);
    });
    EXPECT_FALSE(cobjs.has_row(call));
}

TEST_F(starcode_test, a_code_answers_with_its_prompt_and_the_mailbox_codes_hand_over) {
    // A second leg on the same call, so that there is a leg besides the caller's for the code to
    // end.
    int other = leg_create(false, str("6"), str("other@host"), str(), str(), call, false);
    // This goes through on_code rather than the run_code helper, because the connected state, the
    // ended leg and the prompt are looked at here and not just the resulting state.
    run([](starcode& s) { s.on_code(str("*78"), false); });
    EXPECT_EQ(col(call, "state"), "connected");
    EXPECT_EQ(state(), "dnde");
    EXPECT_EQ(ext(a201, "dnd"), "true");
    auto out = sent();
    auto states = commands(out, "SetDialogState");
    // The other leg is ended, the caller hears the confirmation with 200.
    ASSERT_FALSE(states.empty());
    // The last command is the one for the caller, so back() is read: file, code and alert flag
    // must all stand in that single command.
    EXPECT_EQ(states.back()["PlayFile"], "audio_en/code_dnde.wav");
    EXPECT_EQ(states.back()["StateCode"], "200");
    EXPECT_EQ(states.back()["PlayAlert"], "true");
    // Either outcome counts as ended: the row may still be there marked as terminated, or it may
    // already have been removed.
    EXPECT_TRUE(legs.get(other, str("state")) == "terminated" || !legs.has_row(other));
    // The confirmation ends the call busy once played.
    eof();
    // The helper reports only codes of 300 and up, so the earlier 200 of the confirmation could
    // not satisfy this line.
    EXPECT_EQ(ended(sent()), "486 Busy Here");

    // "*97": the caller's own mailbox takes the call and owns the row.
    SetUp();
    // The set-up is run again by hand just before this, as the first half has ended its call with
    // 486 and the mailbox needs a live one.
    run([](starcode& s) { s.on_code(str("*97"), false); });
    EXPECT_EQ(col(call, "type"), "mailbox");
    EXPECT_NE(state(), "mailbox");  // the mailbox wrote its own state
}

// --- The actions ------------------------------------------------------------------------

TEST_F(starcode_test, every_code_from_dialled_text_to_state) {
    // Both ids are declared ahead of the table because its lambdas capture them by reference. The
    // loop below assigns them anew for each case, and the lambdas then see the current ids.
    int hunt = add_account(d, "600", "hunts");
    int queue = add_account(d, "500", "acds");
    // One row of the table: before prepares the cells, dialled is run, state is the text expected
    // back, and after checks the cells. The strings are const char*, so only literals or other
    // lasting texts belong in them.
    struct code_case {
        const char* name;
        std::function<void()> before;
        const char* dialled;
        const char* state;
        std::function<void()> after;
        const char* entry;  // nullptr: not looked at
    };
    // Many cases come in pairs that differ in one cell, so the permission or setting behind the
    // outcome can be read off: "*80" gives "not_allowed" by default and "cfaa" once predir is "*".
    std::vector<code_case> cases = {
        {"white list: no call record goes on", [] {}, "*91", "unavail", [] {}, nullptr},
        {"block caller id", [] {}, "*67", "bcide", [&] { EXPECT_EQ(ext(a201, "block_cid"), "true"); }, nullptr},
        {"show caller id", [] {}, "*68", "bcidd",
         [&] {
             EXPECT_EQ(ext(a201, "block_cid"), "false");
             EXPECT_GE(notes("send_extension_status_email", a201), 1);
         },
         nullptr},
        {"hot desking", [] {}, "*70", "cfr1", [] {}, nullptr},
        {"clear forward all", [&] { set_ext(a201, "cfa", "300"); }, "*72", "cfad",
         [&] { EXPECT_EQ(ext(a201, "cfa"), ""); }, nullptr},
        {"clear forward busy", [&] { set_ext(a201, "cfb", "300"); }, "*74", "cfbd",
         [&] { EXPECT_EQ(ext(a201, "cfb"), ""); }, nullptr},
        {"clear forward no answer", [&] { set_ext(a201, "cfn", "300"); }, "*76", "cfnd",
         [&] { EXPECT_EQ(ext(a201, "cfn"), ""); }, nullptr},
        {"dnd on", [] {}, "*78", "dnde", [&] { EXPECT_EQ(ext(a201, "dnd"), "true"); }, nullptr},
        {"dnd off with a leg: no callback", [&] { set_ext(a201, "dnd", "true"); }, "*79", "dndd",
         [&] {
             EXPECT_EQ(ext(a201, "dnd"), "false");
             // The call still has a leg of 201, so the extension is not idle: the callback row of
             // the set-up must stay although do-not-disturb is off again.
             EXPECT_EQ(autocallback.count(str("tuser"), dec(a201)), 1);
         },
         nullptr},
        {"dnd off without legs: callbacks checked",
         [&] { legs.set(primary, str("ext"), str(), false, false); }, "*79", "dndd",
         [&] {
             // Emptying the leg's ext column in the preparation leaves 201 without a leg. The
             // waiting callback is then started, which removes its row, so the count drops from 1
             // to 0.
             EXPECT_EQ(autocallback.count(str("tuser"), dec(a201)), 0);
         },
         nullptr},
        {"one code for dnd: on", [&] { domains.set(d, str("code_dndd"), str("*78"), false, false); }, "*78", "dnde",
         [&] { EXPECT_EQ(ext(a201, "dnd"), "true"); }, nullptr},
        {"one code for dnd: off",
         [&] {
             // With the same text in both columns the present setting decides: an empty dnd is
             // switched on, as in the case before, and "true" is switched off here.
             domains.set(d, str("code_dndd"), str("*78"), false, false);
             set_ext(a201, "dnd", "true");
         },
         "*78", "dndd", [&] { EXPECT_EQ(ext(a201, "dnd"), "false"); }, nullptr},
        {"agent login to all: no queue accepts", [] {}, "*64", "unavail",
         [&] {
             // No jump list was set for the queue in this case, so it does not take 201. Neither
             // the agents text nor the login table may change then.
             EXPECT_EQ(S(acds.get(record_of(queue), str("agents"))), "");
             EXPECT_EQ(login.row_count(), 0);
         },
         nullptr},
        {"agent login to one queue",
         [&] { acds.set(record_of(queue), str("jump"), str("2*"), false, false); }, "*64500", "agent_login",
         [&] {
             // The queue's agents text holds the user name, 201, while the login row is found by
             // the ids of the account and the queue. Both have to be written for a login.
             EXPECT_EQ(S(acds.get(record_of(queue), str("agents"))), "201");
             EXPECT_EQ(login.count2(str("e"), dec(a201), str("g"), dec(queue)), 1);
         },
         nullptr},
        {"agent logout of one queue",
         [&] {
             acds.set(record_of(queue), str("jump"), str("2*"), false, false);
             // The caller stands last in a list of two, so the check shows that just this name is
             // taken out and 202 stays logged in.
             acds.set(record_of(queue), str("agents"), str("202 201"), false, false);
         },
         "*65500", "agent_logout", [&] { EXPECT_EQ(S(acds.get(record_of(queue), str("agents"))), "202"); }, nullptr},
        {"agent code with an unknown queue goes on",
         [&] { domains.set(d, str("code_wakeup"), str("*64"), false, false); }, "*64999", "unavail",
         [&] { EXPECT_EQ(login.row_count(), 0); }, nullptr},
        {"intercom asks", [] {}, "*90", "ie", [] {}, nullptr},
        {"intercom with a number", [] {}, "*90202", "not_allowed", [] {}, nullptr},
        {"clear message waiting", [&] { set_ext(a201, "vm_indicator", "1/0 (0/0)"); }, "*99", "clrvm",
         [&] {
             EXPECT_EQ(ext(a201, "vm_indicator"), "");
             // Clearing the cell is not enough for the phone's indicator, so exactly one update
             // must be sent along with it.
             EXPECT_EQ(notes("update_mwi", a201), 1);
         },
         nullptr},
        {"reject anonymous", [] {}, "*88", "banoe", [&] { EXPECT_EQ(ext(a201, "anonymous"), "true"); }, nullptr},
        {"accept anonymous", [] {}, "*89", "banod", [&] { EXPECT_EQ(ext(a201, "anonymous"), "false"); }, nullptr},
        {"voicemail e-mail without address", [] {}, "*95", "unavail",
         [&] { EXPECT_EQ(ext(a201, "vmail_option"), ""); }, nullptr},
        {"voicemail e-mail", [&] { set_ext(a201, "email_address", "a@b.example"); }, "*95", "vme",
         [&] {
             EXPECT_EQ(ext(a201, "vmail_option"), "read");
             EXPECT_EQ(ext(a201, "email_vmail"), "attach");
         },
         nullptr},
        {"voicemail kept", [] {}, "*96", "vmd",
         [&] {
             // The two voicemail codes set the same pair of columns, and both must move together:
             // "read" goes with "attach", "keep" with "none".
             EXPECT_EQ(ext(a201, "vmail_option"), "keep");
             EXPECT_EQ(ext(a201, "email_vmail"), "none");
         },
         nullptr},
        {"redirect groups without predir", [] {}, "*80", "not_allowed", [] {}, nullptr},
        {"redirect all groups", [&] { set_ext(a201, "predir", "*"); }, "*80", "cfaa",
         [&] { EXPECT_EQ(col(call, "i2"), ""); }, nullptr},
        {"redirect one group", [&] { set_ext(a201, "predir", "*"); }, "*80600", "cfaa",
         [&] { EXPECT_EQ(col(call, "i2"), "600"); }, nullptr},
        {"redirect no account", [&] { set_ext(a201, "predir", "*"); }, "*80999", "not_exist", [] {}, nullptr},
        {"redirect an extension", [&] { set_ext(a201, "predir", "*"); }, "*80202", "not_allowed", [] {}, nullptr},
        {"forward all asks", [] {}, "*71", "cfae", [] {}, nullptr},
        {"forward all with a minus", [] {}, "*71-200", "cfae2", [&] { EXPECT_EQ(ext(a201, "cfa"), "200"); }, "200"},
        {"forward all to the own number clears", [&] { set_ext(a201, "cfa", "300"); }, "*71201", "cfad",
         [&] { EXPECT_EQ(ext(a201, "cfa"), ""); }, nullptr},
        {"forward busy", [] {}, "*73555", "cfbe2", [&] { EXPECT_EQ(ext(a201, "cfb"), "555"); }, "555"},
        {"forward busy asks", [] {}, "*73", "cfbe", [] {}, nullptr},
        {"forward no answer", [] {}, "*75-9", "cfne2", [&] { EXPECT_EQ(ext(a201, "cfn"), "-9"); }, "-9"},
        {"park: no orbit free", [] {}, "*85", "park_failed", [] {}, nullptr},
        {"park asks with every orbit", [&] { set_ext(a201, "orbits", "*"); }, "*85", "pe", [] {}, nullptr},
        {"retrieve asks", [] {}, "*86", "re", [] {}, nullptr},
        {"conference without a room", [] {}, "*53", "unavail", [] {}, nullptr},
        {"transfer without destination", [] {}, "*77", "unavail", [] {}, nullptr},
        {"transfer without held call", [] {}, "*77300", "unavail", [] {}, nullptr},
        {"cell phone without cell", [] {}, "*52", "unavail", [] {}, nullptr},
        {"barge without permission falls through", [] {}, "*81202", "unavail",
         [&] { EXPECT_EQ(S(legs.get(primary, str("tap"))), ""); }, nullptr},
        {"listen to a call of two legs",
         [&] {
             set_ext(a201, "listen", "2*");
             // The leg is added to the caller's own call and then given to 202, which makes it a
             // call of two legs. The list "2*" set above covers 202, so listening is permitted.
             int l = leg_create(false, str("7"), str("t@host"), str(), str(), call, false);
             legs.set(l, str("ext"), dec(a202), false, false);
         },
         "*83202", "tap", [&] { EXPECT_EQ(S(legs.get(primary, str("tap"))), "listen"); }, nullptr},
        {"wake-up for oneself", [] {}, "*62", "wkw", [] {}, nullptr},
        {"wake-up for another without permission", [] {}, "*62202", "unavail",
         [&] { EXPECT_EQ(col(call, "iu"), std::to_string(a201)); }, nullptr},
        {"wake-up for another with permission", [&] { set_ext(a201, "cleanup", "202"); }, "*62202", "wkw",
         [&] { EXPECT_EQ(col(call, "iu"), std::to_string(a202)); }, nullptr},
        {"wake-up for a group", [&] { set_ext(a201, "cleanup", "*"); }, "*62600", "unavail", [] {}, nullptr},
        {"credit", [] {}, "*61", "credit", [] {}, nullptr},
        {"clean-up of the own extension", [] {}, "*84", "cleanup", [] {}, nullptr},
        {"clean-up of a name that is no account", [] {}, "*84999", "cleanup", [] {}, nullptr},
        {"clean-up of another without permission", [] {}, "*84202", "not_allowed", [] {}, nullptr},
        {"clean-up of another", [&] { set_ext(a201, "cleanup", "200-299"); }, "*84202", "cleanup", [] {}, nullptr},
        {"trace without a record", [] {}, "*63", "unavail", [] {}, nullptr},
    };
    (void)hunt;
    // The set-up is repeated for each case, so a forward or permission from one row cannot decide
    // the next. The order of the rows therefore does not matter.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The groups are added again after the set-up and before the preparation, which already
        // reads the queue's id.
        hunt = add_account(d, "600", "hunts");
        queue = add_account(d, "500", "acds");
        c.before();
        // The log capture has to exist before the code runs, as the lines counted further down are
        // written during that run.
        facility_log log(LOG_APP, 5);
        EXPECT_EQ(run_code(c.dialled), c.state);
        c.after();
        if (c.entry) {
            EXPECT_EQ(entry(), c.entry);
        }
        // What a few cases leave in the entry or the log.
        const std::map<std::string, std::string> entries = {
            {"clean-up of the own extension", std::to_string(a201)},
            {"clean-up of a name that is no account", std::to_string(a201)},
            {"clean-up of another", std::to_string(a202)}};
        // These lookups go by the case's name. Renaming a case in the table without renaming it
        // here drops its extra check without any test failing.
        const std::map<std::string, std::string> logged = {
            {"clean-up of another without permission", "Cleaning up of extension 202 failed, permission denied"},
            {"barge without permission falls through", "Call barge in to 202 failed, permission denied"},
            {"transfer without destination", "Transfer: No destination behind the code"},
            {"agent login to one queue", "Agent 201 trying to log in to 500"},
            {"agent logout of one queue", "Agent 201 trying to log out of 500"}};
        // For "*84999" the entry expected is the id of 201: a name that is no account falls back
        // to the caller's own extension, whereas "*84202" puts the id of 202 there.
        if (auto e = entries.find(c.name); e != entries.end()) {
            EXPECT_EQ(entry(), e->second);
        }
        if (auto l = logged.find(c.name); l != logged.end()) {
            // Exactly one line is wanted, so a message written twice fails just as a missing one
            // does.
            EXPECT_EQ(count_containing(log, l->second), 1);
        }
        // No other account was touched.
        EXPECT_EQ(ext(a202, "dnd") + ext(a202, "cfa") + ext(a203, "cfa"), "");
    }
}

TEST_F(starcode_test, white_and_black_list_the_last_caller) {
    int record = cdre.create_row(false);
    cdre.set(record, str("u"), dec(a201), false, false);
    // A full From text with display name and tag. The number expected below is only the user part
    // of the address, 5551234.
    cdre.set(record, str("f"), str("\"Bob\" <sip:5551234@pbx.example>;tag=1"), false, false);
    EXPECT_EQ(run_code("*91"), "white");
    EXPECT_EQ(entry(), "5551234");
    // The entry belongs to one user, so the search takes number and owner together. It gives 0
    // when there is no such row, and the cells below are read only if it found one.
    int row = adrbook.find2(str("number"), str("5551234"), str("user"), dec(a201));
    ASSERT_NE(row, 0);
    EXPECT_EQ(S(adrbook.get(row, str("type"))), "white");
    EXPECT_EQ(S(adrbook.get(row, str("domain"))), std::to_string(d));
    EXPECT_EQ(S(adrbook.get(row, str("display_number"))), "5551234");
    // Taken after the first listing, so it includes the new row; the later comparisons show that
    // no second one is added.
    int rows = adrbook.row_count();
    // The same caller black-listed: the row is retyped, not doubled.
    EXPECT_EQ(run_code("*92"), "black");
    EXPECT_EQ(adrbook.row_count(), rows);
    EXPECT_EQ(S(adrbook.get(row, str("type"))), "black");
    // A newer record of an unknown caller goes on (to "unavail").
    int newer = cdre.create_row(false);
    // The newest record of the user decides. If the handler went back to the older one with
    // 5551234, the answer would be "white" instead of "unavail".
    cdre.set(newer, str("u"), dec(a201), false, false);
    cdre.set(newer, str("f"), str("<sip:anonymous@anonymous.invalid>"), false, false);
    EXPECT_EQ(run_code("*91"), "unavail");
    EXPECT_EQ(adrbook.row_count(), rows);
}

TEST_F(starcode_test, account_lists) {
    // The accounts sit around the lists below: 100 is the lower end of the range 100-199, 150 lies
    // inside it, 205 is named singly, 300 is outside, and bob is not a number.
    int a100 = add_account(d, "100"), a150 = add_account(d, "150"), a205 = add_account(d, "205"),
        a300 = add_account(d, "300"), named = add_account(d, "bob");
    // Each row names every account its list admits; the rest of the five must be refused. The
    // default is what a list without entries, empty or only blanks, gives. A reversed range such
    // as 199-100 admits nobody, and "a-b" is passed over without spoiling the 300 after it.
    struct {
        const char* list;
        bool default_value;
        std::vector<int> admitted;
    } cases[] = {
        {"*", false, {a100, a150, a205, a300, named}},
        {"100-199 205", false, {a100, a150, a205}},
        {"1*", false, {a100, a150}},
        {"", false, {}},
        {"", true, {a100, a150, a205, a300, named}},
        {"  ", true, {a100, a150, a205, a300, named}},
        {"199-100", false, {}},
        {"a-b 300", false, {a300}},
        {"bob", false, {named}},
    };
    // Every list is tried against all five accounts, 45 checks in all, so an account admitted by
    // mistake fails as surely as one left out.
    for (auto& c : cases) {
        for (int a : {a100, a150, a205, a300, named}) {
            bool expected = std::find(c.admitted.begin(), c.admitted.end(), a) != c.admitted.end();
            EXPECT_EQ(account_in_list(a, str(c.list), c.default_value), expected)
                << "list '" << c.list << "' account " << S(get_user_name(a));
        }
    }
    // The list is a setting of the first account and is matched against the second: 201 may act on
    // 150, which lies in the range, but not on 300.
    set_ext(a201, "barge", "100-199 205");
    EXPECT_TRUE(extension_permits(a201, a150, str("barge"), false));
    EXPECT_FALSE(extension_permits(a201, a300, str("barge"), false));
}

TEST_F(starcode_test, greeting_descriptions) {
    int att = add_account(d, "300", "attendants");
    int ivr = add_account(d, "310", "ivrnodes");
    int acd = add_account(d, "320", "acds");
    // This is the id of the row in the extensions table, not the account id. The descriptions
    // carry both: the row id after the table name and the account id inside the file name.
    std::string me = std::to_string(record_of(a201));
    auto id = [](int a) { return std::to_string(a); };
    // Two greetings exist beforehand, so the cases can tell a new greeting from one that is
    // recorded over.
    set_ext(a201, "personal_greetings", "1 2");
    // The entry lists table, row, file and column. A personal greeting adds the list with this
    // greeting and the list without it: for "*98*3" these are 1+2+3 and 1+2. The 7 falls back to
    // greeting 1, which gives 1+2 and 2. In the same way attendant greeting 6 becomes the plain
    // wavfile, and queue greeting 12 becomes wavfile0.
    struct {
        const char* dialled;
        const char* state;
        std::string entry;
    } cases[] = {
        {"*98*3", "prerec",
         "extensions " + me + " recordings/personal" + id(a201) + "-3.wav personal_greetings 1+2+3 1+2"},
        {"*98*7", "prerec", "extensions " + me + " recordings/personal" + id(a201) + "-1.wav personal_greetings 1+2 2"},
        {"*98300*6", "prerec",
         "attendants " + id(record_of(att)) + " recordings/att" + id(att) + ".wav wavfile"},
        {"*98300*2", "prerec",
         "attendants " + id(record_of(att)) + " recordings/att2_" + id(att) + ".wav wf2"},
        {"*98310", "prerec", "ivrnodes " + id(record_of(ivr)) + " recordings/ivr" + id(ivr) + ".wav wavfile"},
        {"*98320*12", "prerec", "acds " + id(record_of(acd)) + " recordings/acd0_" + id(acd) + ".wav wavfile0"},
        {"*98320*9", "prerec", "acds " + id(record_of(acd)) + " recordings/acd9_" + id(acd) + ".wav wavfile9"},
        {"*98202", "unavail", ""},
        {"*98999", "unavail", ""},
        {"*98", "mailbox_rec", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.dialled);
        // The cases share one call, so the entry is emptied first. Otherwise a case that expects
        // none would find the description of the case before.
        cobjs.set(call, str("i1"), str(), false, false);
        EXPECT_EQ(run_code(c.dialled), c.state);
        EXPECT_EQ(entry(), c.entry);
    }
    // The admin list of the group must name the caller.
    attendants.set(record_of(att), str("admin"), str("4* 5*"), false, false);
    EXPECT_EQ(run_code("*98300"), "unavail");
    // Now 201 is covered by "20?", where the question mark stands for one character. One matching
    // entry is enough, as "3*" does not fit.
    attendants.set(record_of(att), str("admin"), str("3* 20?"), false, false);
    EXPECT_EQ(run_code("*98300"), "prerec");
    // Without the mailbox no personal greeting is recorded.
    set_ext(a201, "mb_enable", "false");
    EXPECT_EQ(run_code("*98*2"), "unavail");
    EXPECT_EQ(run_code("*98"), "unavail");
    set_ext(a201, "mb_enable", "");
    // With a PIN it is asked first, for the bare code too; not when the
    // domain turns it off, nor once it was entered.
    set_ext(a201, "mb_pin", "4321");
    // The dialled text is kept whole in i2 and the entry is left empty while the PIN is asked for,
    // so the digits start from nothing and the code is not lost.
    for (const char* t : {"*98", "*98*2", "*98300"}) {
        EXPECT_EQ(run_code(t), "pin") << t;
        EXPECT_EQ(col(call, "i2"), t);
        EXPECT_EQ(entry(), "");
    }
    std::string skipped;
    // The helper always passes false, so the handler is called directly here. With true the same
    // text goes straight to the recording although the PIN is still set.
    run([&](starcode& s) { skipped = S(s.run_code(str("*98*2"), true)); });
    EXPECT_EQ(skipped, "prerec");
    domains.set(d, str("mb_enter_pin"), str("false"), false, false);
    EXPECT_EQ(run_code("*98*2"), "prerec");
}

}  // namespace
