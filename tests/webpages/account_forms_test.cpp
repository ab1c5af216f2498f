// The account forms: creation from the account forms, the account page with
// its special fields, hints and uploads, and the small account actions.
#include "webpages/account_forms.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/accounts.h"
#include "config/extension_settings.h"
#include "config/lookup.h"
#include "config/identity.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "../link/link_test_util.h"
#include "messaging/account_events.h"
#include "webpages_fixture.h"

using namespace webpages_test;

namespace {

// Ids and row numbers go into session variables and table cells as text, so the tests pass each
// number through here first.
str dec(int n) { return str::format("%d", n); }

// A mono 8000 Hz 16-bit PCM file of n samples.
std::string wav(int n = 80) {
    // Writes the lowest byte first, as RIFF wants its numbers: 8000 is 0x1F40 and goes out in four
    // bytes as 40 1F 00 00.
    auto le = [](std::string& o, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++) o.push_back((char)((v >> (8 * i)) & 0xff));
    };
    std::string o = "RIFF";
    // The RIFF size leaves out the first 8 bytes of the file. With 80 samples it is 36 + 160 =
    // 196, and the whole file has 204 bytes.
    le(o, 36 + 2 * n, 4);
    o += "WAVEfmt ";
    le(o, 16, 4);
    // Format 1 is plain PCM, and the next field is the channel count.
    le(o, 1, 2);
    le(o, 1, 2);
    le(o, 8000, 4);
    // The byte rate must agree with its neighbours: 8000 samples a second times 2 bytes a sample
    // on one channel is 16000. The block size of 2 and the 16 bits that follow describe the same
    // sample.
    le(o, 16000, 4);
    le(o, 2, 2);
    le(o, 16, 2);
    o += "data";
    le(o, 2 * n, 4);
    // The count constructor is needed here, because a literal of zero bytes would end at its first
    // one.
    o += std::string(2 * n, '\0');
    return o;
}

// Binary mode keeps the bytes as they are on disk. A file that is not there reads as an empty
// string, so comparing the result with wav() also fails when nothing was written.
std::string read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Common ground of the tests: two domains, so that each kind of account can also be tried from the
// wrong one, and helpers that open a session, build a form and read back what was stored. An
// account is named by its row in users; the "id" column of that row leads to its record in
// extensions, hunts, acds or attendants.
class account_forms : public fixture {
protected:
    // The base fixture comes first, since the settings and domains below are written into what it
    // prepares. The request list is emptied so that requested() does not find lines of an earlier
    // test. The limit of 3 registrations is the global figure that the max_regs checks count on.
    void SetUp() override {
        fixture::SetUp();
        messaging_requests.clear();
        set_setting_raw(s_ac_dom_admin, str());
        set_setting_raw(s_ani_dom_admin, str());
        set_setting_raw(s_max_regs, str("3"));
        domain = create_domain(str("pbx.example"), str());
        other_domain = create_domain(str("other.example"), str());
    }
    // A session of those rights on the domain (and account id when given).
    http_session& session_of(int rights, int dom, int account = 0) {
        request(rights);
        session()->set_variable(str("domain"), dec(dom));
        if (account) session()->set_variable(str("id"), dec(account));
        return *session();
    }
    // A name given twice keeps its last value, because each pair is assigned into the map.
    form_fields form(const std::vector<std::pair<std::string, std::string>>& fields) {
        form_fields f;
        for (auto& [n, v] : fields) f[s(n)] = s(v);
        return f;
    }
    // One extension made through the account form as an administrator.
    int extension(int dom, const char* names) {
        http_session& se = session_of(0, dom);
        add_accounts_form(se, form({{"type", "extensions"}, {"account1", names}}));
        return find_user(dom, str(std::string(names).substr(0, std::string(names).find('/')).c_str()), false);
    }
    // Goes from the account to its extension record: the "id" cell of a users row is a row number
    // in extensions, not the account's own number.
    int ext_row(int account) { return users.get(account, s("id")).to_int(); }
    std::string ext(int account, const char* column) { return S(extensions.get(ext_row(account), str(column))); }
    // The whole line must match, so a request for account 5 is not mistaken for one for account
    // 50.
    bool requested(const std::string& line) {
        for (const str& r : messaging_requests)
            if (S(r) == line) return true;
        return false;
    }
    int domain = 0, other_domain = 0;
};

TEST_F(account_forms, addacc_extensions_with_two_names_a_gap_and_pnp_temp) {
    http_session& se = session_of(0, domain);
    // The digit at the end of a field name ties it to its account: pass_sip1 and pin1 belong to
    // account1. The empty account2 must be skipped without ending the list, or 41 would not be
    // made.
    add_accounts_form(se, form({{"type", "extensions"}, {"dialplan", "3"}, {"pnp", "temp"},
                                {"account1", "40/4000"}, {"first_name1", "Ann"}, {"last_name1", "Lee"},
                                {"pass_sip1", "sip-secret-1"}, {"pin1", "1234"}, {"email1", "ann@example.com"},
                                {"account2", ""}, {"account3", "41"}}));
    int a = find_user(domain, str("40"), false);
    ASSERT_GT(a, 0);
    // The slash gives one account two names, so both lookups end at the same users row.
    EXPECT_EQ(find_user(domain, str("4000"), false), a);
    int b = find_user(domain, str("41"), false);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b);
    // Three names were entered, but 40 and 4000 share an account, which leaves two rows.
    EXPECT_EQ(users.count(s("domain"), dec(domain)), 2);
    for (int x : {a, b}) {
        // The "temp" choice of the form ends up as a question mark in the mac column of both
        // extensions.
        EXPECT_EQ(ext(x, "mac"), "?");
        EXPECT_EQ(S(users.get(x, s("dial_plan"))), "3");
        EXPECT_EQ(S(users.get(x, s("epid"))).size(), 10u);
        // The welcome mail is requested for 41 as well, although the form gave no address for it.
        EXPECT_TRUE(requested("send_welcome_email " + std::to_string(x) + " 0"));
    }
    EXPECT_EQ(ext(a, "first_name"), "Ann");
    // The last name of the form is kept in the display_name column.
    EXPECT_EQ(ext(a, "display_name"), "Lee");
    EXPECT_EQ(ext(a, "password"), "sip-secret-1");
    EXPECT_EQ(ext(a, "mb_pin"), "1234");
    EXPECT_EQ(ext(a, "email_address"), "ann@example.com");
    EXPECT_EQ(S(se.get_variable(s("user_created"))), "true");
}

