// The SOAP database requests: DBIndex, DBGet, DBSearch and DBSet on the
// named tables, the password push, row ids out of range, and escaping.
#include "cti/soap_database.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cti_fixture.h"

using cti_test::answer_of;
using cti_test::s;

namespace {

// The helpers build the inner markup of a request and call its handler directly, without the
// dispatcher. Table, index and column text goes in unescaped, so a test can send broken or
// prefixed markup, but must escape a value itself.
class soap_database_test : public cti_tables {
protected:
    void TearDown() override {
        // One test installs a callback that captures a local vector by reference. It has to be
        // gone before the base class or a later test touches the table, or it would write to a
        // vector that no longer exists.
        extensions.set_change_callback(table_change_fn());
        cti_tables::TearDown();
    }
    static std::string get(const std::string& table, const std::string& index, const std::string& columns) {
        return s(soap_api_db_get(str::from("<Table>" + table + "</Table><Index>" + index + "</Index>" + columns)));
    }
    static std::string set(const std::string& content) { return s(soap_api_db_set(str::from(content))); }
    static std::string search(const std::string& content) { return s(soap_api_db_search(str::from(content))); }
    // Builds the expected answer with one Index for each row, in the order given, so a comparison
    // also checks the order. An empty list gives the element without children.
    static std::string indexes(const std::string& element, std::vector<int> rows) {
        std::string out = "<sns:" + element + ">";
        for (int r : rows) out += "<Index>" + std::to_string(r) + "</Index>";
        return answer_of(out + "</sns:" + element + ">");
    }
};

TEST_F(soap_database_test, dbget_answers_each_name_once_in_byte_order_and_saves_with_notification) {
    int d = add_domain("pbx.example");
    int a = add_account(d, "40");
    int x = record_of(a);
    extensions.set(x, str("mb_pin"), str("one<&>"), false, false);
    extensions.set(x, str("web_pass"), str("two"), false, false);
    std::vector<int> notified;
    // Installed after the preparing writes, so the vector holds what the request itself causes.
    extensions.set_change_callback([&](table&, int row) { notified.push_back(row); });
    // web_pass is named twice, once as a second name in a prefixed column element, and missing is
    // no column of the table. The answer lists mb_pin, missing and web_pass in byte order, each
    // once, and the unknown name gets an empty value.
    std::string r = get("extensions", std::to_string(x),
                        "<Column><Name>web_pass</Name></Column><x:column><x:name>mb_pin</x:name><Name>web_pass</Name></x:column>"
                        "<Column><Name>missing</Name></Column>");
    EXPECT_EQ(r, answer_of("<sns:DBGetResponse><Column><Name>mb_pin</Name><Value>one&lt;&amp;&gt;</Value></Column>"
                           "<Column><Name>missing</Name><Value></Value></Column>"
                           "<Column><Name>web_pass</Name><Value>two</Value></Column></sns:DBGetResponse>"));
    // One notification for the row, however many columns were read. Reading through DBGet thus has
    // a side effect on whoever listens to the table.
    EXPECT_EQ(notified, std::vector<int>{x});
}

TEST_F(soap_database_test, dbget_of_no_row_or_no_table_is_the_empty_element) {
    int d = add_domain("pbx.example");
    const std::string empty = answer_of("<sns:DBGetResponse></sns:DBGetResponse>");
    // Table names are compared with case, so DOMAINS is unknown, and legs is a table of the
    // program that these requests do not serve. The index x has no digits and reads as 0, which is
    // no row.
    struct {
        const char* table;
        const char* index;
    } cases[] = {{"domains", "0"},  {"DOMAINS", "1"},        {"legs", "1"},         {"webpages", "1"},
                 {"nothing", "1"},  {"domains", "-5"},       {"domains", "99999999999"}, {"domains", "x"},
                 {"domains&lt;/Table&gt;", "1"}};
    for (const auto& c : cases)
        EXPECT_EQ(get(c.table, c.index, "<Column><Name>name</Name></Column>"), empty) << c.table << c.index;
    // The same column with a right table and row gives its value, so the empty answers above are
    // not caused by the column.
    EXPECT_NE(get("domains", std::to_string(d), "<Column><Name>name</Name></Column>").find("pbx.example"),
              std::string::npos);
}

TEST_F(soap_database_test, dbset_creates_writes_and_deletes) {
    int next = domains.get_next_id();
    // Without an Index the values go to a new row. The Column without a Name and the one naming no
    // existing column are skipped, and the others are still written.
    std::string r = set("<Table>domains</Table><Column><Name>name</Name><Value>a&amp;b</Value></Column>"
                        "<Column><Name>tz</Name><Value>UTC</Value></Column><Column><Value>nameless</Value></Column>"
                        "<Column><Name>no_such_column</Name><Value>v</Value></Column>");
    EXPECT_EQ(r, indexes("DBSetResponse", {next}));
    EXPECT_EQ(s(domains.get(next, str("name"))), "a&b");
    EXPECT_EQ(s(domains.get(next, str("tz"))), "UTC");

    // A later Column of the same name replaces the earlier one.
    set("<Table>domains</Table><Index>" + std::to_string(next) +
        "</Index><Column><Name>tz</Name><Value>1</Value></Column><Column><Name>tz</Name><Value>2</Value></Column>");
    EXPECT_EQ(s(domains.get(next, str("tz"))), "2");

    // An Index without any Column deletes the row, and the answer still names it. A client that
    // drops its columns by mistake therefore loses the row instead of changing nothing.
    EXPECT_EQ(set("<Table>domains</Table><Index>" + std::to_string(next) + "</Index>"),
              indexes("DBSetResponse", {next}));
    EXPECT_FALSE(domains.has_row(next));
    // Nothing to delete with row 0; an unknown table writes nothing but
    // answers the requested row.
    EXPECT_EQ(set("<Table>domains</Table>"), indexes("DBSetResponse", {0}));
    EXPECT_EQ(set("<Table>legs</Table><Index>7</Index><Column><Name>a</Name><Value>b</Value></Column>"),
              indexes("DBSetResponse", {7}));
    EXPECT_EQ(legs.row_count(), 0);
}

TEST_F(soap_database_test, an_index_outside_the_rows_writes_nothing) {
    // Both numbers are kept because they catch different damage: an added row changes the count,
    // and a row created far up moves the next id even if it is deleted again.
    int rows = domains.row_count();
    int next = domains.get_next_id();
    // A negative number, one too large for 32 bits, the largest 32-bit int, and the first number
    // above the allowed range. Each is tried as a write and as a delete, and both answer row 0.
    for (const char* index : {"-5", "99999999999", "2147483647", "100000001"}) {
        EXPECT_EQ(set(std::string("<Table>domains</Table><Index>") + index +
                      "</Index><Column><Name>name</Name><Value>x</Value></Column>"),
                  indexes("DBSetResponse", {0}))
            << index;
        EXPECT_EQ(set(std::string("<Table>domains</Table><Index>") + index + "</Index>"),
                  indexes("DBSetResponse", {0}))
            << index;
    }
    EXPECT_EQ(domains.row_count(), rows);
    EXPECT_EQ(domains.get_next_id(), next);
    // The top of the range is still a row.
    EXPECT_EQ(set("<Table>domains</Table><Index>100000000</Index><Column><Name>name</Name><Value>x</Value></Column>"),
              indexes("DBSetResponse", {100000000}));
    // The next id follows the highest row, so it jumps to 100000001 after one write. A row at
    // 2147483647 would leave no int for the id after it, which the upper bound rules out.
    EXPECT_EQ(domains.get_next_id(), 100000001);
}

TEST_F(soap_database_test, the_extension_password_goes_to_every_registration_even_unchanged) {
    int d = add_domain("pbx.example");
    int a = add_account(d, "40");
    int x = record_of(a);
    // The stored password already equals the one sent below, so a push that depended on a changed
    // value would send nothing.
    extensions.set(x, str("password"), str("same"), false, false);
    add_registration(d, a, "", "", "", 0, "dev-1");
    add_registration(d, a, "", "", "", 0, "dev-2");
    const std::string row = std::to_string(x);
    set("<Table>extensions</Table><Index>" + row + "</Index><Column><Name>password</Name><Value>same</Value></Column>");
    std::vector<std::string> sent = cti_test::link_commands();
    // The elements are read by position below, so a wrong number has to stop the test here.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("<ID>dev-1</ID><Password>same</Password>"), std::string::npos) << sent[0];
    EXPECT_NE(sent[1].find("<ID>dev-2</ID>"), std::string::npos) << sent[1];

    // Clears the two commands of the first write, so the check at the end sees just the two writes
    // that follow.
    cti_test::clear_link_commands();
    set("<Table>extensions</Table><Index>" + row + "</Index><Column><Name>Password</Name><Value>new</Value></Column>");
    set("<Table>users</Table><Index>" + std::to_string(a) +
        "</Index><Column><Name>password</Name><Value>new</Value></Column>");
    // Neither write pushes anything: Password with a capital is not the password column, and a
    // password column in the users table does not count as the extension's.
    EXPECT_TRUE(cti_test::link_commands().empty());
}

TEST_F(soap_database_test, dbsearch_orders_pages_and_filters) {
    // Gives rows 1 to 6, with odd in rows 2, 4 and 6, low in rows 1 to 3 and high in rows 4 to 6.
    // The expected lists below are read off this pattern.
    for (int i = 0; i < 6; i++) {
        int r = domains.create_row(false);
        domains.set(r, str("tz"), str(i % 2 ? "odd" : "even"), false, false);
        domains.set(r, str("name"), str(i < 3 ? "low" : "high"), false, false);
    }
    // Back reverses the order when it is exactly true; TRUE leaves it ascending. Skip counts in
    // the chosen order: backwards with Skip 1 and Max 3, row 6 is dropped and 5, 4, 3 remain. Max
    // 0 gives nothing, while -1 or a number too large gives all rows. Of two filters on one column
    // the later holds. Three columns filter together, and a fourth empties the answer.
    struct {
        std::string request;
        std::vector<int> rows;
    } cases[] = {
        {"<Back>true</Back><Max>3</Max>", {6, 5, 4}},
        {"<Back>true</Back><Max>3</Max><Skip>1</Skip>", {5, 4, 3}},
        {"<Back>TRUE</Back><Max>2</Max>", {1, 2}},
        {"<Max>0</Max>", {}},
        {"<Max>-1</Max>", {1, 2, 3, 4, 5, 6}},
        {"<Max>99999999999</Max><Skip>-3</Skip>", {1, 2, 3, 4, 5, 6}},
        {"<Column><Name>tz</Name><Value>odd</Value></Column>", {2, 4, 6}},
        {"<Column><Name>tz</Name><Value>even</Value></Column><Column><Name>tz</Name><Value>odd</Value></Column>",
         {2, 4, 6}},
        {"<Column><Name>tz</Name><Value>odd</Value></Column><Column><Name>name</Name><Value>low</Value></Column>",
         {2}},
        {"<Column><Name>tz</Name><Value>odd</Value></Column><Column><Name>name</Name><Value>high</Value></Column>"
         "<Column><Name>country_code</Name></Column>",
         {4, 6}},
        {"<Column><Name>tz</Name><Value>odd</Value></Column><Column><Name>name</Name><Value>high</Value></Column>"
         "<Column><Name>country_code</Name></Column><Column><Name>area_code</Name></Column>",
         {}},
        {"<Column><Name>tz</Name><Value>odd' OR '1'='1</Value></Column>", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(search("<Table>domains</Table>" + c.request), indexes("DBSearchResponse", c.rows)) << c.request;
    // Without any filter an existing table would list its six rows, so the empty answer comes from
    // the capital letter in the name.
    EXPECT_EQ(search("<Table>Domains</Table>"), indexes("DBSearchResponse", {}));
}

TEST_F(soap_database_test, dbindex_tells_the_next_free_row) {
    EXPECT_EQ(s(soap_api_db_index(str("<Table>dial_plan</Table>"))), indexes("DBIndexResponse", {1}));
    // Asking does not reserve the number. It moves from 1 to 2 because a row is created here, so
    // two clients that ask before either writes get the same one.
    dial_plan.create_row(false);
    EXPECT_EQ(s(soap_api_db_index(str("<sns:table>dial_plan</sns:table>"))), indexes("DBIndexResponse", {2}));
    EXPECT_EQ(s(soap_api_db_index(str("<Table>legs</Table>"))), answer_of("<sns:DBIndexResponse></sns:DBIndexResponse>"));
}

TEST_F(soap_database_test, numbers_are_read_bounded) {
    // Leading blanks and a plus sign are accepted and reading stops at the first other character,
    // so 12x gives 12. Text without digits is a valid 0, while a number outside the bounds is
    // refused and not cut to the nearest one.
    struct {
        const char* text;
        bool ok;
        int64_t value;
    } cases[] = {{" 12x", true, 12}, {"", true, 0}, {"abc", true, 0}, {"-5", false, 0}, {"+7", true, 7},
                 {"100000001", false, 0}, {"99999999999999999999999", false, 0}, {"\t100000000", true, 100000000}};
    for (const auto& c : cases) {
        // Starts outside the allowed range, so a reader that reports success without storing a
        // value is noticed.
        int64_t v = -1;
        EXPECT_EQ(read_soap_number(str(c.text), 0, max_soap_row_id, v), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(v, c.value) << c.text;
    }
}

}  // namespace
