// SOAP administration of domains, extensions and paging groups: what each
// request creates and deletes, the order in which parameters are applied,
// and the answers and log lines of refused requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/lookup.h"
#include "cti/soap_requests.h"
#include "cti_fixture.h"

using cti_test::answer_of;
using cti_test::s;

namespace {

// Passes request bodies as text straight to the create and delete handlers and checks the whole
// answer string, the rows in the tables and the marked log lines. An accepted create answers with
// the id of the new row and a refused one with 0, while a delete answers true or false. An account
// is spread over two tables: a row in users, and a record in the table that its type column names,
// reached through the id column of users. Tests that need a domain, dial plan or account add it
// before the first request that refers to it.
class soap_admin_domains_test : public cti_tables {
protected:
    // Refusals are expected with id 0, so an index must be present even then. Whole strings are
    // compared, so an extra or missing element fails a test as well.
    static std::string index_answer(const char* element, int id) {
        return answer_of(std::string("<sns:") + element + "><Index>" + std::to_string(id) + "</Index></sns:" +
                         element + ">");
    }
    // The value is spelled out by hand because the answer carries the words true and false, where
    // to_string on a bool would give 1 or 0.
    static std::string ok_answer(const char* element, bool ok) {
        return answer_of(std::string("<sns:") + element + "><Ok>" + (ok ? "true" : "false") + "</Ok></sns:" +
                         element + ">");
    }
    static std::string cell(table& t, int row, const char* column) { return s(t.get(row, str(column))); }
    int created_id(const std::string& answer) {
        size_t at = answer.find("<Index>");
        return at == std::string::npos ? -1 : std::stoi(answer.substr(at + 7));
    }
};

TEST_F(soap_admin_domains_test, create_domain_applies_parameters_over_the_defaults) {
    test_support::marked_log log(true);
    std::string a = s(soap_api_create_domain(
        str("<x:NAME>New.Example</x:NAME><alias>second.example</alias><Cfn_Timeout>45</Cfn_Timeout>"
            "<Domain>whatever</Domain><prov_pass>sekrit</prov_pass>")));
    // The request spells the name New.Example and the lookup uses new.example, so letter case must
    // not matter between creating a domain and finding it.
    int d = find_domain(str("new.example"));
    // Asserted, not just expected, because d serves as a row id in the checks below and they mean
    // nothing without a real row.
    ASSERT_GT(d, 0);
    EXPECT_EQ(a, index_answer("CreateDomainResponse", d));
    // The alias has to lead to the same row as the name, not to a second domain.
    EXPECT_EQ(find_domain(str("second.example")), d);
    EXPECT_EQ(cell(domains, d, "cfn_timeout"), "45");
    EXPECT_EQ(cell(domains, d, "prov_pass"), "sekrit");
    // The new domain's name comes from the Name element, so Domain is left over as an ordinary
    // parameter that no column takes. It is logged with its name in lower case.
    EXPECT_EQ(log.count("Unknown parameter domain"), 1);
    EXPECT_EQ(log.count("Other parameter cfn_timeout, 45"), 1);
    // A password never reaches the log.
    EXPECT_EQ(log.count("Other parameter prov_pass, ****"), 1);
    // The count above shows only that the masked line exists; this loop also rules out the
    // password in the text of other lines.
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("sekrit"), std::string::npos) << line;
}

TEST_F(soap_admin_domains_test, create_domain_refusals_answer_index_zero) {
    test_support::marked_log log(true);
    add_domain("taken.example");
    // The alias case has a free name and a taken alias. It must be refused as a whole, so
    // fresh.example may not stay behind as a domain without its alias.
    const struct {
        const char* request;
        const char* logged;
    } cases[] = {
        {"<alias>only.example</alias>", "Invalid SOAP message"},
        {"<Name></Name>", "Invalid SOAP message"},
        {"<Name>taken.example</Name>", "domain taken.example creation failed"},
        {"<Name>fresh.example</Name><alias>taken.example</alias>", "domain fresh.example creation failed"},
        {"<Name>a..b</Name>", "domain a..b creation failed"},
        {"<Name>&lt;x&gt;</Name>", "domain <x> creation failed"},
    };
    for (const auto& c : cases) {
        // Both counts are taken anew for each case because cases share log texts: the first two
        // both expect Invalid SOAP message, so the second must raise a count that the first has
        // already raised.
        int before = domains.row_count();
        int logged = log.count(c.logged);
        EXPECT_EQ(s(soap_api_create_domain(str(c.request))), index_answer("CreateDomainResponse", 0)) << c.request;
        EXPECT_EQ(domains.row_count(), before) << c.request;
        EXPECT_EQ(log.count(c.logged), logged + 1) << c.request;
    }
}