TEST_F(account_forms, addacc_other_types_and_the_refusals) {
    http_session& se = session_of(0, domain);
    // For this type one field holds the whole list, and a space separates accounts: "700 701"
    // makes two hunts, where "40/4000" in an extension field makes one account with two names.
    add_accounts_form(se, form({{"type", "hunts"}, {"account", "700 701"}}));
    int h1 = find_user(domain, str("700"), false), h2 = find_user(domain, str("701"), false);
    ASSERT_GT(h1, 0);
    ASSERT_GT(h2, 0);
    EXPECT_EQ(hunts.row_count(), 2);
    EXPECT_TRUE(hunts.has_row(users.get(h1, s("id")).to_int()));
    EXPECT_EQ(S(users.get(h2, s("type"))), "hunts");
    // The last account made is named for the page that follows.
    EXPECT_EQ(S(se.get_variable(s("user_new"))), std::to_string(h2));

    // Names are shared by all types in a domain, so an extension cannot take 700 from the hunt.
    // The row count below shows that the refusal leaves no extension record without an account.
    add_accounts_form(se, form({{"type", "extensions"}, {"account1", "700"}}));
    EXPECT_EQ(S(se.get_variable(s("user_exists"))), "true");
    EXPECT_EQ(extensions.row_count(), 0);

    add_accounts_form(se, form({{"type", "nonsense"}, {"account", "800"}}));
    EXPECT_EQ(S(se.get_variable(s("invalid_user_type"))), "true");
    EXPECT_EQ(find_user(domain, str("800"), false), 0);

    // With a limit of 1 the first line, 50, is made and the second, 51, refused; what was made
    // before the limit was reached stays. The two hunts above do not count towards it.
    domains.set(domain, s("max_extensions"), s("1"), true, false);
    add_accounts_form(se, form({{"type", "extensions"}, {"account1", "50"}, {"account2", "51"}}));
    EXPECT_GT(find_user(domain, str("50"), false), 0);
    EXPECT_EQ(find_user(domain, str("51"), false), 0);
    EXPECT_EQ(S(se.get_variable(s("no_more_dom_extensions"))), "true");
}

TEST_F(account_forms, editaccount_with_a_name_in_use_saves_nothing) {
    extension(domain, "40");
    http_session& admin = session_of(0, domain);
    add_accounts_form(admin, form({{"type", "hunts"}, {"account", "700"}}));
    int hunt = find_user(domain, str("700"), false);
    ASSERT_GT(hunt, 0);
    // The hunt's own record is found through the users row, just as ext_row() does for extensions.
    int row = users.get(hunt, s("id")).to_int();
    http_session& se = session_of(1, domain, hunt);
    // alias_hint tells which field carries the names. As 40 belongs to the extension, the valid
    // display text in the same form must not be saved either, so the names have to be checked
    // before anything is written.
    save_account_form(se, form({{"alias_hint", "aliases"}, {"aliases", "40"}, {"display", "Sales"}}));
    EXPECT_EQ(S(se.get_variable(s("user_exists"))), "true");
    EXPECT_EQ(S(hunts.get(row, s("display"))), "");
    EXPECT_EQ(S(get_user_alias_displays(hunt)), "700");
    // With free names the list replaces the old one: 701 and 7010 are in, and 700 is gone.
    save_account_form(se, form({{"alias_hint", "aliases"}, {"aliases", "701 7010"}, {"display", "Sales"}}));
    EXPECT_EQ(S(hunts.get(row, s("display"))), "Sales");
    EXPECT_EQ(S(get_user_alias_displays(hunt)), "701 7010");
}

