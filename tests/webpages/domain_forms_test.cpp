// The domain forms: creation with limits, the settings page, deletion of a
// domain name, switching and loading the domain of a session.
#include "webpages/domain_forms.h"

#include <gtest/gtest.h>

#include "config/accounts.h"
#include "config/domain_export.h"
#include "config/lookup.h"
#include "config/table.h"
#include "messaging/account_events.h"
#include "webpages_fixture.h"

using namespace webpages_test;

namespace {

// Posts domain forms and then reads the domain, alias, user and address tables and the session to
// see what each form changed. Most tests go through post(), which sets the rights and the
// session's domain before the form handler gets the fields; the adddomain test calls
// add_domain_form with sessions of its own. editdomain and send_cdr act on the session's domain,
// while editdomainname renames a domain when the form itself names one. Rights 0 are the
// administrator and 1 a domain administrator, so a form posted under both shows what the rights
// decide.
str dec(int n) { return str::format("%d", n); }

class domain_forms : public fixture {
protected:
    // Runs a form through the form handler as a session of those rights
    // working on that domain.
    void post(int rights, int domain, const std::vector<std::pair<std::string, std::string>>& fields) {
        // The request comes before session() is used, and the domain is set before the handler
        // runs, because forms such as editdomain take their domain from the session. Each post
        // sets it anew, so a domain chosen by an earlier form does not carry over.
        http_request& r = request(rights);
        session()->set_variable(str("domain"), dec(domain));
        // The map holds one value per name, so of a field listed twice just the later value would
        // be posted.
        std::map<str, str> form;
        for (auto& [n, v] : fields) form[s(n)] = s(v);
        r.detached_output = str();
        r.handle_form(s("x.htm"), form);
    }
    // Looks among the aliases, where a primary name has its row too. A name that no domain holds
    // gives 0, since find then returns row 0; the tests read 0 as "no such domain".
    int domain_named(const char* name) { return domain_alias.get(domain_alias.find(str("name"), str(name)), str("domain")).to_int(); }
};

TEST_F(domain_forms, editdomainname_creates_a_domain_with_limits_and_star_codes) {
    // alias_name carries two names parted by a space, and both become names of the one new domain.
    // credit is posted empty to see what is stored for an empty value.
    post(0, 0,
         {{"editdomainname", "1"}, {"primary_name", "pbx.example"}, {"alias_name", "b.example c.example"},
          {"max_accounts", "50"}, {"max_extensions", "40"}, {"max_calls", "8"}, {"max_regs", "3"}, {"credit", ""}});
    int d = domain_named("pbx.example");
    ASSERT_GT(d, 0);
    EXPECT_EQ(domain_named("c.example"), d);
    EXPECT_EQ(S(domains.get(d, s("max_accounts"))), "50");
    EXPECT_EQ(S(domains.get(d, s("max_extensions"))), "40");
    EXPECT_EQ(S(domains.get(d, s("max_calls"))), "8");
    EXPECT_EQ(S(domains.get(d, s("max_regs"))), "3");
    std::map<str, str> row;
    domains.get_row(d, row);
    // get gives an empty text for a column that was not written as well, so the row map is asked
    // whether credit exists. This has to come before row[...] below, which would insert the
    // missing key itself.
    EXPECT_TRUE(row.count(s("credit")));
    EXPECT_EQ(S(row[s("credit")]), "");
    // The 44 star codes of a new domain.
    int codes = 0;
    // rfind from position 0 matches just the start of the name, so a column counts when it begins
    // with code_ and holds a value.
    for (auto& [column, value] : row)
        if (S(column).rfind("code_", 0) == 0 && !value.empty()) codes++;
    EXPECT_EQ(codes, 44);
    EXPECT_EQ(S(domains.get(d, s("code_park"))), "*85");
    EXPECT_EQ(S(domains.get(d, s("code_clrvm"))), "*99");
    EXPECT_EQ(S(domains.get(d, s("code_connect"))), "*601");
}

TEST_F(domain_forms, editdomainname_refused_writes_no_limit) {
    post(0, 0, {{"editdomainname", "1"}, {"primary_name", "a.example"}});
    // Counted after a.example exists, so the two refused posts must leave exactly this number of
    // rows.
    int before = domains.row_count();
    // A taken name and an invalid one: no new domain, no limit anywhere.
    post(0, 0, {{"editdomainname", "1"}, {"primary_name", "a.example"}, {"max_accounts", "9"}});
    post(0, 0, {{"editdomainname", "1"}, {"primary_name", "bad name!"}, {"max_accounts", "9"}});
    EXPECT_EQ(domains.row_count(), before);
    // The search covers a.example too: a refused creation under its name must not write the limit
    // to the existing domain either.
    EXPECT_EQ(domains.find(s("max_accounts"), s("9")), 0);
    // A refused name leaves dom_name at true in the session. It is read here because the next post
    // runs with other rights.
    EXPECT_EQ(S(session()->get_variable(s("dom_name"))), "true");
    // A domain administrator may not create domains.
    post(1, 0, {{"editdomainname", "1"}, {"primary_name", "z.example"}});
    EXPECT_EQ(domain_named("z.example"), 0);
}

// The administrator visiting a domain (gotodomain) and then creating one:
// a new domain, the visited one unchanged. Only a form naming the domain it
// edits renames it.
TEST_F(domain_forms, editdomainname_creates_while_a_domain_is_visited) {
    int visited = create_domain(str("visited.example"), str("v2.example"));
    post(0, visited, {{"editdomainname", "1"}, {"primary_name", "new.example"}, {"max_accounts", "5"}});
    int created = domain_named("new.example");
    ASSERT_GT(created, 0);
    EXPECT_NE(created, visited);
    EXPECT_EQ(domain_named("visited.example"), visited);
    EXPECT_EQ(domain_named("v2.example"), visited);
    EXPECT_EQ(S(domains.get(visited, s("name"))), "visited.example");
    // The limit of 5 belongs to the new domain; the visited one still has none.
    EXPECT_EQ(S(domains.get(visited, s("max_accounts"))), "");
    // Session and form disagree here: the session is in the created domain, the domain field names
    // the visited one. The field decides, so visited gets the new name and its old primary name
    // goes.
    post(0, created, {{"editdomainname", "1"}, {"primary_name", "renamed.example"}, {"domain", dec(visited).to_string()}});
    EXPECT_EQ(domain_named("renamed.example"), visited);
    EXPECT_EQ(domain_named("visited.example"), 0);
}

TEST_F(domain_forms, editdomain_never_writes_a_limit) {
    int d = create_domain(str("pbx.example"), str());
    domains.set(d, s("max_accounts"), s("5"), true, false);
    // display is the control: it is stored, so the form did run while the limits were dropped.
    // p:max_regs:x tries to reach a limit through a prefixed name, a spelling the form accepts for
    // other columns, such as x:country_code.
    post(1, d,
         {{"editdomain", "1"}, {"display", "PBX"}, {"max_accounts", "500"}, {"p:max_regs:x", "99"}, {"nosuch", "1"}});
    EXPECT_EQ(S(domains.get(d, s("display"))), "PBX");
    EXPECT_EQ(S(domains.get(d, s("max_accounts"))), "5");
    EXPECT_EQ(S(domains.get(d, s("max_regs"))), "");
    // A domain administrator gives the domain no credit and no other name.
    domains.set(d, s("credit"), s("1.00"), true, false);
    post(1, d, {{"editdomain", "1"}, {"credit", "99999"}, {"name", "evil.example"}, {"display", "PBX 2"}});
    EXPECT_EQ(S(domains.get(d, s("credit"))), "1.00");
    EXPECT_EQ(S(domains.get(d, s("name"))), "pbx.example");
    EXPECT_EQ(S(domains.get(d, s("display"))), "PBX 2");
    // The same field on the same domain under rights 0 is written, so the rights alone kept the
    // credit at 1.00 before.
    post(0, d, {{"editdomain", "1"}, {"credit", "5.00"}});
    EXPECT_EQ(S(domains.get(d, s("credit"))), "5.00");
    // Domain 0: nothing.
    post(0, 0, {{"editdomain", "1"}, {"display", "Zero"}});
    EXPECT_EQ(domains.find(s("display"), s("Zero")), 0);
}

TEST_F(domain_forms, editdomain_keeps_the_passwords_left_empty) {
    int d = create_domain(str("pbx.example"), str());
    domains.set(d, s("email_pass"), s("mail-secret"), false, false);
    domains.set(d, s("prov_pass"), s("prov-secret"), true, false);
    post(1, d, {{"editdomain", "1"}, {"email_pass", ""}, {"prov_pass", ""}, {"display", "PBX"}});
    EXPECT_EQ(S(domains.get(d, s("email_pass"))), "mail-secret");
    EXPECT_EQ(S(domains.get(d, s("prov_pass"))), "prov-secret");
    EXPECT_EQ(S(domains.get(d, s("display"))), "PBX");
    // A password that is posted with a value replaces the stored one; an empty field means no
    // change, not a deletion.
    post(1, d, {{"editdomain", "1"}, {"email_pass", "new-mail"}});
    EXPECT_EQ(S(domains.get(d, s("email_pass"))), "new-mail");
}

TEST_F(domain_forms, a_changed_country_code_converts_the_numbers_once) {
    int d = create_domain(str("pbx.example"), str());
    domains.set(d, s("country_code"), s("49"), false, false);
    domains.set(d, s("area_code"), s("30"), true, false);
    // number is left unset, so whatever stands in it later comes from the conversion of
    // display_number.
    int b = adrbook.create_row(false);
    adrbook.set(b, s("domain"), dec(d), false, false);
    adrbook.set(b, s("display_number"), s("(030) 777"), true, false);
    // The same code: written, nothing converted.
    post(1, d, {{"editdomain", "1"}, {"x:country_code", "49"}});
    EXPECT_EQ(S(adrbook.get(b, s("number"))), "");
    // Going from 49 to 1 is a real change and starts the conversion. The new area code comes in
    // the same form, and the check below asks just that number was filled, not with which digits.
    post(1, d, {{"editdomain", "1"}, {"x:country_code", "1"}, {"area_code", "212"}});
    EXPECT_EQ(S(domains.get(d, s("country_code"))), "1");
    EXPECT_FALSE(adrbook.get(b, s("number")).empty());
}

TEST_F(domain_forms, domaindel_deletes_a_name_and_the_last_one_takes_the_domain) {
    test_support::marked_log log(true);
    int d = create_domain(str("a.example"), str("b.example"));
    // Both ids are fetched before the first deletion, because a deleted name can no longer be
    // found.
    int a = domain_alias.find(s("name"), s("a.example"));
    int b = domain_alias.find(s("name"), s("b.example"));
    // A name is no alias id: nothing goes.
    post(0, 0, {{"domaindel", "a.example"}});
    // The id is valid this time, so it is the rights that keep the row.
    post(1, 0, {{"domaindel", dec(a).to_string()}});
    EXPECT_TRUE(domain_alias.has_row(a));
    // Of two names one remains after this, so the domain stays; deleting a.example next leaves
    // none and takes the domain row with it.
    post(0, 0, {{"domaindel", dec(b).to_string()}});
    EXPECT_FALSE(domain_alias.has_row(b));
    EXPECT_TRUE(domains.has_row(d));
    post(0, 0, {{"domaindel", dec(a).to_string()}});
    EXPECT_FALSE(domains.has_row(d));
    EXPECT_EQ(log.count("Deleting last alias, removing all domain data"), 1);
}

TEST_F(domain_forms, gotodomain_by_number_and_name_for_administrators_only) {
    int a = create_domain(str("a.example"), str());
    int b = create_domain(str("b.example"), str());
    post(0, a, {{"gotodomain", dec(b).to_string()}});
    EXPECT_EQ(session()->get_variable(s("domain")).to_int(), b);
    post(0, b, {{"gotodomain", "a.example"}});
    EXPECT_EQ(session()->get_variable(s("domain")).to_int(), a);
    // post() has put the session into a, so finding a afterwards means that the form moved
    // nothing.
    post(1, a, {{"gotodomain", "b.example"}});
    EXPECT_EQ(session()->get_variable(s("domain")).to_int(), a);
    // An unknown name goes to the owner of "localhost" when there is one.
    int l = create_domain(str("localhost"), str());
    post(0, a, {{"gotodomain", "nowhere.example"}});
    EXPECT_EQ(session()->get_variable(s("domain")).to_int(), l);
}

TEST_F(domain_forms, domainedit_loads_the_names) {
    int d = create_domain(str("a.example"), str("b.example c.example"));
    int c = domain_alias.find(s("name"), s("c.example"));
    // The id belongs to the last alias, not to the primary name: the row of any of these names
    // leads to the whole domain, and the session then holds the primary name and the other names
    // apart.
    post(0, 0, {{"domainedit", dec(c).to_string()}});
    EXPECT_EQ(session()->get_variable(s("domain")).to_int(), d);
    EXPECT_EQ(S(session()->get_variable(s("primary_name"))), "a.example");
    EXPECT_EQ(S(session()->get_variable(s("alias_name"))), "b.example c.example");
    // post() sets the session's domain to 0 first, so the 0 below shows that nothing was loaded
    // for these rights.
    post(1, 0, {{"domainedit", dec(c).to_string()}});
    EXPECT_EQ(session()->get_variable(s("domain")).to_int(), 0);
}

// The domain editor posts every name with each save: a name the domain keeps
// keeps its row (the domain list links the rows by id), a dropped one goes,
// a new one is added.
TEST_F(domain_forms, editdomainname_of_a_domain_keeps_the_rows_of_its_kept_names) {
    post(0, 0, {{"editdomainname", "1"}, {"primary_name", "a.example"}, {"alias_name", "b.example c.example"}});
    int d = domain_named("a.example");
    ASSERT_GT(d, 0);
    int a = domain_alias.find(str("name"), str("a.example")), b = domain_alias.find(str("name"), str("b.example"));
    post(0, d, {{"editdomainname", "1"}, {"domain", S(dec(d))}, {"primary_name", "a.example"},
                {"alias_name", "b.example c.example"}});
    EXPECT_EQ(domain_alias.find(str("name"), str("a.example")), a);
    EXPECT_EQ(domain_alias.find(str("name"), str("b.example")), b);
    // Three rows are a, b and c. Had the save added the names again, there would be more.
    EXPECT_EQ(domain_alias.count(str("domain"), dec(d)), 3);
    // Drops c.example and posts e.example twice. The count stays at 3 with a, b and e: one row
    // gone and one added, the doubled name stored once.
    post(0, d, {{"editdomainname", "1"}, {"domain", S(dec(d))}, {"primary_name", "a.example"},
                {"alias_name", "b.example e.example e.example"}});
    EXPECT_EQ(domain_alias.find(str("name"), str("a.example")), a);
    EXPECT_EQ(domain_alias.find(str("name"), str("b.example")), b);
    EXPECT_EQ(domain_alias.find(str("name"), str("c.example")), 0);
    EXPECT_EQ(domain_named("e.example"), d);
    EXPECT_EQ(domain_alias.count(str("domain"), dec(d)), 3);
    EXPECT_EQ(S(domains.get(d, s("name"))), "a.example");
}

TEST_F(domain_forms, adddomain_with_and_without_an_archive) {
    http_session admin(0);
    form_fields form = {{s("primary_name"), s("plain.example")}, {s("file"), str()}};
    int d = add_domain_form(admin, form);
    ASSERT_GT(d, 0);
    EXPECT_EQ(domain_named("plain.example"), d);
    // With an archive of another domain: its accounts come along.
    int source = create_domain(str("source.example"), str());
    http_session in_source(0);
    in_source.set_variable(s("domain"), dec(source));
    int u = create_user(in_source, {s("77")}, s("hunts"));
    ASSERT_GT(u, 0);
    // Links the account to a hunts row, so that the exported domain holds an account together with
    // the data it refers to.
    users.set(u, s("id"), dec(hunts.create_row(true)), true, true);
    str archive = export_domain(source);
    ASSERT_FALSE(archive.empty());
    form_fields with_file = {{s("primary_name"), s("copy.example")}, {s("file"), archive}};
    int copy = add_domain_form(admin, with_file);
    ASSERT_GT(copy, 0);
    EXPECT_GT(find_user(copy, s("77"), false), 0);
    EXPECT_EQ(S(domains.get(copy, s("name"))), "copy.example");
    // A refused name imports nothing.
    form_fields again = {{s("primary_name"), s("plain.example")}, {s("file"), s("junk")}};
    EXPECT_EQ(add_domain_form(admin, again), 0);
}

TEST_F(domain_forms, send_cdr_mails_the_session_domain_with_an_address_only) {
    int d = create_domain(str("a.example"), str());
    // Cleared after the domain is created, so that the list holds just what the send_cdr forms
    // below put there.
    messaging_requests.clear();
    // Neither post may queue a mail: the first domain has no email_cdr yet, and the second session
    // has no domain.
    post(2, d, {{"send_cdr", "1"}});
    post(2, 0, {{"send_cdr", "1"}});
    EXPECT_TRUE(messaging_requests.empty());
    domains.set(d, s("email_cdr"), s("cdr@a.example"), true, false);
    post(2, d, {{"send_cdr", "1"}});
    ASSERT_EQ(messaging_requests.size(), 1u);
    EXPECT_EQ(S(messaging_requests[0]), "send_cdr_report_email 0 " + std::to_string(d) + " cdr@a.example");
}

}  // namespace