TEST_F(soap_admin_domains_test, create_extension_writes_users_before_extensions_in_name_order) {
    test_support::marked_log log(true);
    int d = add_domain("pbx.example");
    // The row id of this plan is sent as the DIAL_PLAN value, so the request refers to a plan that
    // exists.
    int plan = dial_plan.create_row(false);
    // dial_plan is a column of both tables: users takes it. Parameters are
    // applied in byte order of their names, whatever their order here.
    std::string a = s(soap_api_create_extension(
        str::from("<Password>pw1</Password><Extension>41</Extension><DIAL_PLAN>" + std::to_string(plan) +
            "</DIAL_PLAN><Domain>PBX.example</Domain><first_name>Ann</first_name><param1>p</param1><nosuch>1</nosuch>")));
    int u = find_user(d, str("41"), false);
    ASSERT_GT(u, 0);
    // The index in the answer is the row id in users, not the id of the extensions record.
    EXPECT_EQ(a, index_answer("CreateExtensionResponse", u));
    EXPECT_EQ(cell(users, u, "type"), "extensions");
    // The id column of users holds the row id of the matching record in extensions, which is where
    // the password and first name are looked up below.
    int record = users.get(u, str("id")).to_int();
    ASSERT_TRUE(extensions.has_row(record));
    EXPECT_EQ(cell(users, u, "dial_plan"), std::to_string(plan));
    // An empty cell here proves that a parameter is used up by the first table that has the column
    // and is not written to both.
    EXPECT_EQ(cell(extensions, record, "dial_plan"), "");
    EXPECT_EQ(cell(extensions, record, "password"), "pw1");
    EXPECT_EQ(cell(extensions, record, "first_name"), "Ann");
    EXPECT_EQ(cell(users, u, "param1"), "p");
    EXPECT_EQ(log.count("Unknown parameter nosuch"), 1);
    // CreateExtension logs no parameter lines.
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("Other parameter"), std::string::npos);
}

TEST_F(soap_admin_domains_test, create_extension_refusals) {
    test_support::marked_log log(true);
    int d = add_domain("pbx.example");
    // Takes the name 40 in advance so that the third case meets an existing user, while 41 stays
    // free for the cases that fail for other reasons.
    add_account(d, "40");
    const struct {
        const char* request;
        const char* logged;
    } cases[] = {
        {"<Extension>41</Extension>", "Invalid SOAP message"},
        {"<Extension></Extension><Domain>pbx.example</Domain>", "Invalid SOAP message"},
        {"<Extension>40</Extension><Domain>pbx.example</Domain>", "User already exists 40"},
        {"<Extension>41</Extension><Domain>nowhere.example</Domain>", "Wrong domain nowhere.example"},
    };
    for (const auto& c : cases) {
        int before = users.row_count();
        int logged = log.count(c.logged);
        EXPECT_EQ(s(soap_api_create_extension(str(c.request))), index_answer("CreateExtensionResponse", 0))
            << c.request;
        // No case may leave a users row behind, also not the one whose extension is free but whose
        // domain is unknown.
        EXPECT_EQ(users.row_count(), before) << c.request;
        EXPECT_EQ(log.count(c.logged), logged + 1) << c.request;
    }
    // An unknown domain goes to the owner of "localhost" once there is one.
    add_domain_alias(d, "localhost");
    // This is the same unknown domain that the loop saw refused. Only the localhost alias is new,
    // and the account must turn up in d, the domain that owns it.
    std::string a = s(soap_api_create_extension(str("<Extension>42</Extension><Domain>nowhere.example</Domain>")));
    int u = find_user(d, str("42"), false);
    ASSERT_GT(u, 0);
    EXPECT_EQ(a, index_answer("CreateExtensionResponse", u));
}

