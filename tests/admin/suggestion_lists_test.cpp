// The suggestion lists: the eight element forms, exact-case prefixes of the
// account-type lists and lowered ones of the address book and account list,
// the speed codes with "Codes in Use" first and "8" for the star codes, one
// entry per account, and escaping of every inserted value.
#include "admin/suggestion_lists.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../config/config_fixture.h"

namespace {

// Checks the XML that the suggestion functions return for what a user has typed. The fixture fills
// two domains with accounts of several types, and the tests add address book entries or change
// rows where they need them. Most tests run a table of typed prefixes with the entries expected
// between head and tail. Whole answers are compared, so order, escaping and an entry too many or
// too few all count. Row ids are passed to the lists as text.
std::string S(const str& s) { return s.to_string(); }
const std::string head = "<?xml version=\"1.0\"?>\r\n<ResultSet>";
const std::string tail = "</ResultSet>\r\n";
// Stands in front of the matches in every speed code answer, even when no code matches or the
// domain is unknown.
const std::string codes_in_use = "<L><code>Codes in Use</code></L>";

// The names are chosen to overlap: "Alice", "al", "Attendant" and the other domain's "Alien" all
// begin with an a once lowered, so case, type and domain each decide about some entry.
class suggestion_lists : public config_test {
protected:
    void SetUp() override {
        // Has to come first: the rows below are created in the tables the base fixture prepares.
        config_test::SetUp();
        d = add_domain("pbx.example");
        other = add_domain("other.example");
        dd = dec(d);
        alice = add_account(d, "Alice", "extensions");
        // This display belongs to the alias, which is found through the account's alias column.
        // The extension list shows it as N, while the account list shows the alias name "Alice".
        user_alias.set(users.get(alice, str("alias")).to_int(), str("display"), str("Alice <Front>"), false, false);
        set_extension(alice, "first_name", "Al & Co");
        set_extension(alice, "display_name", "Smith \"A\"");
        // Gets no alias display, so the extension list falls back to the alias name "al" for N.
        al = add_account(d, "al", "extensions");
        set_extension(al, "first_name", "Bert");
        set_extension(al, "display_name", "Jones");
        // Begins with "Al" as well, and must never appear among the first domain's results.
        add_account(other, "Alien", "extensions");
        att = add_account(d, "Attendant", "attendants");
        // The display of a destination is kept in the table of its type; record_of leads from the
        // account to that row.
        attendants.set(record_of(att), str("display"), str("Main <menu>"), false, false);
        conf = add_account(d, "Conf9", "conferences");
        conferences.set(record_of(conf), str("name"), str("Room 9"), false, false);
        flag = add_account(d, "Night", "srvflags");
        srvflags.set(record_of(flag), str("display"), str("Night & day"), false, false);
        ivr = add_account(d, "IVR1", "ivrnodes");
        ivrnodes.set(record_of(ivr), str("display"), str("Menu 1"), false, false);
    }
    // A user of 0 makes a domain-wide entry, whose user column stays empty; any other value makes
    // the entry personal.
    int add_entry(int domain, int user, const char* first, const char* name, const char* number, const char* speed) {
        int row = adrbook.create_row(false);
        adrbook.set(row, str("domain"), dec(domain), false, false);
        adrbook.set(row, str("user"), user ? dec(user) : str(), false, false);
        adrbook.set(row, str("first"), str(first), false, false);
        adrbook.set(row, str("name"), str(name), false, false);
        adrbook.set(row, str("number"), str(number), false, false);
        adrbook.set(row, str("speed"), str(speed), false, false);
        return row;
    }
    int d = 0, other = 0, alice = 0, al = 0, att = 0, conf = 0, flag = 0, ivr = 0;
    str dd;
};

TEST_F(suggestion_lists, account_type_lists_match_the_alias_name_with_exact_case) {
    const std::string alice_entry = "<L><N>Alice &lt;Front&gt;</N><F>Al &amp; Co</F><D>Smith &quot;A&quot;</D></L>";
    const std::string al_entry = "<L><N>al</N><F>Bert</F><D>Jones</D></L>";
    // Each case names the list function to call, so one loop covers all five account types.
    const struct {
        str (*list)(const str&, const str&);
        const char* typed;
        std::string entries;
    } cases[] = {
        {suggest_extensions, "A", alice_entry},
        {suggest_extensions, "Alice", alice_entry},
        {suggest_extensions, "a", al_entry},
        {suggest_extensions, "al", al_entry},
        {suggest_extensions, "Alice2", ""},               // longer than every name
        {suggest_extensions, "Bert", ""},                 // names only, not first names
        {suggest_extensions, "", alice_entry + al_entry}, // in table order
        {suggest_attendants, "Att", "<L><N>Attendant</N></L>"},
        {suggest_attendants, "att", ""},
        {suggest_attendants, "Al", ""},                   // another type
        {suggest_conferences, "Conf", "<L><N>Conf9</N></L>"},
        {suggest_service_flags, "N", "<L><N>Night</N><D>Night &amp; day</D></L>"},
        {suggest_service_flags, "n", ""},
        {suggest_ivr_nodes, "IVR", "<L><N>IVR1</N></L>"},
        {suggest_ivr_nodes, "IVR12", ""},
    };
    for (auto& c : cases) EXPECT_EQ(S(c.list(str(c.typed), dd)), head + c.entries + tail) << c.typed;
    // Another domain's accounts, or no domain at all, give no entries.
    EXPECT_EQ(S(suggest_extensions(str("Ali"), dec(other))), head + "<L><N>Alien</N><F></F><D></D></L>" + tail);
    // Without a domain nothing may match, although "A" finds Alice in the first one.
    EXPECT_EQ(S(suggest_extensions(str("A"), str(""))), head + tail);
}

TEST_F(suggestion_lists, speed_codes_come_after_codes_in_use_and_eight_means_star) {
    // One domain-wide code, two personal ones, an entry without a code and one of another domain.
    // The first three can be listed whoever owns them; the last two never are.
    add_entry(d, 0, "", "Pizza", "0301", "81");
    add_entry(d, alice, "", "Mum", "0302", "*5");
    add_entry(d, al, "", "Taxi", "0303", "*<7>");
    add_entry(d, 0, "", "Empty", "0304", "");
    add_entry(other, 0, "", "Foreign", "0305", "*9");
    // A single "8" stands for the star and finds "*5" and "*<7>" but not "81". With a further
    // digit it is an ordinary prefix again, so "81" finds the code 81. "*55" is longer than any
    // code it could match.
    const struct {
        const char* typed;
        std::string entries;
    } cases[] = {
        {"8", "<L><code>*5</code></L><L><code>*&lt;7&gt;</code></L>"},
        {"81", "<L><code>81</code></L>"},
        {"*", "<L><code>*5</code></L><L><code>*&lt;7&gt;</code></L>"},
        {"*5", "<L><code>*5</code></L>"},
        {"*55", ""},
        {"9", ""},
    };
    for (auto& c : cases) EXPECT_EQ(S(suggest_speed_codes(str(c.typed), dd)), head + codes_in_use + c.entries + tail) << c.typed;
    EXPECT_EQ(S(suggest_speed_codes(str("8"), str("nowhere"))), head + codes_in_use + tail);
}

TEST_F(suggestion_lists, address_book_lists_the_users_own_entries_by_first_or_last_name_in_lower_case) {
    // The quote, the ampersand and the angle brackets must come out escaped, while matching uses
    // the raw text: "o'n" finds this entry.
    add_entry(d, alice, "Mary", "O'Neil & Sons", "<0301>", "");
    add_entry(d, alice, "Bob", "mason", "0302", "");
    add_entry(d, 0, "Max", "Domainwide", "0303", "");     // domain-wide: not personal
    add_entry(d, al, "Mia", "Other user", "0304", "");
    // Carries Alice's id but lies in the other domain, so the user alone must not be enough for a
    // match.
    add_entry(other, alice, "Mo", "Foreign", "0305", "");
    const std::string mary = "<L><N>&lt;0301&gt;</N><F>Mary</F><D>O&apos;Neil &amp; Sons</D></L>";
    const std::string bob = "<L><N>0302</N><F>Bob</F><D>mason</D></L>";
    // "m" finds Mary by the first name and Bob by the last name "mason"; "MA" gives the same, as
    // typed text and names are both lowered. "Marys" is longer than the name and finds nothing.
    const struct {
        const char* typed;
        std::string entries;
    } cases[] = {
        {"m", mary + bob}, {"MA", mary + bob}, {"o'n", mary}, {"BOB", bob}, {"Marys", ""}, {"x", ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(S(suggest_address_book(str(c.typed), dd, dec(alice))), head + c.entries + tail) << c.typed;
    // Without a known user nothing is listed, not the domain-wide entries.
    EXPECT_EQ(S(suggest_address_book(str("M"), dd, str(""))), head + tail);
    EXPECT_EQ(S(suggest_address_book(str("M"), dd, str("9999"))), head + tail);
}

TEST_F(suggestion_lists, accounts_match_first_display_or_alias_name_once_in_lower_case) {
    const std::string alice_entry =
        "<L><N>Alice</N><F>Al &amp; Co</F><D>Smith &quot;A&quot;</D><T>extensions</T></L>";
    const std::string al_entry = "<L><N>al</N><F>Bert</F><D>Jones</D><T>extensions</T></L>";
    // Only extensions have a first name here, so F stays empty. D is the display of the
    // destination's own row, or the name column for a conference.
    const std::string att_entry = "<L><N>Attendant</N><F></F><D>Main &lt;menu&gt;</D><T>attendants</T></L>";
    const std::string conf_entry = "<L><N>Conf9</N><F></F><D>Room 9</D><T>conferences</T></L>";
    const std::string flag_entry = "<L><N>Night</N><F></F><D>Night &amp; day</D><T>srvflags</T></L>";
    const std::string ivr_entry = "<L><N>IVR1</N><F></F><D>Menu 1</D><T>ivrnodes</T></L>";
    // The typed text is compared with the unescaped values: a raw quote in "smith \"" and a raw
    // bracket in "main <" have to match.
    const struct {
        const char* typed;
        std::string entries;
    } cases[] = {
        {"a", alice_entry + al_entry + att_entry},   // Alice by all three, listed once
        {"AL", alice_entry + al_entry},
        {"bert", al_entry},                          // first name
        {"JON", al_entry},                           // display name
        {"smith \"", alice_entry},
        {"main <", att_entry},                       // a destination's display
        {"room", conf_entry},
        {"n", flag_entry},
        {"menu", ivr_entry},
        {"ivr", ivr_entry},
        {"alien", ""},                               // another domain's
        {"attendant-and-more", ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(S(suggest_accounts(str(c.typed), dd, dec(alice))), head + c.entries + tail) << c.typed;
    // An empty prefix lists no accounts, whereas suggest_extensions gives all extensions of the
    // domain for it.
    EXPECT_EQ(S(suggest_accounts(str(""), dd, dec(alice))), "<?xml version=\"1.0\"?>\r\n<ResultSet></ResultSet>\r\n");
}

}  // namespace

namespace {

// The account list follows every change of the tables it is read from.
TEST_F(suggestion_lists, accounts_follow_each_change_of_their_tables) {
    const std::string att_entry = "<L><N>Attendant</N><F></F><D>Main &lt;menu&gt;</D><T>attendants</T></L>";
    auto list = [&](const char* typed) { return S(suggest_accounts(str(typed), dd, dec(alice))); };
    // Asked before any change, so that a list kept from this call would be out of date in the
    // cases below; it also shows that no name begins with z yet.
    EXPECT_EQ(list("z"), head + tail);
    EXPECT_EQ(list("main"), head + att_entry + tail);
    // The cases run in order and their changes add up. The last one types "zed", the name the
    // second gave, to show that the deleted account is gone. Prefixes grow longer for the same
    // reason: after "zed" exists, "ze" would also find it beside "Zentrale", so that case types
    // "zen".
    const struct {
        const char* what;
        std::function<void()> change;
        const char* typed;
        std::string entries;
    } cases[] = {
        {"first name", [&] { set_extension(alice, "first_name", "Zoe"); }, "z",
         "<L><N>Alice</N><F>Zoe</F><D>Smith &quot;A&quot;</D><T>extensions</T></L>"},
        {"alias name", [&] { user_alias.set(users.get(al, str("alias")).to_int(), str("name"), str("zed"), false, false); },
         "ze", "<L><N>zed</N><F>Bert</F><D>Jones</D><T>extensions</T></L>"},
        {"destination display", [&] { attendants.set(record_of(att), str("display"), str("Zentrale"), false, false); },
         "zen", "<L><N>Attendant</N><F></F><D>Zentrale</D><T>attendants</T></L>"},
        {"new account", [&] { add_account(d, "Zack", "hunts"); }, "zac",
         "<L><N>Zack</N><F></F><D></D><T>hunts</T></L>"},
        {"type", [&] { users.set(conf, str("type"), str("orbits"), false, false); }, "conf",
         "<L><N>Conf9</N><F></F><D></D><T>orbits</T></L>"},
        {"deleted account", [&] { users.delete_row(al); }, "zed", ""},
    };
    for (auto& c : cases) {
        // The change runs first and the list is asked right after, with nothing in between that
        // could refresh it.
        c.change();
        EXPECT_EQ(list(c.typed), head + c.entries + tail) << c.what;
    }
}

// Lists of many domains in turn: each one stays its own domain's.
TEST_F(suggestion_lists, accounts_of_many_domains_in_turn) {
    // All accounts begin with "acct", so a list taken from the wrong domain shows a wrong number:
    // domain 3 must give acct3 alone.
    std::vector<int> domains_made;
    for (int i = 0; i < 12; i++) {
        int x = add_domain(("d" + std::to_string(i) + ".example").c_str());
        add_account(x, ("acct" + std::to_string(i)).c_str(), "extensions");
        domains_made.push_back(x);
    }
    // The second round comes back to each domain after the eleven others have been asked, so an
    // answer kept from the first round must still belong to its own domain.
    for (int round = 0; round < 2; round++)
        for (int i = 0; i < 12; i++)
            EXPECT_EQ(S(suggest_accounts(str("acct"), dec(domains_made[i]), str())),
                      head + "<L><N>acct" + std::to_string(i) + "</N><F></F><D></D><T>extensions</T></L>" + tail)
                << i;
}

}  // namespace