TEST_F(account_forms, addacc_never_renames_the_open_account) {
    int a = extension(domain, "40");
    // The session still has account 40 open while the form for new accounts is sent. The new names
    // must go to a fresh users row, and "id" must still point at 40 afterwards.
    http_session& se = session_of(1, domain, a);
    add_accounts_form(se, form({{"type", "extensions"}, {"account1", "41"}}));
    EXPECT_GT(find_user(domain, str("40"), false), 0);
    int b = find_user(domain, str("41"), false);
    EXPECT_GT(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(se.get_variable(s("id")).to_int(), a);
    // Nor does it give the new account another domain's dial plan.
    int foreign_plan = dial_plan.create_row(false);
    dial_plan.set(foreign_plan, s("domain"), dec(other_domain), true, false);
    add_accounts_form(se, form({{"type", "extensions"}, {"account1", "43"}, {"dialplan", dec(foreign_plan).to_string()}}));
    // The account itself is made; just the foreign plan is left out, so its dial_plan cell stays
    // empty.
    EXPECT_EQ(S(users.get(find_user(domain, str("43"), false), s("dial_plan"))), "");
    // A domain administrator without the account rights creates nothing.
    set_setting_raw(s_ac_dom_admin, str("false"));
    add_accounts_form(se, form({{"type", "extensions"}, {"account1", "42"}}));
    EXPECT_EQ(find_user(domain, str("42"), false), 0);
}

// The pages show passwords as empty fields: left empty they keep the
// stored one; a new one must meet password_policy (default "medium").
TEST_F(account_forms, password_fields_keep_when_empty_and_follow_the_policy) {
    // Each line of the form is judged by itself: "abc" stops 50 and "short1" stops 51, while 52
    // with two acceptable passwords is made. The SIP and the web password fall under the same
    // policy.
    http_session& admin = session_of(0, domain);
    add_accounts_form(admin, form({{"type", "extensions"}, {"account1", "50"}, {"pass_sip1", "abc"},
                                   {"account2", "51"}, {"pass_web2", "short1"},
                                   {"account3", "52"}, {"pass_sip3", "Sip-4711x"}, {"pass_web3", "Web-0815x"}}));
    EXPECT_EQ(find_user(domain, str("50"), false), 0);
    EXPECT_EQ(find_user(domain, str("51"), false), 0);
    EXPECT_EQ(S(admin.get_variable(s("weak_password"))), "true");
    int a = find_user(domain, str("52"), false);
    ASSERT_GT(a, 0);
    EXPECT_EQ(ext(a, "password"), "Sip-4711x");
    EXPECT_EQ(ext(a, "web_pass"), "Web-0815x");
    // The cases run in order on one account, so each expected pair builds on the row before. The
    // third row stores New-web-42, and the fourth still expects it while changing the SIP
    // password.
    struct {
        const char *sip, *web;
        const char *sip_after, *web_after;
        bool refused;
    } cases[] = {
        {"", "", "Sip-4711x", "Web-0815x", false},
        {"weak", "", "Sip-4711x", "Web-0815x", true},
        {"", "New-web-42", "Sip-4711x", "New-web-42", false},
        {"New-sip-43", "", "New-sip-43", "New-web-42", false},
    };
    for (auto& c : cases) {
        http_session& se = session_of(1, domain, a);
        // The mark is taken away first, so that the one read below comes from this case's save.
        se.remove_variable(s("weak_password"));
        // The empty three-part field names the same password column as the plain field. It must
        // not blank the stored password by that second way.
        save_account_form(se, form({{"editaccount", "1"}, {"password", c.sip}, {"web_pass", c.web},
                                    {"extensions:password:none", ""}}));
        EXPECT_EQ(ext(a, "password"), c.sip_after) << c.sip;
        EXPECT_EQ(ext(a, "web_pass"), c.web_after) << c.web;
        EXPECT_EQ(S(se.get_variable(s("weak_password"))), c.refused ? "true" : "") << c.sip;
    }
    set_setting_raw(s_password_policy, str("weak"));
    // Under "weak" a single letter will do.
    save_account_form(session_of(1, domain, a), form({{"editaccount", "1"}, {"password", "x"}}));
    EXPECT_EQ(ext(a, "password"), "x");
    set_setting_raw(s_password_policy, str("strong"));
    // This one is long and mixes upper and lower case but has no digit, and "strong" turns it
    // down; the stored "x" stays. The next one, with digits, is taken.
    save_account_form(session_of(1, domain, a), form({{"editaccount", "1"}, {"password", "Only-letters-x"}}));
    EXPECT_EQ(ext(a, "password"), "x");
    save_account_form(session_of(1, domain, a), form({{"editaccount", "1"}, {"password", "Strong-pass-12"}}));
    EXPECT_EQ(ext(a, "password"), "Strong-pass-12");
    // SetUp() of this class does not set the policy, so the test puts it back itself.
    set_setting_raw(s_password_policy, str("medium"));
}

// The extension tabs show the mailbox PIN empty and the number settings
// as text fields: an empty PIN keeps the stored one, and text in a number
// setting refuses the whole form (nothing of it saved) with "bad_number".
TEST_F(account_forms, editaccount_keeps_an_empty_pin_and_refuses_text_in_numbers) {
    int a = extension(domain, "40");
    set_extension_setting(a, s("mb_pin"), s("4711"));
    set_extension_setting(a, s("cfn_timeout"), s("20"));
    http_session& se = session_of(1, domain, a);
    // An empty PIN and a changed number travel together: the timeout goes from 20 to 15 while 4711
    // stays.
    save_account_form(se, form({{"editaccount", "1"}, {"mb_pin", ""}, {"cfn_timeout", "15"}}));
    EXPECT_EQ(ext(a, "mb_pin"), "4711");
    EXPECT_EQ(ext(a, "cfn_timeout"), "15");
    EXPECT_EQ(S(se.get_variable(s("bad_number"))), "");
    // Each round sends a valid forwarding target and PIN along with one bad number. Neither may be
    // stored, so all number columns have to be checked before the first write.
    for (const char* column : {"cfn_timeout", "mb_timeout", "mb_size", "cell_time", "lines", "max_regs"}) {
        se.remove_variable(s("bad_number"));
        save_account_form(se, form({{"editaccount", "1"}, {"cfa", "41"}, {"mb_pin", "1234"}, {column, "ten"}}));
        EXPECT_EQ(ext(a, "cfa"), "") << column;
        EXPECT_EQ(ext(a, "mb_pin"), "4711") << column;
        EXPECT_EQ(S(se.get_variable(s("bad_number"))), "true") << column;
    }
    se.remove_variable(s("bad_number"));
    // A digit at the start is not enough: "5s" counts as text, and the three-part spelling of a
    // column is checked like the plain one.
    save_account_form(se, form({{"editaccount", "1"}, {"cfa", "41"}, {"extensions:cell_time:none", "5s"}}));
    EXPECT_EQ(ext(a, "cfa"), "");
    EXPECT_EQ(S(se.get_variable(s("bad_number"))), "true");
    // An empty number field is no error, so the rest of this form is saved.
    save_account_form(se, form({{"editaccount", "1"}, {"cfa", "41"}, {"cell_time", ""}, {"mb_pin", "1234"}}));
    EXPECT_EQ(ext(a, "cfa"), "41");
    EXPECT_EQ(ext(a, "mb_pin"), "1234");
}

// An agent group's tabs save its times, staffing and priority as text
// fields too: text in one of them refuses the whole form, the other fields
// of it included, and a form of digits saves.
TEST_F(account_forms, editaccount_of_an_agent_group_refuses_text_in_numbers) {
    add_accounts_form(session_of(0, domain), form({{"type", "acds"}, {"account", "500"}}));
    int q = find_user(domain, str("500"), false);
    ASSERT_GT(q, 0);
    int row = users.get(q, s("id")).to_int();
    // Reads from the group's record in acds, whose row number came from the users row above.
    auto cell = [&](const char* column) { return S(acds.get(row, str(column))); };
    http_session& se = session_of(1, domain, q);
    // A first good form leaves known values behind, so the refusals below can show that "Support"
    // was not overwritten.
    save_account_form(se, form({{"editaccount", "1"}, {"display", "Support"}, {"timeout", "15"}, {"minstaff", "1"}}));
    EXPECT_EQ(cell("display"), "Support");
    EXPECT_EQ(cell("timeout"), "15");
    EXPECT_EQ(S(se.get_variable(s("bad_number"))), "");
    for (const char* column :
         {"esctime", "recover_time", "delay", "timeout", "wait_time", "minstaff", "maxcall", "prio", "add_adr"}) {
        se.remove_variable(s("bad_number"));
        // redirect is still empty at this point, so a value there would show a form that was saved
        // in part.
        save_account_form(se, form({{"editaccount", "1"}, {"display", "Sales"}, {"redirect", "41"}, {column, "ten"}}));
        EXPECT_EQ(cell("display"), "Support") << column;
        EXPECT_EQ(cell("redirect"), "") << column;
        EXPECT_EQ(S(se.get_variable(s("bad_number"))), "true") << column;
    }
    se.remove_variable(s("bad_number"));
    save_account_form(se, form({{"editaccount", "1"}, {"display", "Sales"}, {"acds:delay:none", "5s"}}));
    EXPECT_EQ(cell("display"), "Support");
    EXPECT_EQ(S(se.get_variable(s("bad_number"))), "true");
    // Text columns of the group stay text.
    se.remove_variable(s("bad_number"));
    // Whether digits are required depends on the column, not on how the value looks: "2/4" and "30
    // 10" would be refused in a number column but are proper values here.
    save_account_form(se, form({{"editaccount", "1"}, {"speed_limit", "2/4"}, {"gap_time", "30 10"}, {"wait_dest", "41"}}));
    EXPECT_EQ(cell("speed_limit"), "2/4");
    EXPECT_EQ(cell("gap_time"), "30 10");
    EXPECT_EQ(cell("wait_dest"), "41");
    EXPECT_EQ(S(se.get_variable(s("bad_number"))), "");
}

TEST_F(account_forms, editaccount_check_boxes_aliases_and_update_hint) {
    int a = extension(domain, "40");
    set_extension_setting(a, s("dnd"), s("true"));
    http_session& se = session_of(2, domain, a);
    // Browsers send nothing for an unchecked box, so check_hint lists the boxes of the page after
    // the value an unchecked one gets. Neither dnd nor cw is in the form, so both become "false",
    // even though dnd was "true" before.
    save_account_form(se, form({{"editaccount", "1"}, {"check_hint", "false dnd cw"}, {"first_name", "Bo"},
                                {"alias_hint", "names:x"}, {"names", "40 4040"}, {"update_hint", "true"}}));
    EXPECT_EQ(ext(a, "dnd"), "false");
    EXPECT_EQ(ext(a, "cw"), "false");
    EXPECT_EQ(ext(a, "first_name"), "Bo");
    // The list "40 4040" keeps the old name and adds a second one to the same account.
    EXPECT_EQ(find_user(domain, str("4040"), false), a);
    EXPECT_TRUE(requested("notify_account_watchers " + std::to_string(a) + " 0"));
}

TEST_F(account_forms, editaccount_acts_only_on_an_account_of_the_session_domain) {
    int foreign = extension(other_domain, "40");
    // The id is a real account, but of the other domain. The session's domain has to be compared
    // with the account's before anything is saved.
    http_session& se = session_of(1, domain, foreign);
    save_account_form(se, form({{"first_name", "Taken"}}));
    EXPECT_EQ(ext(foreign, "first_name"), "");
}

TEST_F(account_forms, editaccount_three_part_fields_stay_on_the_own_account) {
    int a = extension(domain, "40");
    int b = extension(domain, "41");
    users.set(b, s("credit"), s("10"), true, false);
    // A user aims the users row and the extension record of another account.
    http_session& se = session_of(2, domain, a);
    // The third part of a field such as users:credit:victim names a session variable that holds
    // the row to write. Both variables here lead to account 41: one to its users row, the other to
    // its extension record.
    se.set_variable(s("victim"), dec(b));
    se.set_variable(s("victim_ext"), dec(ext_row(b)));
    // The own row is no free ground either: a user may not change its credit or domain through
    // "id", yet email_cdr is taken. The fields are therefore refused one by one, and the form as a
    // whole still goes through.
    save_account_form(se, form({{"users:credit:victim", "999"}, {"extensions:password:victim_ext", "owned"},
                                {"users:credit:id", "999"}, {"users:disabled:id", "false"},
                                {"users:domain:id", dec(other_domain).to_string()}, {"admin", "true"},
                                {"users:email_cdr:id", "me@example.com"}, {"attendants:x:nothing", "1"}}));
    EXPECT_EQ(S(users.get(b, s("credit"))), "10");
    EXPECT_NE(ext(b, "password"), "owned");
    EXPECT_EQ(S(users.get(a, s("credit"))), "");
    EXPECT_EQ(users.get(a, s("domain")).to_int(), domain);
    EXPECT_NE(ext(a, "admin"), "true");
    EXPECT_EQ(S(users.get(a, s("email_cdr"))), "me@example.com");
    // A dial plan of another domain is not taken; one of the own domain is.
    int foreign_plan = dial_plan.create_row(false);
    dial_plan.set(foreign_plan, s("domain"), dec(other_domain), true, false);
    int own_plan = dial_plan.create_row(false);
    dial_plan.set(own_plan, s("domain"), dec(domain), true, false);
    save_account_form(se, form({{"users:dial_plan:id", dec(foreign_plan).to_string()}}));
    EXPECT_NE(users.get(a, s("dial_plan")).to_int(), foreign_plan);
    // The same field with a plan of the session's domain is stored, so it is the plan's domain
    // that decides.
    save_account_form(se, form({{"users:dial_plan:id", dec(own_plan).to_string()}}));
    EXPECT_EQ(users.get(a, s("dial_plan")).to_int(), own_plan);
    // An administrator may.
    http_session& root = session_of(0, domain, a);
    root.set_variable(s("victim"), dec(b));
    save_account_form(root, form({{"users:credit:victim", "999"}}));
    EXPECT_EQ(S(users.get(b, s("credit"))), "999");
}

TEST_F(account_forms, special_fields_max_regs_epid_and_ani) {
    int a = extension(domain, "40");
    int b = extension(domain, "41");
    int row = ext_row(a);
    // max_regs: a domain administrator up to the global setting (3).
    EXPECT_TRUE(apply_special_account_field(1, s("extensions"), a, row, s("max_regs"), s("5")));
    EXPECT_EQ(ext(a, "max_regs"), "");
    EXPECT_TRUE(apply_special_account_field(0, s("extensions"), a, row, s("max_regs"), s("5")));
    EXPECT_EQ(ext(a, "max_regs"), "5");
    EXPECT_TRUE(apply_special_account_field(1, s("extensions"), a, row, s("max_regs"), s("2")));
    EXPECT_EQ(ext(a, "max_regs"), "2");
    // A user: the domain's limit when it is a number, else the global one.
    domains.set(domain, s("max_regs"), s("4"), true, false);
    EXPECT_TRUE(apply_special_account_field(2, s("extensions"), a, row, s("max_regs"), s("4")));
    EXPECT_EQ(ext(a, "max_regs"), "4");
    EXPECT_TRUE(apply_special_account_field(3, s("extensions"), a, row, s("max_regs"), s("5")));
    EXPECT_EQ(ext(a, "max_regs"), "4");
    // epid: "*" a fresh one, a used one dropped.
    str used = users.get(b, s("epid"));
    str before = users.get(a, s("epid"));
    // In the users table the row is the account itself, hence a twice. The value belongs to
    // account 41 already, and no two accounts may share one.
    EXPECT_TRUE(apply_special_account_field(2, s("users"), a, a, s("epid"), used));
    EXPECT_EQ(S(users.get(a, s("epid"))), S(before));
    EXPECT_TRUE(apply_special_account_field(2, s("users"), a, a, s("epid"), s("*")));
    std::string fresh = S(users.get(a, s("epid")));
    EXPECT_EQ(fresh.size(), 10u);
    EXPECT_NE(fresh, S(before));
    EXPECT_NE(fresh, S(used));
    EXPECT_TRUE(apply_special_account_field(2, s("users"), a, a, s("epid"), s("1234567890")));
    EXPECT_EQ(S(users.get(a, s("epid"))), "1234567890");
    // ani: dropped for a non-administrator when ani_dom_admin is "false".
    EXPECT_FALSE(apply_special_account_field(1, s("users"), a, a, s("ani"), s("123")));
    set_setting_raw(s_ani_dom_admin, str("false"));
    EXPECT_TRUE(apply_special_account_field(1, s("users"), a, a, s("ani"), s("123")));
    EXPECT_FALSE(apply_special_account_field(0, s("users"), a, a, s("ani"), s("123")));
    EXPECT_FALSE(apply_special_account_field(0, s("users"), a, a, s("credit"), s("1")));
    EXPECT_FALSE(apply_special_account_field(0, s("hunts"), a, a, s("x"), s("1")));
}

TEST_F(account_forms, editaccount_sound_and_picture_uploads_stay_in_their_folder) {
    int a = extension(domain, "40");
    http_session& se = session_of(2, domain, a);
    std::string id = std::to_string(a);
    // Each entry reads field:column:prefix. The file becomes recordings/, prefix, account number
    // and .wav, so account 7 would get recordings/greet7.wav, and that path goes into the column.
    // The prefix "../x" and the data that is no WAV file must each fail without stopping the good
    // entry.
    save_account_form(se, form({{"wav_hint", "g1:personal:greet ring:ringback:../x bad:name:nv"},
                                {"g1", wav()}, {"ring", wav()}, {"bad", "not a wav"},
                                {"image_hint", "pic:display_name:photo"}, {"pic", "\x89PNG\r\n\x1a\nxxxx"}}));
    EXPECT_EQ(read("recordings/greet" + id + ".wav"), wav());
    EXPECT_EQ(ext(a, "personal"), "recordings/greet" + id + ".wav");
    EXPECT_EQ(ext(a, "ringback"), "");
    // This is where "../x" would have led, one level above the recordings folder.
    EXPECT_FALSE(std::filesystem::exists("x" + id + ".wav"));
    EXPECT_FALSE(std::filesystem::exists("recordings/nv" + id + ".wav"));
    // For a picture the column holds a web address, while the file itself lies in the recordings
    // folder. The ending is .bmp even for this PNG upload.
    EXPECT_EQ(ext(a, "display_name"), "http://{x-pre-http}/images/photo" + id + ".bmp");
    EXPECT_TRUE(std::filesystem::exists("recordings/photo" + id + ".bmp"));
    // An upload field named like its column: the column gets the path, never
    // the file's bytes.
    save_account_form(se, form({{"wav_hint", "personal:personal:own"}, {"personal", wav()}}));
    EXPECT_EQ(ext(a, "personal"), "recordings/own" + id + ".wav");
    // A refused upload leaves the earlier path in place.
    save_account_form(se, form({{"wav_hint", "personal:personal:own"}, {"personal", "not a wav"}}));
    EXPECT_EQ(ext(a, "personal"), "recordings/own" + id + ".wav");
    // Not a picture, or a prefix leaving the folder: nothing written.
    save_account_form(se, form({{"image_hint", "pic:first_name:face"}, {"pic", "<html>"}}));
    // This data starts like a real GIF, so the prefix is what has to stop it.
    save_account_form(se, form({{"image_hint", "pic:first_name:../../face"}, {"pic", "GIF89a...."}}));
    EXPECT_EQ(ext(a, "first_name"), "");
    EXPECT_FALSE(std::filesystem::exists("recordings/face" + id + ".bmp"));
}

TEST_F(account_forms, small_actions_on_the_session_account) {
    int a = extension(domain, "40");
    int foreign = extension(other_domain, "40");
    auto reg_of = [&](int account) {
        int r = registrations.create_row(false);
        registrations.set(r, s("tuser"), dec(account), false, false);
        registrations.set(r, s("fuser"), dec(account), true, false);
        return r;
    };
    int ra = reg_of(a), rf = reg_of(foreign);
    // Creating the two extensions may have left requests behind; those checked below must come
    // from the small actions.
    messaging_requests.clear();
    // The session is in one domain and the account in the other, so neither action may touch it:
    // the registration stays and no mail is requested.
    http_session& mine = session_of(1, domain, foreign);
    clear_account_registrations(mine);
    send_account_welcome(mine);
    EXPECT_TRUE(registrations.has_row(rf));
    EXPECT_FALSE(requested("send_welcome_email " + std::to_string(foreign) + " 0"));
    http_session& own = session_of(2, domain, a);
    clear_account_registrations(own);
    EXPECT_FALSE(registrations.has_row(ra));
    send_account_welcome(own);
    EXPECT_TRUE(requested("send_welcome_email " + std::to_string(a) + " 0"));

    // checksync: only to a registration of the account itself.
    int rb = reg_of(a);
    registrations.set(rb, s("callid"), s("own-phone"), true, false);
    registrations.set(rf, s("callid"), s("foreign-phone"), true, false);
    link_test::clear_queues();
    send_account_check_sync(own, dec(rf));
    send_account_check_sync(own, dec(rb));
    std::string sent;
    // Other messages may share the queue, so just the notify ones are joined into one text to
    // search.
    for (const std::string& e : link_test::take_srv_queue())
        if (e.find("SendNotify>") != std::string::npos) sent += e;
    EXPECT_NE(sent.find("own-phone"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("foreign-phone"), std::string::npos) << sent;
    EXPECT_NE(sent.find("check-sync"), std::string::npos) << sent;

    // msgdel: only the account's own message.
    int m1 = messages.create_row(false);
    messages.set(m1, s("user"), dec(foreign), true, false);
    int m2 = messages.create_row(false);
    messages.set(m2, s("user"), dec(a), true, false);
    delete_account_message(own, dec(m1));
    EXPECT_TRUE(messages.has_row(m1));
    delete_account_message(own, dec(m2));
    EXPECT_FALSE(messages.has_row(m2));

    // sq: a queue the extension shows.
    http_session& root = session_of(0, domain);
    add_accounts_form(root, form({{"type", "acds"}, {"account", "600 601"}}));
    int q = find_user(domain, str("600"), false);
    // The extension is shown 600 but not 601, though both groups exist in its domain. Choosing 601
    // leaves the session variable empty, and choosing 600 stores the group's account number, not
    // its name.
    set_extension_setting(a, s("showacd"), s("600"));
    http_session& user = session_of(2, domain, a);
    choose_agent_queue(user, s("601"));
    EXPECT_EQ(S(user.get_variable(s("queue"))), "");
    choose_agent_queue(user, s("600"));
    EXPECT_EQ(user.get_variable(s("queue")).to_int(), q);
}

TEST_F(account_forms, addreg_events_and_refusals) {
    test_support::marked_log log(true);
    int a = extension(domain, "40");
    // A contact that is a web address gets the "dialog" event, whatever the case of its scheme; a
    // SIP contact gets none.
    EXPECT_EQ(S(registration_event_of_contact(s("https://crm.example/x"))), "dialog");
    EXPECT_EQ(S(registration_event_of_contact(s("HTTP://crm.example/x"))), "dialog");
    EXPECT_EQ(S(registration_event_of_contact(s("sip:40@10.0.0.1"))), "");

    http_session& se = session_of(2, domain, a);
    // The event is stored in lower case, however it was sent. The account, its name and the domain
    // come from the session, not from the form.
    add_registration_form(se, s("https://crm.example/x"), s("DIALOG"));
    add_registration_form(se, s("sip:40@192.168.1.9"), s(""));
    ASSERT_EQ(registrations.row_count(), 2);
    int r = registrations.find(s("contact"), s("https://crm.example/x"));
    EXPECT_EQ(S(registrations.get(r, s("event"))), "dialog");
    EXPECT_EQ(registrations.get(r, s("tuser")).to_int(), a);
    EXPECT_EQ(S(registrations.get(r, s("from"))), "40");
    EXPECT_EQ(registrations.get(r, s("domain")).to_int(), domain);
    EXPECT_EQ(S(registrations.get(registrations.find(s("contact"), s("sip:40@192.168.1.9")), s("event"))), "");

    // A user may not aim the exchange's posts at internal hosts.
    for (const char* c : {"http://127.0.0.1/x", "http://localhost:8080/", "https://[::1]/", "http://2130706433/",
                          "http://10.1.2.3/", "http://169.254.169.254/latest", "http://u@192.168.0.1/"})
        add_registration_form(se, s(c), s("dialog"));
    // A line break inside a contact could begin a new header line once it is written into a
    // message.
    add_registration_form(se, s("http://crm.example/\r\nX: y"), s("dialog"));
    EXPECT_EQ(registrations.row_count(), 2);
    http_session& root = session_of(0, domain, a);
    // An administrator may name a local host, so the count rises to 3.
    add_registration_form(root, s("http://127.0.0.1/x"), s("dialog"));
    EXPECT_EQ(registrations.row_count(), 3);

    // Even an administrator's session must have the account in its own domain. A domain that does
    // not exist is logged with a message of its own, and neither attempt adds a row.
    http_session& foreign = session_of(0, other_domain, a);
    add_registration_form(foreign, s("sip:x@y"), s(""));
    EXPECT_EQ(log.count("Add Registration: User " + std::to_string(a) + " is not in domain " +
                        std::to_string(other_domain)), 1);
    http_session& none = session_of(0, 99, a);
    add_registration_form(none, s("sip:x@y"), s(""));
    EXPECT_EQ(log.count("Add Registration: Domain 99 does not exist"), 1);
    EXPECT_EQ(registrations.row_count(), 3);
}

TEST_F(account_forms, speed_dial_numbers_stay_unique_within_one_domain) {
    test_support::marked_log log(true);
    // Writes the row straight into the table, past any check, so that two entries of one domain
    // can hold the same number.
    auto entry = [&](int dom, const char* speed) {
        int r = adrbook.create_row(false);
        adrbook.set(r, s("domain"), dec(dom), false, false);
        adrbook.set(r, s("speed"), s(speed), true, false);
        return r;
    };
    int first = entry(domain, "12"), foreign = entry(other_domain, "12"), second = entry(domain, "12");
    // The row passed in keeps its number and the other one in the domain loses it. The older entry
    // itself stays, with an empty speed column.
    clear_duplicate_speed_dial(dec(domain), second, s("12"));
    EXPECT_EQ(S(adrbook.get(first, s("speed"))), "");
    EXPECT_EQ(S(adrbook.get(second, s("speed"))), "12");
    EXPECT_EQ(S(adrbook.get(foreign, s("speed"))), "12");
    EXPECT_EQ(log.count("Setting speed dial number: 12 is ambiguous, erasing old entry"), 1);
    clear_duplicate_speed_dial(dec(domain), second, s(""));
    EXPECT_EQ(S(adrbook.get(second, s("speed"))), "12");
}

TEST_F(account_forms, deletewav_deletes_an_attendants_greeting) {
    http_session& admin = session_of(0, domain);
    add_accounts_form(admin, form({{"type", "attendants"}, {"account", "760"}}));
    int att = find_user(domain, str("760"), false);
    ASSERT_GT(att, 0);
    int row = users.get(att, s("id")).to_int();
    http_session& se = session_of(1, domain, att);
    // Two greetings go to two columns under different prefixes. The underscore keeps names apart:
    // for account 5 the second file is att2_5.wav, whereas att25.wav is the first greeting of
    // account 25.
    save_account_form(se, form({{"wav_hint", "g0:wavfile:att g2:wf2:att2_"}, {"g0", wav()}, {"g2", wav()}}));
    std::string id = std::to_string(att);
    ASSERT_EQ(read("recordings/att" + id + ".wav"), wav());
    EXPECT_EQ(S(attendants.get(row, s("wavfile"))), "recordings/att" + id + ".wav");
    // The argument is a column name, and the file to delete is the one belonging to it. A path
    // given instead is ignored. The column is emptied together with the file, so it does not go on
    // naming a recording that is gone.
    delete_account_audio_file(se, s("wavfile"));
    delete_account_audio_file(se, s("../att" + id));
    EXPECT_FALSE(std::filesystem::exists("recordings/att" + id + ".wav"));
    EXPECT_EQ(S(attendants.get(row, s("wavfile"))), "");
    EXPECT_EQ(read("recordings/att2_" + id + ".wav"), wav());
}

TEST_F(account_forms, editfiles_and_deletewav_keep_recordings_of_the_own_extension) {
    int a = extension(domain, "40");
    int foreign = extension(other_domain, "41");
    std::string id = std::to_string(a);
    http_session& se = session_of(2, domain, a);
    // Here the field name decides the file: personal2 becomes personal, account number, -2.wav.
    // The form mixes accepted names with others such as personal22 and a path, and a bad file must
    // not keep the good ones from being stored.
    store_account_audio_files(se, form({{"personal2", wav()}, {"name", wav()}, {"ringback", wav()},
                                        {"personal", wav()}, {"personal22", wav()}, {"personal3", "noise"},
                                        {"../x", wav()}}));
    EXPECT_EQ(read("recordings/personal" + id + "-2.wav"), wav());
    EXPECT_EQ(read("recordings/name" + id + ".wav"), wav());
    EXPECT_EQ(read("recordings/ringback" + id + ".wav"), wav());
    // The ringback recording is noted in the users row, not in the extension record.
    EXPECT_EQ(S(users.get(a, s("rf"))), "recordings/ringback" + id + ".wav");
    EXPECT_FALSE(std::filesystem::exists("recordings/personal" + id + "-3.wav"));
    // This lists the digits of the stored greetings and is not a count: number 2 was stored, and 3
    // was refused for its content.
    EXPECT_EQ(ext(a, "personal_greetings"), "2");
    // The refused "noise" is told to the page; an upload of WAV files only
    // leaves no such mark.
    EXPECT_EQ(S(se.get_variable(s("bad_wav"))), "true");
    se.remove_variable(s("bad_wav"));
    // An empty upload is a file field left blank, which does not count as a bad file.
    store_account_audio_files(se, form({{"name", wav()}, {"personal1", ""}}));
    EXPECT_EQ(S(se.get_variable(s("bad_wav"))), "");
    delete_account_audio_file(se, s("personal2"));
    delete_account_audio_file(se, s("ringback"));
    delete_account_audio_file(se, s("../../etc/passwd"));
    EXPECT_FALSE(std::filesystem::exists("recordings/personal" + id + "-2.wav"));
    EXPECT_FALSE(std::filesystem::exists("recordings/ringback" + id + ".wav"));
    EXPECT_TRUE(std::filesystem::exists("recordings/name" + id + ".wav"));
    // With the file of greeting 2 gone, its digit must leave the list as well.
    EXPECT_EQ(ext(a, "personal_greetings"), "");
    EXPECT_EQ(S(users.get(a, s("rf"))), "");
    // An account of another domain as the session account: nothing.
    http_session& other = session_of(1, domain, foreign);
    store_account_audio_files(other, form({{"name", wav()}}));
    EXPECT_FALSE(std::filesystem::exists("recordings/name" + std::to_string(foreign) + ".wav"));
}

}  // namespace

TEST_F(account_forms, a_users_own_form_asks_the_old_password_and_takes_digits_as_pin) {
    int a = extension(domain, "40");
    set_extension_setting(a, s("web_pass"), s("Old-web-4711"));
    set_extension_setting(a, s("password"), s("Old-sip-4711"));
    set_extension_setting(a, s("mb_pin"), s("1234"));
    http_session& se = session_of(2, domain, a);
    // Without or with a wrong old password nothing changes, and the page is told.
    for (const char* old : {"", "Wrong-web-1"}) {
        se.remove_variable(s("wrong_old_password"));
        save_account_form(se, form({{"web_pass", "New-web-0815"}, {"password", "New-sip-0815"}, {"old_web_pass", old}}));
        EXPECT_EQ(ext(a, "web_pass"), "Old-web-4711") << old;
        EXPECT_EQ(ext(a, "password"), "Old-sip-4711") << old;
        EXPECT_EQ(S(se.get_variable(s("wrong_old_password"))), "true") << old;
    }
    save_account_form(se, form({{"web_pass", "New-web-0815"}, {"old_web_pass", "Old-web-4711"}}));
    EXPECT_EQ(ext(a, "web_pass"), "New-web-0815");
    // A domain administrator's editor needs none.
    save_account_form(session_of(1, domain, a), form({{"web_pass", "Admin-set-0815"}}));
    EXPECT_EQ(ext(a, "web_pass"), "Admin-set-0815");
    // Letters in the PIN: refused and said; digits or none taken.
    http_session& user = session_of(2, domain, a);
    // A bad PIN costs just the PIN: the first name in the same form is saved. Text in a number
    // setting, by contrast, refuses the whole form.
    save_account_form(user, form({{"mb_pin", "12ab"}, {"first_name", "Kept"}}));
    EXPECT_EQ(ext(a, "mb_pin"), "1234");
    EXPECT_EQ(ext(a, "first_name"), "Kept");
    EXPECT_EQ(S(user.get_variable(s("bad_pin"))), "true");
    // The three-part spelling must not be a way around the digit check.
    save_account_form(user, form({{"extensions:mb_pin:none", "x1"}}));
    EXPECT_EQ(ext(a, "mb_pin"), "1234");
    save_account_form(user, form({{"mb_pin", "98765"}}));
    EXPECT_EQ(ext(a, "mb_pin"), "98765");
}

TEST_F(account_forms, a_user_grants_itself_no_permissions_over_other_accounts) {
    int a = extension(domain, "40");
    http_session& se = session_of(2, domain, a);
    // These columns name other extensions or groups, or are otherwise not for the user to set. The
    // forwarding target cfa is the user's own affair and is saved from the same form, so the rest
    // is dropped field by field.
    save_account_form(se, form({{"barge", "41"}, {"listen", "41"}, {"teach", "41"}, {"predir", "41"}, {"cleanup", "41"},
                                {"showacd", "700"}, {"rec_external", "never"}, {"eani", "110"}, {"cfa", "41"}}));
    for (const char* c : {"barge", "listen", "teach", "predir", "cleanup", "showacd", "rec_external", "eani"})
        EXPECT_EQ(ext(a, c), "") << c;
    EXPECT_EQ(ext(a, "cfa"), "41");
    // A domain administrator may grant what the user could not.
    save_account_form(session_of(1, domain, a), form({{"barge", "41"}}));
    EXPECT_EQ(ext(a, "barge"), "41");
}

TEST_F(account_forms, the_agent_box_logs_the_extension_in_and_out_of_its_groups) {
    int a = extension(domain, "40");
    add_accounts_form(session_of(0, domain), form({{"type", "acds"}, {"account", "600"}}));
    int queue = find_user(domain, str("600"), false);
    ASSERT_GT(queue, 0);
    int record = users.get(queue, s("id")).to_int();
    // The group's jump pattern has to be in place before the box is used; extension 40 fits 4*.
    acds.set(record, s("jump"), s("4*"), true, false);
    http_session& se = session_of(2, domain, a);
    // Unchecked (check_hint "false agent_login") while logged out: nothing happens.
    save_account_form(se, form({{"check_hint", "false agent_login"}}));
    EXPECT_EQ(S(acds.get(record, s("agents"))), "");
    // When the box is ticked the form carries its value, which takes precedence over the "false"
    // in the hint. The extension's name, not its account number, goes into the agents list.
    save_account_form(se, form({{"check_hint", "false agent_login"}, {"agent_login", "true"}}));
    EXPECT_EQ(S(acds.get(record, s("agents"))), "40");
    // Saving the page again with the box still ticked must not add the name a second time.
    save_account_form(se, form({{"check_hint", "false agent_login"}, {"agent_login", "true"}}));
    EXPECT_EQ(S(acds.get(record, s("agents"))), "40");
    // Leaving the box unticked now has something to undo, and the list is empty again.
    save_account_form(se, form({{"check_hint", "false agent_login"}}));
    EXPECT_EQ(S(acds.get(record, s("agents"))), "");
}
