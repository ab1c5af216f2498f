// The start-up repair pass: dangling rows deleted, defaults filled, "*"
// cells generated, version-gated upgrades, legacy settings moved.
#include "frame/sanity_check.h"

#include <set>

#include "web/brand.h"
#include "frame_fixture.h"
#include "../common/table_support.h"

namespace {

// Ten digits, 52 letters and 14 punctuation characters make the 76. The section sign is written as
// the single byte \xA7; saved as two UTF-8 bytes it would make size() 77 and break the
// per-character checks below.
const std::string password_alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!\xA7$%&/()=+#*_-";

struct sanity : frame_test {};

TEST(configuration_version, weights_each_word) {
    struct c {
        const char* version;
        int number;
    } cases[] = {
        {"2.0.4", 204}, {"2.10.0", 300}, {"", 0}, {"1.9.9", 199}, {"2.0", 200},
        {"abc.1.x", 10}, {"3", 300}, {"2.0.3", 203}, {"2.0.4.7", 204},
    };
    for (const c& x : cases) EXPECT_EQ(configuration_version_number(str(x.version)), x.number) << x.version;
}

TEST(generated_secrets, password_uses_the_76_character_alphabet) {
    ASSERT_EQ(password_alphabet.size(), 76u);
    std::set<char> seen;
    for (int i = 0; i < 3000; i++) {
        std::string p = S(random_password());
        ASSERT_EQ(p.size(), 16u);
        for (char c : p) {
            // The failing character is printed as an unsigned number, since a byte such as \xA7
            // may be negative as a char and unreadable in the test output.
            ASSERT_NE(password_alphabet.find(c), std::string::npos) << (int)(unsigned char)c;
            seen.insert(c);
        }
    }
    // 48000 draws over 76 characters: every one of them turns up, the
    // section sign included.
    EXPECT_EQ(seen.size(), 76u);
    // Checked on its own because it is the one character outside ASCII. The chance that 48000 even
    // draws miss a given character is (75/76)^48000, about e^-636, so a failure here means the
    // alphabet changed and not bad luck.
    EXPECT_TRUE(seen.count('\xA7'));
}

TEST(generated_secrets, pin_is_ten_digits_and_values_differ) {
    std::set<std::string> pins;
    for (int i = 0; i < 200; i++) {
        std::string p = S(random_pin());
        ASSERT_EQ(p.size(), 10u);
        for (char c : p) ASSERT_TRUE(c >= '0' && c <= '9');
        pins.insert(p);
    }
    // At least 196 of the 200 must differ. With ten thousand million possible pins even one repeat
    // is unlikely, so the slack only keeps chance from failing the test, while a generator stuck
    // on a few values still does.
    EXPECT_GT(pins.size(), 195u);
}

// Each wipers row names a file to be removed at the next start, and the row itself is used up by
// the check whatever becomes of the file. The three rows differ in context and in the kind of
// path.
TEST_F(sanity, writes_recordings_index_and_runs_wipers) {
    put("old.wav", "x");
    put("kept.wav", "y");
    int w = wipers.create_row(false);
    wipers.set(w, str("name"), str("old.wav"), true, false);
    w = wipers.create_row(false);
    // The context "record" is the only difference in kind from the first row, and it keeps the
    // file: kept.wav is still there afterwards although its row has gone.
    wipers.set(w, str("context"), str("record"), false, false);
    wipers.set(w, str("name"), str("kept.wav"), true, false);
    w = wipers.create_row(false);
    // An absolute path outside the working directory. Its row must disappear like the others, so
    // that it is not met again at every start.
    wipers.set(w, str("name"), str("/etc/hostname"), true, false);
    database_sanity_check();
    EXPECT_EQ(slurp("recordings/index.txt"), " ");
    EXPECT_FALSE(exists("old.wav"));
    EXPECT_TRUE(exists("kept.wav"));
    EXPECT_EQ(wipers.row_count(), 0);
}

// The first domain is left bare and must receive every default; the second has three cells preset
// and must keep them. Codes and user name are fixed texts, while password and pin are generated,
// so only their length and digits can be checked.
TEST_F(sanity, fills_domain_defaults_only_where_empty) {
    int d1 = add_domain("a.example");
    int d2 = add_domain("b.example");
    // A single blank is a value, not an empty cell. A check that trimmed before testing for
    // emptiness would replace it with a generated password.
    domains.set(d2, str("prov_pass"), str(" "), true, false);
    domains.set(d2, str("prov_pin"), str("1234"), true, false);
    domains.set(d2, str("code_seize"), str("#9"), true, false);
    database_sanity_check();
    EXPECT_EQ(S(domains.get(d1, str("code_connect"))), "*601");
    EXPECT_EQ(S(domains.get(d1, str("code_seize"))), "*602");
    EXPECT_EQ(S(domains.get(d1, str("code_unseize"))), "*603");
    EXPECT_EQ(S(domains.get(d1, str("prov_user"))), "admin");
    std::string pass = S(domains.get(d1, str("prov_pass")));
    EXPECT_EQ(pass.size(), 16u);
    std::string pin = S(domains.get(d1, str("prov_pin")));
    EXPECT_EQ(pin.size(), 10u);
    EXPECT_EQ(pin.find_first_not_of("0123456789"), std::string::npos);
    // Saved at once.
    EXPECT_NE(slurp("domains/1.xml").find("*601"), std::string::npos);
    EXPECT_EQ(S(domains.get(d2, str("prov_pass"))), " ");
    EXPECT_EQ(S(domains.get(d2, str("prov_pin"))), "1234");
    EXPECT_EQ(S(domains.get(d2, str("code_seize"))), "#9");
}

// An alias needs both its user and its domain to exist. The ones that pass are then upgraded: a
// "tel:" prefix turns into "+", and an empty display is filled in.
TEST_F(sanity, removes_dangling_aliases_and_upgrades_the_others) {
    int d = add_domain("a.example");
    int u = add_account(d, "40");
    // Both references are missing here, and each is reported on its own, so one removed alias
    // leaves two log lines.
    int both = add_alias(77, 88, "ghost");
    int no_user = add_alias(78, d, "nobody");
    int tel = add_alias(u, d, "tel:4930123");
    // The prefix is compared with regard to case: "TEL:4930123" keeps its name but still gets a
    // display text, which shows that the two upgrades do not depend on each other.
    int upper = add_alias(u, d, "TEL:4930123");
    database_sanity_check();
    EXPECT_FALSE(user_alias.has_row(both));
    EXPECT_FALSE(user_alias.has_row(no_user));
    EXPECT_EQ(logged("User alias ghost points to non-existing user 77: Removing alias."), 1);
    EXPECT_EQ(logged("User alias ghost points to non-existing domain 88: Removing alias."), 1);
    EXPECT_EQ(logged("User alias nobody points to non-existing user 78: Removing alias."), 1);
    EXPECT_EQ(S(user_alias.get(tel, str("name"))), "+4930123");
    EXPECT_FALSE(S(user_alias.get(tel, str("display"))).empty());
    EXPECT_EQ(S(user_alias.get(upper, str("name"))), "TEL:4930123");
    EXPECT_FALSE(S(user_alias.get(upper, str("display"))).empty());
    EXPECT_TRUE(users.has_row(u));
}

TEST_F(sanity, star_asks_for_a_generated_value) {
    // At 2.0.4 neither the copy of the SIP password nor the 1.x upgrade runs, so whatever changes
    // in these cells comes from the "*" rule alone.
    set_setting(s_version, str("2.0.4"), false);
    int d = add_domain("a.example");
    int one = add_account(d, "40");
    set_ext(one, "password", "*");
    set_ext(one, "web_pass", "*");
    set_ext(one, "mb_pin", "*");
    int two = add_account(d, "41");
    // The second account holds near misses. Only a cell that is exactly "*" asks for a value; "**"
    // and "* " could be secrets somebody chose and must survive unchanged.
    set_ext(two, "password", "**");
    set_ext(two, "web_pass", "w");
    set_ext(two, "mb_pin", "* ");
    database_sanity_check();
    EXPECT_EQ(get_ext(one, "password").size(), 16u);
    EXPECT_EQ(get_ext(one, "web_pass").size(), 16u);
    // Each field gets its own draw. One shared value for both would let the web password give away
    // the SIP password.
    EXPECT_NE(get_ext(one, "password"), get_ext(one, "web_pass"));
    EXPECT_EQ(get_ext(one, "mb_pin").size(), 10u);
    EXPECT_EQ(get_ext(two, "password"), "**");
    EXPECT_EQ(get_ext(two, "web_pass"), "w");
    EXPECT_EQ(get_ext(two, "mb_pin"), "* ");
}

// Two gates act on the weighted version number. Up to 2.0.3 (203) an empty web password takes the
// SIP password, and at 2.0.4 (204) it no longer does; the name split runs for 1.5.0 (150) and for
// no version at all (0), but not for 203. A plain text comparison would put "2.10.0" below
// "2.0.4"? No: it is compared as 300 and passes both gates.
TEST_F(sanity, version_gates_the_web_password_copy_and_the_1x_upgrade) {
    struct c {
        const char* version;
        bool copy;       // empty web_pass takes the SIP password
        bool upgrade;    // first_name split from display_name
        const char* after;
    } cases[] = {
        {"", true, true, "2.0.4"},
        {"1.5.0", true, true, "2.0.4"},
        {"2.0.3", true, false, "2.0.3"},
        {"2.0.4", false, false, "2.0.4"},
        {"2.10.0", false, false, "2.10.0"},
    };
    for (const c& x : cases) {
        // Tables and log are emptied for every case, so that the count of upgrade lines belongs to
        // this case alone and accounts of earlier cases are not checked again.
        reset_frame_tables();
        reset_log_state();
        set_setting(s_version, str(x.version), false);
        int d = add_domain("a.example");
        int u = add_account(d, "40");
        set_ext(u, "password", "sip-secret");
        set_ext(u, "display_name", "Ada Byron King");
        database_sanity_check();
        EXPECT_EQ(get_ext(u, "web_pass"), x.copy ? "sip-secret" : "") << x.version;
        EXPECT_EQ(get_ext(u, "first_name"), x.upgrade ? "Ada" : "") << x.version;
        // The first word moves to first_name and the rest stays behind: "Ada Byron King" becomes
        // "Ada" and "Byron King". Running the split twice would cut off "Byron" too, which is why
        // the version has to be raised after it.
        EXPECT_EQ(get_ext(u, "display_name"), x.upgrade ? "Byron King" : "Ada Byron King") << x.version;
        EXPECT_EQ(logged("Upgrading from 1.x to 2.0"), x.upgrade ? 1 : 0) << x.version;
        // The version is raised only together with the 1.x upgrade. From 2.0.3 the password is
        // copied but the setting stays 2.0.3.
        EXPECT_EQ(S(get_setting(s_version)), x.after) << x.version;
    }
    // Takes the last case's version away again so that it does not reach tests that run later in
    // the same process.
    set_setting(s_version, str(), false);
}

// These repairs run at the current version too, as they go by the content of the cells. The dial
// plan moves from the extension record to the users row, and a MAC address is put in capitals and
// entered in the macs table for its account.
TEST_F(sanity, extension_upgrades) {
    set_setting(s_version, str("2.0.4"), false);
    int d = add_domain("a.example");
    int a = add_account(d, "40");
    set_ext(a, "dial_plan", "3");
    set_ext(a, "mac", "00aabbccddee");
    // The old mwi cell held several choices in one. "em_att" is spread over three cells: mwi
    // "false", email_vmail "attach" and vmail_option "delete". The plain "mwi" becomes "true", and
    // an unknown word such as "other" is left as it is.
    set_ext(a, "mwi", "em_att");
    int b = add_account(d, "41");
    set_ext(b, "mwi", "mwi");
    int c = add_account(d, "42");
    set_ext(c, "mwi", "other");
    database_sanity_check();
    EXPECT_EQ(S(users.get(a, str("dial_plan"))), "3");
    EXPECT_EQ(get_ext(a, "dial_plan"), "");
    EXPECT_EQ(get_ext(a, "mac"), "00AABBCCDDEE");
    EXPECT_EQ(macs.count(str("user"), dec(a)), 1);
    EXPECT_EQ(get_ext(a, "mwi"), "false");
    EXPECT_EQ(get_ext(a, "email_vmail"), "attach");
    EXPECT_EQ(get_ext(a, "vmail_option"), "delete");
    EXPECT_EQ(get_ext(b, "mwi"), "true");
    EXPECT_EQ(get_ext(c, "mwi"), "other");
}

TEST_F(sanity, personal_greeting_moves_to_its_new_name) {
    set_setting(s_version, str("2.0.4"), false);
    int d = add_domain("a.example");
    int a = add_account(d, "40");
    set_ext(a, "name_use", "personal");
    put("recordings/personal1.wav", "RIFFgreeting");
    put("recordings/name1.wav", "RIFFname");
    int b = add_account(d, "41");
    set_ext(b, "name_use", "personal");
    database_sanity_check();
    EXPECT_EQ(logged("Upgrade personal greeting for user 40@a.example"), 1);
    // The content is compared as well as the name, so that an empty new file, or the name
    // recording moved by mistake, would be noticed.
    EXPECT_EQ(slurp("recordings/personal1-1.wav"), "RIFFgreeting");
    EXPECT_FALSE(exists("recordings/personal1.wav"));
    EXPECT_EQ(get_ext(a, "personal_greetings"), "1");
    EXPECT_EQ(get_ext(a, "personal"), "recordings/personal1-1.wav");
    EXPECT_EQ(get_ext(a, "name_use"), "true");
    EXPECT_EQ(get_ext(b, "name_use"), "false");
    EXPECT_EQ(get_ext(b, "personal_greetings"), "");
}

// A limit and a delay used to share one cell, as in "3/20", which is now split into "3" and "20".
// With nothing behind the slash there is no delay to move, and "3/" stays whole.
TEST_F(sanity, agent_group_speed_limit_split) {
    int d = add_domain("a.example");
    struct c {
        const char* before;
        const char* limit;
        const char* delay;
    } cases[] = {{"3/20", "3", "20"}, {"3/", "3/", ""}, {"3", "3", ""}, {"", "", ""}};
    // Holds the account ids in the order of the cases, so that index i finds the expected values
    // after one single check has handled all four records.
    std::vector<int> accounts;
    for (const c& x : cases) {
        int u = add_account(d, "acd", "acds");
        acds.set(record_of(u), str("speed_limit"), str(x.before), true, false);
        accounts.push_back(u);
    }
    database_sanity_check();
    for (size_t i = 0; i < accounts.size(); i++) {
        EXPECT_EQ(S(acds.get(record_of(accounts[i]), str("speed_limit"))), cases[i].limit) << cases[i].before;
        EXPECT_EQ(S(acds.get(record_of(accounts[i]), str("delay"))), cases[i].delay) << cases[i].before;
    }
}

TEST_F(sanity, deletes_accounts_whose_references_are_gone) {
    int d = add_domain("a.example");
    int no_alias = add_account(d, "40");
    // The users cell holds the id of the alias row, and deleting that row leaves the account
    // pointing at nothing.
    user_alias.delete_row(users.get(no_alias, str("alias")).to_int());
    int no_record = add_account(d, "41");
    // For an extension the type record is required as well. This account still has its alias, so
    // the missing record alone is the reason for its removal.
    extensions.delete_row(record_of(no_record));
    // Another type is tested for its alias only: a missing hunts row keeps
    // the account, and the hunts pass removes rows, not accounts.
    int hunt = add_account(d, "50", "hunts");
    hunts.delete_row(record_of(hunt));
    int good = add_account(d, "42");
    database_sanity_check();
    EXPECT_FALSE(users.has_row(no_alias));
    EXPECT_FALSE(users.has_row(no_record));
    // The alias of the deleted account has to go with it; otherwise it would stay behind as a
    // dangling row itself.
    EXPECT_EQ(user_alias.count(str("user"), dec(no_record)), 0);
    // The ids 1 and 2 in these texts hold because the two broken accounts are the first ones
    // created in fresh tables. Adding an account before them would change the expected lines.
    EXPECT_EQ(logged("Database sanity check: Deleting user 1 (1)"), 1);
    EXPECT_EQ(logged("Database sanity check: Deleting user 2 (2)"), 1);
    EXPECT_TRUE(users.has_row(hunt));
    EXPECT_TRUE(users.has_row(good));
    EXPECT_TRUE(extensions.has_row(record_of(good)));
}

// The opposite direction of the test above: here the type record exists and the account is
// missing. A record is owned only when a users row matches in both type and id.
TEST_F(sanity, removes_type_records_without_account) {
    int d = add_domain("a.example");
    int owned = add_account(d, "40", "attendants");
    int orphan = attendants.create_row(true);
    int orphan_ext = extensions.create_row(true);
    // A users row of another type naming the same id does not own it.
    int wrong = users.create_row(false);
    users.set(wrong, str("type"), str("hunts"), false, false);
    users.set(wrong, str("id"), dec(orphan), true, false);
    database_sanity_check();
    EXPECT_TRUE(attendants.has_row(record_of(owned)));
    EXPECT_FALSE(attendants.has_row(orphan));
    EXPECT_FALSE(extensions.has_row(orphan_ext));
    // The row's file must go too, or the next load would bring the orphan back.
    EXPECT_FALSE(exists("attendants/" + std::to_string(orphan) + ".xml"));
    EXPECT_EQ(logged("Database sanity check: Deleting account " + std::to_string(orphan) + " (type attendants)"), 1);
}

// A line needs both a trunk and an account. Without a trunk the account is deleted; without an
// account the line itself is deleted and logged. The good line stays but loses user, ts and leg,
// which describe a call in progress and mean nothing after a restart.
TEST_F(sanity, co_lines_lose_run_time_cells_and_dangling_lines_go) {
    int d = add_domain("a.example");
    int trunk = trunks.create_row(false);
    trunks.set(trunk, str("name"), str("carrier"), true, false);
    int good = add_account(d, "60", "colines");
    colines.set(record_of(good), str("trunk"), dec(trunk), false, false);
    colines.set(record_of(good), str("user"), str("4"), false, false);
    colines.set(record_of(good), str("ts"), str("1.0"), false, false);
    colines.set(record_of(good), str("leg"), str("9"), true, false);
    int no_trunk = add_account(d, "61", "colines");
    int no_account = colines.create_row(false);
    colines.set(no_account, str("trunk"), dec(trunk), true, false);
    database_sanity_check();
    int line = record_of(good);
    ASSERT_TRUE(colines.has_row(line));
    EXPECT_EQ(S(colines.get(line, str("user"))), "");
    EXPECT_EQ(S(colines.get(line, str("ts"))), "");
    EXPECT_EQ(S(colines.get(line, str("leg"))), "");
    // Looks at the saved file, because cells emptied only in memory would return with the next
    // load.
    EXPECT_EQ(slurp("colines/" + std::to_string(line) + ".xml").find("<leg>9"), std::string::npos);
    EXPECT_FALSE(users.has_row(no_trunk));
    EXPECT_FALSE(colines.has_row(no_account));
    EXPECT_EQ(logged("Database sanity check: Deleting coline " + std::to_string(no_account)), 1);
}

TEST_F(sanity, music_on_hold_default_only_in_an_empty_table) {
    database_sanity_check();
    ASSERT_EQ(mohs.row_count(), 1);
    int m = mohs.first_row_id();
    EXPECT_EQ(S(mohs.get(m, str("name"))), "File moh.wav");
    EXPECT_EQ(S(mohs.get(m, str("type"))), "file");
    EXPECT_EQ(S(mohs.get(m, str("file"))), "moh.wav");
    EXPECT_EQ(S(mohs.get(m, str("string"))), "file:moh.wav");
    EXPECT_TRUE(exists("mohs/" + std::to_string(m) + ".xml"));

    // Second half: a single row, even one without any content, makes the table non-empty. The
    // default is then not added, and the blank row is not filled in either.
    reset_frame_tables();
    int empty = mohs.create_row(true);
    database_sanity_check();
    EXPECT_EQ(mohs.row_count(), 1);
    EXPECT_EQ(S(mohs.get(empty, str("name"))), "");
}

// A message is kept if its file has content or if it names no file at all. Only a row whose named
// file is absent or empty is removed.
TEST_F(sanity, messages_without_their_file_go) {
    put("recordings/m1.wav", "RIFF");
    // A file of zero bytes counts as not present, so the row that names it goes.
    put("recordings/m2.wav", "");
    int with_file = messages.create_row(false);
    messages.set(with_file, str("filename"), str("recordings/m1.wav"), true, false);
    int empty_file = messages.create_row(false);
    messages.set(empty_file, str("filename"), str("recordings/m2.wav"), true, false);
    int missing = messages.create_row(false);
    messages.set(missing, str("filename"), str("recordings/m3.wav"), true, false);
    int no_name = messages.create_row(false);
    messages.set(no_name, str("user"), str("1"), true, false);
    database_sanity_check();
    EXPECT_TRUE(messages.has_row(with_file));
    EXPECT_FALSE(messages.has_row(empty_file));
    EXPECT_FALSE(messages.has_row(missing));
    EXPECT_TRUE(messages.has_row(no_name));
    EXPECT_EQ(logged("Deleting message " + std::to_string(missing) +
                     " because the associated file recordings/m3.wav is not present"),
              1);
}

// Years before 2008 standing alone become 2010, while 2008 alone is kept. In a range only the end
// is renewed, so 2005-2008 becomes 2005-2010. The text is put together again with single blanks,
// which explains the trailing blank when nothing follows the year. Without the words in front, a
// bare "2007" is not touched.
TEST_F(sanity, footer_year_renewed) {
    struct c {
        const char* before;
        const char* after;
    } cases[] = {
        {"Copyright (C) 2007 Vako Ltd.", "Copyright (C) 2010 Vako Ltd."},
        {"Copyright  (C)  2006   Vako", "Copyright (C) 2010 Vako"},
        {"Copyright (C) 2007", "Copyright (C) 2010 "},
        {"Copyright (C) 2005-2008 Vako", "Copyright (C) 2005-2010 Vako"},
        {"Copyright (C) 2008 Vako", "Copyright (C) 2008 Vako"},
        {"Copyright (C) 2005-2010 Vako", "Copyright (C) 2005-2010 Vako"},
        {"2007", "2007"},
    };
    for (const c& x : cases) {
        set_setting(s_app_footer, str(x.before), false);
        database_sanity_check();
        EXPECT_EQ(S(get_setting(s_app_footer)), x.after) << x.before;
    }
    // Puts the brand text back, so that the last case's footer does not stay behind for later
    // tests.
    set_setting(s_app_footer, get_brand_string(184), false);
}

TEST_F(sanity, legacy_settings_move_into_every_domain) {
    put("pbx.xml",
        "<?xml version=\"1.0\"?>\r\n<pbx-config><record_start>08:00</record_start><record_end>18:00</record_end>"
        "<mailbox_call>*97</mailbox_call><version>2.0.4</version></pbx-config>");
    // The load has to come before the check: it notes that the file still holds the old keys, and
    // the check acts on what was loaded. The domains may be added in between, since the values are
    // handed out only during the check.
    load_settings();
    ASSERT_TRUE(old_record_keys_seen);
    int d1 = add_domain("a.example");
    int d2 = add_domain("b.example");
    database_sanity_check();
    for (int d : {d1, d2}) {
        EXPECT_EQ(S(domains.get(d, str("record_start"))), "08:00");
        EXPECT_EQ(S(domains.get(d, str("record_end"))), "18:00");
        EXPECT_EQ(S(domains.get(d, str("mailbox_call"))), "*97");
    }
    // Once copied, the old keys must vanish from the file. If they stayed, the next start would
    // find them again and could overwrite what was changed in a domain since.
    std::string file = slurp("pbx.xml");
    EXPECT_EQ(file.find("record_start"), std::string::npos);
    EXPECT_EQ(file.find("mailbox_call"), std::string::npos);
    set_setting(s_version, str(), false);
}

// An empty version alone does not mean 1.x. In the version test the same empty setting, with a
// domain and an account present, ran the upgrade; here the tables are empty, so the current
// version is just written, in memory and to pbx.xml.
TEST_F(sanity, new_installation_gets_music_and_current_version) {
    set_setting(s_version, str(), false);
    database_sanity_check();
    EXPECT_EQ(mohs.row_count(), 1);
    EXPECT_EQ(S(get_setting(s_version)), "2.0.4");
    EXPECT_EQ(logged("Upgrading from 1.x to 2.0"), 0);
    EXPECT_NE(slurp("pbx.xml").find("2.0.4"), std::string::npos);
    set_setting(s_version, str(), false);
}

}  // namespace

