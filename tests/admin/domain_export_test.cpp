// Domain archives: export of a domain with its accounts, recordings and
// references, import into another domain (also of an empty database), and
// archives that are damaged or hostile.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "config/accounts.h"
#include "config/domain_export.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/tar.h"
#include "../config/config_fixture.h"
#include "core/file.h"
#include "messaging/account_events.h"
#include "messaging/email_service.h"
#include "messaging/voice_messages.h"
#include "web/http_session.h"
#include "../common/table_support.h"

namespace {

std::string s(const str& v) { return v.to_string(); }
bool exists(const std::string& path) { return std::filesystem::exists(path); }
// An output stream does not create directories, so missing parents are made first. Binary mode
// keeps the bytes as given for later comparison.
void put(const std::string& path, const std::string& data) {
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}
// Creates an account through create_user, then adds a row in the table named after the type and
// stores that row's id in the account's "id" column, where rec() finds it. A result of 0 means no
// account was made, and then no row is added either.
int user(int domain, std::vector<const char*> names, const char* type) {
    http_session session(0);
    session.set_variable(str("domain"), dec(domain));
    std::vector<str> list;
    for (const char* n : names) list.push_back(str(n));
    int account = create_user(session, list, str(type));
    if (account && is_table_name(str(type))) {
        int record = table_by_name(str(type)).create_row(true);
        users.set(account, str("id"), dec(record), true, false);
    }
    return account;
}

void cell(table& t, int row, const char* column, const std::string& value) {
    t.set(row, str(column), str::from(value), true, false);
}
std::string get(const table& t, int row, const char* column) { return s(t.get(row, str(column))); }
// Gives the row in the type's own table, such as extensions or acds. It differs from the account
// id, which is the row in users, so the two must not be mixed up.
int rec(int account) { return users.get(account, str("id")).to_int(); }

// The map sorts members by name, so this helper suits checks of content but not of archive order.
// A failed read is reported without stopping the test, and the map is returned as it stands.
std::map<str, str> members_of(const str& archive) {
    std::map<str, str> m;
    EXPECT_TRUE(read_tar_files(archive, m));
    return m;
}

// A domain with something of everything the archive carries.
struct source_domain {
    // The fields ext, acd, att, ivr, coline and hunt are account ids that need rec() to reach
    // their type row. The others are row ids in their own tables.
    int domain, ext, acd, att, ivr, coline, hunt, trunk, plan, entry, profile, key, moh;
};

// Fills the tables and the recordings directory for the layout and round trip tests. The values
// mix text with markup characters, references between tables, columns the archive must leave out
// and files that do not exist, so a change here affects expectations in several tests.
source_domain build_source() {
    source_domain d{};
    d.domain = create_domain(str("a.example"), str("alias-a.example"));
    d.moh = mohs.create_row(true);
    cell(mohs, d.moh, "name", "jazz");
    d.plan = dial_plan.create_row(true);
    cell(dial_plan, d.plan, "name", "Plan <A> & co");
    cell(dial_plan, d.plan, "domain", std::to_string(d.domain));
    // The column holds a row id, which means nothing in another database. The export is expected
    // to write the plan's name instead, and the import to look up the new id.
    cell(domains, d.domain, "default_dialplan", std::to_string(d.plan));
    cell(domains, d.domain, "moh", std::to_string(d.moh));
    cell(domains, d.domain, "country_code", "");
    cell(domains, d.domain, "mb_size", "33");
    d.trunk = trunks.create_row(true);
    cell(trunks, d.trunk, "name", "carrier \"one\"");
    cell(trunks, d.trunk, "domain", std::to_string(d.domain));
    // The uuid and status belong to this one trunk row; both must be empty on the imported copy.
    cell(trunks, d.trunk, "uuid", "u-1");
    cell(trunks, d.trunk, "status", "200");
    cell(trunks, d.trunk, "to", "sip:x@example.org");
    d.entry = dial_plan_entry.create_row(true);
    // In this table "id" refers to the owning dial plan, not to the entry's own row.
    cell(dial_plan_entry, d.entry, "id", std::to_string(d.plan));
    cell(dial_plan_entry, d.entry, "trunk", std::to_string(d.trunk));
    cell(dial_plan_entry, d.entry, "pattern", "9*");
    int book = adrbook.create_row(true);
    cell(adrbook, book, "domain", std::to_string(d.domain));
    cell(adrbook, book, "name", "Smith & <Sons>");
    cell(adrbook, book, "number", "5551234");

    d.ext = user(d.domain, {"40", "Anna"}, "extensions");
    cell(users, d.ext, "dial_plan", std::to_string(d.plan));
    cell(users, d.ext, "epid", "1234567890");
    int r = rec(d.ext);
    cell(extensions, r, "password", "p'w\"<&>");
    cell(extensions, r, "dnd", "true");
    cell(extensions, r, "name_use", "true");
    put(s(name_recording_path(d.ext)), "NAME-BYTES");
    // Two greetings are listed but only "evening" gets a file, so the archive should carry a
    // single greeting.
    cell(extensions, r, "personal_greetings", "morning evening");
    put(s(personal_greeting_path(d.ext, str("evening"))), "EVENING-BYTES");
    // The selected greeting is stored as a path. In the archive it becomes the same member number
    // as the greeting itself.
    cell(extensions, r, "personal", s(personal_greeting_path(d.ext, str("evening"))));
    int own = adrbook.create_row(true);
    cell(adrbook, own, "domain", std::to_string(d.domain));
    // This entry has both a domain and a user, whereas the shared one above has only a domain. The
    // round trip test tells them apart by the empty user column.
    cell(adrbook, own, "user", std::to_string(d.ext));
    cell(adrbook, own, "name", "Mom");
    int msg = messages.create_row(true);
    cell(messages, msg, "user", std::to_string(d.ext));
    cell(messages, msg, "filename", "recordings/msg-old.wav");
    cell(messages, msg, "from", "\"Bob\" <sip:bob@x>");
    put("recordings/msg-old.wav", "MESSAGE-BYTES");

    d.acd = user(d.domain, {"50"}, "acds");
    // Each file gets different bytes, "ACD0" to "ACD9", so a recording that ends up in the wrong
    // column is noticed.
    for (int i = 0; i <= 9; i++) {
        std::string path = "recordings/acdsrc" + std::to_string(i) + ".wav";
        put(path, "ACD" + std::to_string(i));
        cell(acds, rec(d.acd), ("wavfile" + std::to_string(i)).c_str(), path);
    }
    cell(acds, rec(d.acd), "moh", std::to_string(d.moh));
    cell(acds, rec(d.acd), "last_state", "busy");
    d.att = user(d.domain, {"60"}, "attendants");
    put("recordings/attsrc.wav", "ATT");
    cell(attendants, rec(d.att), "wavfile", "recordings/attsrc.wav");
    // No such file is created, so the export must drop the column and not write a reference to a
    // member that does not exist.
    cell(attendants, rec(d.att), "wf2", "recordings/missing.wav");
    d.ivr = user(d.domain, {"70"}, "ivrnodes");
    put("recordings/ivrsrc.wav", "IVR");
    cell(ivrnodes, rec(d.ivr), "wavfile", "recordings/ivrsrc.wav");
    d.coline = user(d.domain, {"80"}, "colines");
    cell(colines, rec(d.coline), "trunk", std::to_string(d.trunk));
    cell(colines, rec(d.coline), "leg", "17");
    d.hunt = user(d.domain, {"90"}, "hunts");
    // Extension lists are plain text and travel unchanged, even though no account "41" exists
    // here.
    cell(hunts, rec(d.hunt), "st1_ext", "40 41");

    d.profile = button_lists.create_row(true);
    cell(button_lists, d.profile, "name", "desk");
    cell(button_lists, d.profile, "domain", std::to_string(d.domain));
    // The list and its key both refer to the account by id, but they are exported differently: the
    // key's user is written as the name "40", the list's user stays the raw id.
    cell(button_lists, d.profile, "user", std::to_string(d.ext));
    d.key = buttons.create_row(true);
    cell(buttons, d.key, "profile", std::to_string(d.profile));
    cell(buttons, d.key, "user", std::to_string(d.ext));
    cell(buttons, d.key, "number", "1");
    return d;
}

// The search is limited to one domain, so copies with the same names in two domains can be told
// apart. The tests read 0 as no such account.
int account_named(int domain, const char* name) { return find_user(domain, str(name), false); }

class domain_export : public config_test {};

TEST_F(domain_export, map_to_xml_escapes_and_orders) {
    std::map<str, str> m{{str("b"), str("x<&\"'>")}, {str("a"), str("1")}, {str("c"), str()}};
    // Elements follow the map's key order, not the order of insertion, and "c" disappears because
    // its value is empty.
    EXPECT_EQ(s(map_to_xml(m, str("row"))), "<row><a>1</a><b>x&lt;&amp;&quot;&apos;&gt;</b></row>");
    // An empty row name leaves out the enclosing element and yields just the children, the form
    // that xml_children_to_map reads back below.
    EXPECT_EQ(s(map_to_xml(m, str())), "<a>1</a><b>x&lt;&amp;&quot;&apos;&gt;</b>");
    std::map<str, str> back;
    xml_children_to_map(map_to_xml(m, str()), back);
    EXPECT_EQ(s(back[str("b")]), "x<&\"'>");
}

TEST_F(domain_export, archive_layout) {
    source_domain d = build_source();
    str archive = export_domain(d.domain);
    ASSERT_FALSE(archive.empty());
    std::vector<std::string> names;
    // The archive is walked directly because members_of would sort the names and hide their real
    // order.
    tar_walker walk(archive);
    tar_entry e;
    while (walk.next(e))
        if (!e.name.empty()) names.push_back(s(e.name));
    // domain.xml first, then the numbered members in byte order of their
    // names: 1 name, 2 greeting, 3 message, 4..13 ACD, 14 attendant, 15 IVR.
    std::vector<std::string> expected{"domain.xml", "1", "10", "11", "12", "13", "14", "15",
                                      "2", "3", "4", "5", "6", "7", "8", "9"};
    EXPECT_EQ(names, expected);
    std::map<str, str> m = members_of(archive);
    EXPECT_EQ(s(m[str("1")]), "NAME-BYTES");
    EXPECT_EQ(s(m[str("2")]), "EVENING-BYTES");
    EXPECT_EQ(s(m[str("3")]), "MESSAGE-BYTES");
    EXPECT_EQ(s(m[str("4")]), "ACD0");
    EXPECT_EQ(s(m[str("15")]), "IVR");
    std::string xml = s(m[str("domain.xml")]);
    // Searching backwards from position 0 can only match at the very start, so this checks the
    // prefix of the document.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\"?>\r\n<domain><domains>", 0), 0u) << xml;
    EXPECT_NE(xml.find("<default_dialplan>Plan &lt;A&gt; &amp; co</default_dialplan>"), std::string::npos);
    EXPECT_NE(xml.find("<moh>jazz</moh>"), std::string::npos);
    EXPECT_NE(xml.find("<alias>a.example</alias><alias>alias-a.example</alias>"), std::string::npos);
    // The list "morning evening" has shrunk to one number: "morning" has no file, and "evening" is
    // stored as member 2.
    EXPECT_NE(xml.find("<personal_greetings>2</personal_greetings>"), std::string::npos);
    EXPECT_NE(xml.find("<personal>2</personal>"), std::string::npos);
    // Each name is followed by its display text, pd for the primary and ad for a further alias.
    // Here the displays equal the names.
    EXPECT_NE(xml.find("<primary>40</primary><pd>40</pd><alias>Anna</alias><ad>Anna</ad>"), std::string::npos)
        << xml;
    // The source set dnd to "true", so its absence shows that the export skips the column, not
    // that it was empty.
    EXPECT_EQ(xml.find("<dnd>"), std::string::npos);
    EXPECT_EQ(xml.find("u-1"), std::string::npos);
    EXPECT_EQ(xml.find("last_state"), std::string::npos);
    EXPECT_EQ(xml.find("<leg>"), std::string::npos);
    EXPECT_EQ(xml.find("<wf2>"), std::string::npos);   // its file is missing
    EXPECT_NE(xml.find("<trunk>carrier &quot;one&quot;</trunk>"), std::string::npos);
    // The key's account id has become the primary name "40", and no profile id is written at all.
    EXPECT_NE(xml.find("<buttons><number>1</number><user>40</user></buttons>"), std::string::npos) << xml;
    EXPECT_EQ(s(export_domain(999)), "");
}

// Export domain A, import it as B into an empty database, compare.
TEST_F(domain_export, round_trip_into_an_empty_database) {
    source_domain d = build_source();
    str archive = export_domain(d.domain);
    // The row is copied before reset_tables discards it, so the imported values can still be
    // compared with the source.
    std::map<str, str> a_domain;
    domains.get_row(d.domain, a_domain);

    reset_tables();
    // Ids may repeat after the reset, so old recordings could lie under the very paths the import
    // uses. Removing them makes sure the bytes read later come from the archive.
    std::filesystem::remove_all("recordings");
    // Music on hold is referred to by name and the archive does not bring the row along, so "jazz"
    // has to exist before the import can resolve it.
    int jazz = mohs.create_row(true);
    cell(mohs, jazz, "name", "jazz");
    int b = create_domain(str("b.example"), str());
    ASSERT_GT(b, 0);
    import_domain(b, archive);

    EXPECT_EQ(get(domains, b, "name"), "b.example");
    EXPECT_EQ(get(domains, b, "mb_size"), a_domain[str("mb_size")].to_string());
    EXPECT_EQ(domain_alias.count(str("domain"), dec(b)), 1);   // the form's names, not the archive's
    int plan = dial_plan.find(str("domain"), dec(b));
    ASSERT_GT(plan, 0);
    EXPECT_EQ(get(dial_plan, plan, "name"), "Plan <A> & co");
    // The plan's name from the archive has been turned back into an id, that of the newly created
    // plan.
    EXPECT_EQ(get(domains, b, "default_dialplan"), std::to_string(plan));
    EXPECT_EQ(get(domains, b, "moh"), std::to_string(jazz));
    int trunk = trunks.find(str("domain"), dec(b));
    ASSERT_GT(trunk, 0);
    EXPECT_EQ(get(trunks, trunk, "name"), "carrier \"one\"");
    EXPECT_EQ(get(trunks, trunk, "uuid"), "");
    EXPECT_EQ(get(trunks, trunk, "status"), "");
    int entry = dial_plan_entry.find(str("id"), dec(plan));
    EXPECT_EQ(get(dial_plan_entry, entry, "trunk"), std::to_string(trunk));
    EXPECT_EQ(get(dial_plan_entry, entry, "pattern"), "9*");
    // The empty user column selects the shared entry; the one named "Mom" also carries this
    // domain.
    int book = adrbook.find2(str("domain"), dec(b), str("user"), str());
    EXPECT_EQ(get(adrbook, book, "name"), "Smith & <Sons>");

    int ext = account_named(b, "40");
    ASSERT_GT(ext, 0);
    EXPECT_EQ(account_named(b, "Anna"), ext);
    EXPECT_EQ(get(users, ext, "dial_plan"), std::to_string(plan));
    EXPECT_EQ(get(users, ext, "epid"), "1234567890");
    EXPECT_EQ(get(users, ext, "domain"), std::to_string(b));
    int r = rec(ext);
    EXPECT_EQ(get(extensions, r, "password"), "p'w\"<&>");
    EXPECT_EQ(get(extensions, r, "dnd"), "");
    EXPECT_EQ(get(extensions, r, "name_use"), "true");
    EXPECT_EQ(slurp(s(name_recording_path(ext))), "NAME-BYTES");
    // Greetings are numbered afresh for each account from 1: "evening" was member 2 in the archive
    // and is now greeting "1".
    EXPECT_EQ(get(extensions, r, "personal_greetings"), "1");
    // The selection must follow that renumbering and use a path built for the new account, not the
    // one stored in the source.
    EXPECT_EQ(get(extensions, r, "personal"), s(personal_greeting_path(ext, str("1"))));
    EXPECT_EQ(slurp(s(personal_greeting_path(ext, str("1")))), "EVENING-BYTES");
    int msg = messages.find(str("user"), dec(ext));
    ASSERT_GT(msg, 0);
    // The file is renamed after the new message row, so "msg-old.wav" does not come back and
    // imported messages cannot share a file name.
    EXPECT_EQ(get(messages, msg, "filename"), "recordings/msg" + std::to_string(msg) + ".wav");
    EXPECT_EQ(slurp(get(messages, msg, "filename")), "MESSAGE-BYTES");
    EXPECT_EQ(get(messages, msg, "from"), "\"Bob\" <sip:bob@x>");
    int own = adrbook.find(str("user"), dec(ext));
    EXPECT_EQ(get(adrbook, own, "name"), "Mom");
    EXPECT_EQ(get(adrbook, own, "domain"), std::to_string(b));

    int acd = account_named(b, "50");
    for (int i = 0; i <= 9; i++) {
        // The path combines the recording's index with the account id, not with the row in acds,
        // so recording 3 of account 12 would be "recordings/acd3_12.wav".
        std::string path = "recordings/acd" + std::to_string(i) + "_" + std::to_string(acd) + ".wav";
        EXPECT_EQ(get(acds, rec(acd), ("wavfile" + std::to_string(i)).c_str()), path);
        EXPECT_EQ(slurp(path), "ACD" + std::to_string(i));
    }
    EXPECT_EQ(get(acds, rec(acd), "moh"), std::to_string(jazz));
    EXPECT_EQ(get(acds, rec(acd), "last_state"), "");
    int att = account_named(b, "60");
    EXPECT_EQ(slurp("recordings/att" + std::to_string(att) + ".wav"), "ATT");
    int ivr = account_named(b, "70");
    EXPECT_EQ(slurp("recordings/ivr" + std::to_string(ivr) + ".wav"), "IVR");
    int coline = account_named(b, "80");
    EXPECT_EQ(get(colines, rec(coline), "trunk"), std::to_string(trunk));
    EXPECT_EQ(get(colines, rec(coline), "leg"), "");
    EXPECT_EQ(get(hunts, rec(account_named(b, "90")), "st1_ext"), "40 41");

    int profile = button_lists.find(str("domain"), dec(b));
    ASSERT_GT(profile, 0);
    EXPECT_EQ(get(button_lists, profile, "user"), std::to_string(d.ext));   // carried as the old id
    int key = buttons.find(str("profile"), dec(profile));
    // Unlike the list's user above, the key's user travelled by name and so points to the new
    // account.
    EXPECT_EQ(get(buttons, key, "user"), std::to_string(ext));

    // Exported again, B describes what A described.
    std::map<str, str> again = members_of(export_domain(b));
    // Numbering follows the order of accounts and files, so equal numbers must hold equal bytes in
    // both archives. The domain.xml texts are left out of the comparison because they name
    // different domains.
    std::map<str, str> first = members_of(archive);
    EXPECT_EQ(again.size(), first.size());
    for (const auto& m : first)
        if (m.first != "domain.xml") {
            EXPECT_EQ(s(again[m.first]), s(m.second)) << s(m.first);
        }
}

// Names and displays with markup characters come back as they were.
TEST_F(domain_export, names_with_markup_survive) {
    int a = create_domain(str("a.example"), str());
    int ext = user(a, {"R&D", "x<y", "Tom\"s"}, "extensions");
    ASSERT_GT(ext, 0);
    str archive = export_domain(a);
    int b = create_domain(str("b.example"), str());
    import_domain(b, archive);
    // Both domains exist side by side here, so the domain argument ensures that the copy is found
    // and not the source account.
    int copy = account_named(b, "R&D");
    ASSERT_GT(copy, 0);
    EXPECT_EQ(account_named(b, "x<y"), copy);
    EXPECT_EQ(account_named(b, "Tom\"s"), copy);
    EXPECT_EQ(s(get_user_alias_displays(copy)), s(get_user_alias_displays(ext)));
}

// The import hands create_user the display texts, split at blanks.
TEST_F(domain_export, a_display_with_a_blank_becomes_two_names) {
    int a = create_domain(str("a.example"), str());
    int ext = user(a, {"77"}, "extensions");
    // Only the display changes; the alias is still named "77" in the source.
    user_alias.set(users.get(ext, str("alias")).to_int(), str("display"), str("John Smith"), true, false);
    int b = create_domain(str("b.example"), str());
    import_domain(b, export_domain(a));
    int copy = account_named(b, "John");
    ASSERT_GT(copy, 0);
    EXPECT_EQ(account_named(b, "Smith"), copy);
    // The display text took the place of the name, so "77" is lost and the account answers to
    // "John" and "Smith" instead.
    EXPECT_EQ(account_named(b, "77"), 0);
}

// A ready-made archive from a domain.xml text and members.
str archive_of(const std::string& xml, std::map<std::string, std::string> members = {}) {
    // An empty xml text leaves domain.xml out altogether, which one case below depends on. Member
    // names are added as given, so a test can use names that the export would not produce.
    tar_archive t;
    if (!xml.empty()) t.add_file(str("domain.xml"), str::from(xml));
    for (const auto& m : members) t.add_file(str::from(m.first), str::from(m.second));
    return t.finish();
}

TEST_F(domain_export, damaged_and_hostile_archives) {
    captured_log log;
    int b = create_domain(str("b.example"), str());
    int plan = dial_plan.create_row(true);
    cell(dial_plan, plan, "name", "local");
    cell(dial_plan, plan, "domain", std::to_string(b));
    int existing = user(b, {"10"}, "extensions");
    cell(users, existing, "dial_plan", "local");   // a name left by an earlier import

    // Not a tar file; a tar without domain.xml; a root other than domain:
    // nothing is imported, the existing account's plan is still resolved.
    import_domain(b, str("garbage that is not a tar archive"));
    EXPECT_EQ(log.count("Configuration: This is not a tar file"), 1);
    EXPECT_EQ(get(users, existing, "dial_plan"), std::to_string(plan));
    import_domain(b, archive_of("", {{"1", "x"}}));
    import_domain(b, archive_of("<other><users><primary>11</primary><type>hunts</type></users></other>"));
    // Still one account: "11" stood under a root other than domain and must not be created.
    EXPECT_EQ(users.count(str("domain"), dec(b)), 1);
    EXPECT_EQ(get(domains, b, "name"), "b.example");

    // Unknown types, owner columns from the archive, paths outside the
    // working directory and member names that try to leave it.
    int other = create_domain(str("other.example"), str());
    int taken = user(other, {"+15550001"}, "extensions");
    // Each users element aims at one rule: an unknown type, a foreign domain and row id, file
    // columns with and without a matching member, a number that is already taken, and greetings
    // and messages with paths of their own. The final element tries to rename the domain.
    std::string xml =
        "<?xml version=\"1.0\"?>\r\n<domain>"
        "<users><type>weird</type><primary>20</primary></users>"
        "<users><type>ivrnodes</type><domain>" + std::to_string(other) + "</domain><id>1</id>"
        "<primary>21</primary><body><wavfile>/etc/passwd</wavfile><display>ok</display></body></users>"
        "<users><type>attendants</type><primary>22</primary><body><wavfile>../../evil.wav</wavfile>"
        "<wf1>7</wf1><wf2>../x</wf2><def_file>recordings/keep.wav</def_file></body></users>"
        "<users><type>extensions</type><primary>+15550001</primary></users>"
        "<users><type>extensions</type><primary>23</primary><body><personal_greetings>../evil 5</personal_greetings>"
        "<personal>/etc/shadow</personal><messages><filename>/etc/hosts</filename></messages></body></users>"
        "<domains><name>stolen.example</name><mb_size>7</mb_size></domains>"
        "</domain>";
    import_domain(b, archive_of(xml, {{"../evil", "EVIL"}, {"../../evil.wav", "EVIL"}, {"5", "GREETING"}}));
    // create_user refuses a type that is not an account type.
    EXPECT_EQ(log.count("Create User: Trying to create invalid type(weird)"), 1);
    EXPECT_EQ(account_named(b, "20"), 0);
    int ivr = account_named(b, "21");
    ASSERT_GT(ivr, 0);
    // The archive named the other domain as owner, but the account must belong to the domain being
    // imported into.
    EXPECT_EQ(get(users, ivr, "domain"), std::to_string(b));
    EXPECT_TRUE(ivrnodes.has_row(rec(ivr)));
    // An absolute path that matches no member is cleared, while the display from the same body is
    // kept.
    EXPECT_EQ(get(ivrnodes, rec(ivr), "wavfile"), "");
    EXPECT_EQ(get(ivrnodes, rec(ivr), "display"), "ok");
    int att = account_named(b, "22");
    // Member names are only keys: "../../evil.wav" lands under the new path.
    std::string att_path = "recordings/att" + std::to_string(att) + ".wav";
    EXPECT_EQ(get(attendants, rec(att), "wavfile"), att_path);
    EXPECT_EQ(slurp(att_path), "EVIL");
    EXPECT_EQ(get(attendants, rec(att), "wf1"), "7");   // a number without a member stays
    // The value "../x" is neither a number nor a member and is dropped, whereas the path directly
    // under recordings on the next line stays.
    EXPECT_EQ(get(attendants, rec(att), "wf2"), "");
    EXPECT_EQ(get(attendants, rec(att), "def_file"), "recordings/keep.wav");
    EXPECT_EQ(account_named(b, "+15550001"), 0);        // owned by another domain: skipped
    EXPECT_EQ(find_user(other, str("+15550001"), false), taken);
    int ext = account_named(b, "23");
    ASSERT_GT(ext, 0);
    // The list is split at the blank and both parts match members, so "../evil" becomes greeting 1
    // and "5" becomes greeting 2.
    EXPECT_EQ(get(extensions, rec(ext), "personal_greetings"), "1 2");
    // The selected path in the archive matches neither greeting, and the result is the path of the
    // first one.
    EXPECT_EQ(get(extensions, rec(ext), "personal"), s(personal_greeting_path(ext, str("1"))));
    EXPECT_EQ(slurp(s(personal_greeting_path(ext, str("1")))), "EVIL");
    EXPECT_EQ(slurp(s(personal_greeting_path(ext, str("2")))), "GREETING");
    int msg = messages.find(str("user"), dec(ext));
    EXPECT_EQ(get(messages, msg, "filename"), "");
    EXPECT_EQ(get(domains, b, "name"), "b.example");
    // Ordinary settings such as mb_size are taken over from the same element whose name was
    // ignored.
    EXPECT_EQ(get(domains, b, "mb_size"), "7");
    EXPECT_FALSE(exists("../evil"));
    EXPECT_FALSE(exists("../../evil.wav"));
    // Also rules out a file written under the member's name with the leading dots removed.
    EXPECT_FALSE(exists("evil"));

    // A type the export does not know is logged and written without body.
    int odd = user(b, {"30"}, "extensions");
    // The type is overwritten after creation because create_user would refuse "weird", as seen
    // above.
    users.set(odd, str("type"), str("weird"), true, false);
    std::string out = s(members_of(export_domain(b))[str("domain.xml")]);
    EXPECT_EQ(log.count("Cannot serialize type weird"), 1);
    EXPECT_NE(out.find("<type>weird</type>"), std::string::npos);
}

// Writes an exported domain archive to $TOLVARD_DOMAIN_TAR for
// tests/integration/hostfiles_test.sh.
TEST_F(domain_export, external_write_archive) {
    const char* out = getenv("TOLVARD_DOMAIN_TAR");
    // Without the variable the test fails instead of being skipped, so a run of the whole suite
    // has to set it or filter this test out.
    ASSERT_NE(out, nullptr) << "TOLVARD_DOMAIN_TAR not set";
    source_domain d = build_source();
    str archive = export_domain(d.domain);
    ASSERT_FALSE(archive.empty());
    ASSERT_TRUE(write_file(archive, str(out)));
}

}  // namespace