TEST_F(soap_admin_domains_test, create_paging_writes_its_own_hoots_row) {
    test_support::marked_log log(true);
    int d = add_domain("pbx.example");
    hoots.create_row(false);   // a row of someone else that must stay untouched
    std::string a = s(soap_api_create_paging(
        str("<Name>70</Name><Domain>pbx.example</Domain><mode>multicast</mode><ip>239.1.1.1</ip>")));
    int u = find_user(d, str("70"), false);
    ASSERT_GT(u, 0);
    EXPECT_EQ(a, index_answer("CreatePagingResponse", u));
    // The handler must write through this record id. If it wrote to the first row of hoots
    // instead, the values would land in the row created above.
    int record = users.get(u, str("id")).to_int();
    EXPECT_EQ(cell(users, u, "type"), "hoots");
    EXPECT_EQ(cell(hoots, record, "mode"), "multicast");
    EXPECT_EQ(cell(hoots, record, "ip"), "239.1.1.1");
    // The first row is the one made before the request, so its mode must still be empty.
    EXPECT_EQ(cell(hoots, hoots.first_row_id(), "mode"), "");
    EXPECT_EQ(log.count("Other parameter mode, multicast"), 1);
    // Sending the taken name 70 again answers 0 and logs a line of its own, unlike the wording
    // used for extensions.
    EXPECT_EQ(s(soap_api_create_paging(str("<Name>70</Name><Domain>pbx.example</Domain>"))),
              index_answer("CreatePagingResponse", 0));
    EXPECT_EQ(log.count("Paging already exists 70"), 1);
}

TEST_F(soap_admin_domains_test, delete_takes_only_its_own_type_and_enabled_accounts) {
    test_support::marked_log log(true);
    int d = add_domain("pbx.example");
    int ext = add_account(d, "40");
    int paging = add_account(d, "70", "hoots");
    int disabled = add_account(d, "41");
    // Account 41 keeps its row and its type and differs from 40 only in being disabled, so its
    // refusal below can come only from that flag.
    users.set(disabled, str("disabled"), str("true"), false, false);
    // The order matters. The refusals run while 40 and 70 still exist, so the wrong type is what
    // stops them; the last two cases then delete these accounts.
    const struct {
        const char* request;
        bool extension;    // DeleteExtension, else DeletePaging
        bool ok;
        const char* logged;
    } cases[] = {
        {"<Extension>70</Extension><Domain>pbx.example</Domain>", true, false, "User does not exist"},
        {"<Name>40</Name><Domain>pbx.example</Domain>", false, false, "User does not exist"},
        {"<Extension>41</Extension><Domain>pbx.example</Domain>", true, false, "User does not exist"},
        {"<Extension></Extension><Domain>pbx.example</Domain>", true, false, "User does not exist"},
        {"<Domain>pbx.example</Domain>", true, false, "Invalid SOAP message"},
        // Reading stops once both were seen: the second Extension is not read.
        {"<Extension>40</Extension><Domain>pbx.example</Domain><Extension>70</Extension>", true, true, nullptr},
        {"<NAME>70</NAME><domain>pbx.example</domain>", false, true, nullptr},
    };
    for (const auto& c : cases) {
        // Successful cases have a null log text, so the count is skipped for them here and again
        // after the call.
        int logged = c.logged ? log.count(c.logged) : 0;
        str request(c.request);
        std::string a = s(c.extension ? soap_api_delete_extension(request) : soap_api_delete_paging(request));
        EXPECT_EQ(a, ok_answer(c.extension ? "DeleteExtensionResponse" : "DeletePagingResponse", c.ok)) << c.request;
        if (c.logged) EXPECT_EQ(log.count(c.logged), logged + 1) << c.request;
    }
    EXPECT_FALSE(users.has_row(ext));
    EXPECT_FALSE(users.has_row(paging));
    // The disabled account must outlive the refused delete, not merely be reported as missing.
    EXPECT_TRUE(users.has_row(disabled));
}

}  // namespace

namespace {

TEST_F(soap_admin_domains_test, parameters_are_applied_in_byte_order_of_their_lower_cased_names) {
    test_support::marked_log log(true);
    int d = add_domain("pbx.example");
    ASSERT_GT(d, 0);
    // Lower-cased, the unknown names arrive as zz, b_, aa and b. In byte order aa comes first, b
    // precedes b_ because it is a prefix of it, and zz is last.
    s(soap_api_create_paging(str("<zz>1</zz><Name>71</Name><Domain>pbx.example</Domain><B_>2</B_><AA>3</AA><b>4</b>")));
    std::vector<std::string> order;
    // The lines are read in the order they were logged. A match at position 0 picks those that
    // begin with the prefix, and 18 is the length of that prefix, so only the parameter name is
    // kept.
    for (const std::string& line : log.lines())
        if (line.rfind("Unknown parameter ", 0) == 0) order.push_back(line.substr(18));
    EXPECT_EQ(order, (std::vector<std::string>{"aa", "b", "b_", "zz"}));
}

}  // namespace