namespace {

// One damaged row file never costs intact rows: for each kind of damage of
// each kind of target, the rows that point at it survive the load and the
// check, the damaged file is set aside, and a truly missing target still
// has its dangling rows removed.
struct sanity_damage : frame_test {};

TEST_F(sanity_damage, rows_pointing_at_damaged_rows_are_kept) {
    // Breaks off inside a cell, as a write that was interrupted would leave it.
    const std::string cut = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><name>a.ex";
    struct {
        const char* what;
        const char* file;   // "domain", "extension", "user", "alias"
        std::string data;
    } cases[] = {
        {"empty domain", "domain", ""},
        {"truncated domain", "domain", cut},
        {"garbage domain", "domain", "\x01\x02 not xml"},
        {"empty extension", "extension", ""},
        {"truncated extension", "extension", cut},
        {"empty account", "user", ""},
        {"garbage account", "user", "<row><type>exte"},
        {"empty primary alias", "alias", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::reset_tables();
        // The directories are removed as well as the tables, since load_database would otherwise
        // read the row files of the previous case, .bad copies included.
        for (const named_table& n : table_registry) std::filesystem::remove_all(n.name);
        load_database();
        set_setting(s_version, str("2.0.4"), true);
        int d = add_domain("a.example");
        int accounts[3];
        for (int i = 0; i < 3; i++) accounts[i] = add_account(d, std::to_string(40 + i).c_str());
        set_ext(accounts[1], "password", "secret-1");
        int ghost = add_alias(99, d, "ghost", "ghost");   // a truly missing target
        std::string path;
        if (std::string(c.file) == "domain") path = "domains/" + std::to_string(d) + ".xml";
        if (std::string(c.file) == "extension") path = "extensions/" + std::to_string(record_of(accounts[1])) + ".xml";
        if (std::string(c.file) == "user") path = "users/" + std::to_string(accounts[1]) + ".xml";
        if (std::string(c.file) == "alias") path = "user_alias/" + S(users.get(accounts[1], str("alias"))) + ".xml";
        // Overwrites the file of a row that was saved properly before. The load that follows
        // therefore meets damage in one file while everything pointing at it is intact.
        put(path, c.data);

        load_database();
        database_sanity_check();
        EXPECT_TRUE(exists(path + ".bad"));
        EXPECT_FALSE(exists(path));
        EXPECT_TRUE(logged_prefix("Table: row file " + path + " "));
        for (int u : accounts) {
            bool damaged_itself = std::string(c.file) == "user" && u == accounts[1];
            EXPECT_EQ(users.has_row(u), !damaged_itself) << u;
            EXPECT_EQ(exists("users/" + std::to_string(u) + ".xml"), !damaged_itself) << u;
            bool alias_damaged = std::string(c.file) == "alias" && u == accounts[1];
            // When the users file is damaged, the alias of that account still counts 1: its target
            // is damaged, not missing. Only the alias that is damaged itself is absent, and its
            // account stays.
            EXPECT_EQ(user_alias.count(str("user"), dec(u)), alias_damaged ? 0 : 1) << u;
        }
        // Passwords stay where they were.
        if (std::string(c.file) != "extension" && std::string(c.file) != "user") {
            EXPECT_EQ(get_ext(accounts[1], "password"), "secret-1");
        }
        // Three records in every case, less the one that could not be read. With a damaged account
        // its extension record has no readable owner and must still not be taken for an orphan.
        EXPECT_EQ(extensions.row_count() + (std::string(c.file) == "extension" ? 1 : 0), 3);
        EXPECT_FALSE(user_alias.has_row(ghost));
        EXPECT_EQ(logged("User alias ghost points to non-existing user 99: Removing alias."), 1);
        // New rows never take the damaged id.
        table& target = std::string(c.file) == "domain"      ? domains
                        : std::string(c.file) == "extension" ? extensions
                        : std::string(c.file) == "user"      ? users
                                                             : user_alias;
        // Reusing the id would write a new row to the damaged row's path, and rows meant for the
        // old target would then silently belong to the new one.
        int fresh = target.create_row(true);
        EXPECT_FALSE(exists(path));
        EXPECT_FALSE(target.is_damaged_row(fresh));
        clear_log();
        reset_log_state();
    }
}

// A settings file lost to damage does not make the installation look like
// an old one: no 1.x upgrade, the version is set to the current one.
TEST_F(sanity_damage, damaged_settings_file_is_no_old_installation) {
    // An empty file, one with only blanks and one cut off inside a tag. All three exist, which is
    // what sets them apart from a new installation.
    for (const char* text : {"", "   ", "<pbx-config><version>2.0.4</vers"}) {
        SCOPED_TRACE(text);
        test_support::reset_tables();
        load_database();
        int d = add_domain("a.example");
        int u = add_account(d, "40");
        extensions.set(record_of(u), str("display_name"), str("Ada Byron King"), true, false);
        put("pbx.xml", text);
        load_settings();
        EXPECT_TRUE(settings_file_damaged);
        EXPECT_TRUE(exists("pbx.xml.bad"));
        EXPECT_TRUE(logged_prefix("Settings: pbx.xml is damaged"));
        database_sanity_check();
        EXPECT_EQ(logged("Upgrading from 1.x to 2.0"), 0);
        // Had the lost version been taken for 1.x, the name would have been split and "Ada" moved
        // out of it.
        EXPECT_EQ(get_ext(u, "display_name"), "Ada Byron King");
        EXPECT_EQ(S(get_setting(s_version)), "2.0.4");
        // Removed in each round so that the next one has to create its own copy for the check
        // above to pass.
        std::filesystem::remove("pbx.xml.bad");
    }
    // A missing file is a new installation, not a damaged one.
    std::filesystem::remove("pbx.xml");
    load_settings();
    EXPECT_FALSE(settings_file_damaged);
    EXPECT_FALSE(exists("pbx.xml.bad"));
}

}  // namespace
