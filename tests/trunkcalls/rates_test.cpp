/*
 * Checks the price lists kept per trunk: finding the rate for a dialled number, reading and
 * writing a list as comma-separated text, and building the XML that reports a charge. The fixture
 * sets up two trunks in one domain, and rows given to the second show whether a call made for the
 * first keeps to its own rows. Rows are written straight into the rates table or brought in by
 * import_rates, then read back through find_rate, rows_of or export_rates. The currency is a
 * column of the trunk and not of its rates, so an import touches both tables.
 */
#include "trunkcalls/rates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/table.h"
#include "trunkcalls_fixture.h"

namespace {

using namespace trunkcalls_test;

struct rates_test : fixture {
    int domain = 0, trunk = 0, other = 0;
    void SetUp() override {
        fixture::SetUp();
        domain = add_domain("dom");
        trunk = add_trunk(domain, "gw1");
        other = add_trunk(domain, "gw2");
    }
    // Writes the cells directly, past the checks that import_rates makes on prefix and price. The
    // returned row id is what find_rate is expected to answer.
    int add_rate(int t, const char* prefix, const char* name = "", const char* price = "0.05",
                 const char* period = "", const char* upfront = "") {
        int r = rates.create_row(false);
        rates.set(r, str("trunk"), dec(t), false, false);
        rates.set(r, str("name"), str(name), false, false);
        rates.set(r, str("prefix"), str(prefix), false, false);
        rates.set(r, str("price"), str(price), false, false);
        rates.set(r, str("period"), str(period), false, false);
        rates.set(r, str("upfront"), str(upfront), false, false);
        return r;
    }
    // The trunk's rows as "name|prefix|price|period|upfront", in row order.
    std::vector<std::string> rows_of(int t) {
        std::vector<std::string> out;
        for (int r = rates.first_row_id(); r; r = rates.next_row_id(r)) {
            if (rates.get(r, str("trunk")) != dec(t)) continue;
            out.push_back(S(rates.get(r, str("name"))) + "|" + S(rates.get(r, str("prefix"))) + "|" +
                          S(rates.get(r, str("price"))) + "|" + S(rates.get(r, str("period"))) + "|" +
                          S(rates.get(r, str("upfront"))));
        }
        return out;
    }
    std::string currency() { return S(trunks.get(trunk, str("cur"))); }
};

TEST_F(rates_test, find_rate_longest_prefix_of_the_same_trunk) {
    int r49 = add_rate(trunk, "49");
    int r4930 = add_rate(trunk, "4930");
    int r4930b = add_rate(trunk, "4930");   // same prefix, later row
    add_rate(other, "49301");                // longer, but another trunk's
    int plus49 = add_rate(trunk, "+49");
    EXPECT_NE(r4930, r4930b);

    struct {
        const char* number;
        int expected;
    } cases[] = {
        {"4930123456", r4930}, {"4930", r4930}, {"494711", r49}, {"49", r49},
        {"4", 0},              {"3312345", 0},  {"", 0},         {"+4930123", plus49},
        {"+33", 0},            {"0049", 0},
    };
    // 4930123456 begins with both 49 and 4930 and gets the longer; of the two equal 4930 rows the
    // earlier one answers. The plus sign is compared like a digit: +4930123 finds only +49, and
    // 0049 is not turned into +49.
    for (const auto& c : cases) EXPECT_EQ(find_rate(trunk, str(c.number)), c.expected) << c.number;

    // With a "*" row, it answers only what nothing else matches.
    int star = add_rate(trunk, "*");
    EXPECT_EQ(find_rate(trunk, str("3312345")), star);
    EXPECT_EQ(find_rate(trunk, str("")), star);
    EXPECT_EQ(find_rate(trunk, str("4930123")), r4930);
    // The other trunk never sees this trunk's rows, nor its "*".
    EXPECT_EQ(find_rate(other, str("4930123")), rates.find(str("prefix"), str("49301")));
    EXPECT_EQ(find_rate(other, str("3312345")), 0);
    EXPECT_EQ(find_rate(9999, str("4930123")), 0);
}

TEST_F(rates_test, find_rate_first_row_among_equal_prefixes_by_row_id) {
    int first = add_rate(trunk, "33");
    int second = add_rate(trunk, "44");
    // The second row takes the prefix 33 later, then the first row leaves
    // and takes it again: in the prefix index the first row is now last.
    rates.set(second, str("prefix"), str("33"), false, false);
    rates.set(first, str("prefix"), str("x"), false, false);
    rates.set(first, str("prefix"), str("33"), false, false);
    // Both rows now hold 33, and second has held it without a break. Taking the first hit of the
    // index would give second, so the lookup has to go by row id.
    EXPECT_EQ(find_rate(trunk, str("3312")), first);
}

TEST_F(rates_test, has_rates_and_delete_by_trunk) {
    EXPECT_FALSE(trunk_has_rates(trunk));
    add_rate(trunk, "49");
    add_rate(trunk, "33");
    int kept = add_rate(other, "49");
    EXPECT_TRUE(trunk_has_rates(trunk));
    EXPECT_TRUE(trunk_has_rates(other));
    delete_trunk_rates(trunk);
    EXPECT_FALSE(trunk_has_rates(trunk));
    EXPECT_EQ(rates.row_count(), 1);
    EXPECT_TRUE(rates.has_row(kept));
}

// A line holds name, prefix, price, period and upfront; a sixth field is ignored. A bad line is
// dropped alone: of the eight lines from bad to neg only star, plus and neg stay, since abc is no
// prefix and the prices x, .5, 5. and the empty one are refused.
TEST_F(rates_test, import_lines_table) {
    struct {
        // Lines end at CR LF, a lone CR or a lone LF, and empty lines are skipped. A quote that is
        // never closed takes in the rest of the text, so the line more,5,6 is lost with it. Text
        // after a closing quote is appended: "4"9 gives 49, while "1"x gives 1x, which is no
        // prefix.
        const char* text;
        std::vector<std::string> rows;
        // USD when the text has no currency line, even for empty text. The word is matched in
        // upper or lower case, with extra # signs or blanks around it, and its value is kept as
        // written: chf stays in lower case.
        const char* currency;
    } cases[] = {
        {"#currency:EUR\r\nGermany,49,0.05,60", {"Germany|49|0.05|60|"}, "EUR"},
        {"Germany,49,0.05,60\r\n", {"Germany|49|0.05|60|"}, "USD"},
        {"#Currency: GBP\n", {}, "GBP"},                      // set also without rows
        {"", {}, "USD"},
        {"##  CURRENCY \t: chf \r\n#note: nothing\r\nA,1,1", {"A|1|1||"}, "chf"},
        {"#price: 5\nA,1,1", {"A|1|1||"}, "USD"},             // other comments ignored
        {"#Currency\nA,1,1", {"A|1|1||"}, ""},                // the word alone: empty currency
        {"bad,abc,0.05\nx,49,x\ny,49,.5\nz,49,5.\nw,49,\nstar,*,0.01\nplus,+49,1\nneg,-1,2",
         {"star|*|0.01||", "plus|+49|1||", "neg|-1|2||"}, "USD"},
        {"a,1,0.05\rb,2,0.06\nc,3,0.07\r\n\r\nd,4,0.08", {"a|1|0.05||", "b|2|0.06||", "c|3|0.07||", "d|4|0.08||"},
         "USD"},
        {"\"Berlin, City\",4930,0.05,60,0.50", {"Berlin, City|4930|0.05|60|0.50"}, "USD"},
        {"\"say \"\"hi\"\"\",1,2", {"say \"hi\"|1|2||"}, "USD"},
        {"\"two\r\nlines\",1,2\nnext,2,3", {"two\r\nlines|1|2||", "next|2|3||"}, "USD"},
        {"\"#not a comment\",1,2", {"#not a comment|1|2||"}, "USD"},
        {"a,1,2,,0.50,extra", {"a|1|2||0.50"}, "USD"},
        {"open,1,2\n\"unterminated,3,4\nmore,5,6", {"open|1|2||"}, "USD"},
        {"a,\"1\"x,2", {}, "USD"},                             // text after a quote joins the field
        {"a,\"4\"9,2", {"a|49|2||"}, "USD"},
    };
    for (const auto& c : cases) {
        delete_trunk_rates(trunk);
        // Neither the default USD nor the currency of a case, so the check below passes only if
        // import_rates wrote the cell.
        trunks.set(trunk, str("cur"), str("none"), false, false);
        import_rates(trunk, str(c.text));
        EXPECT_EQ(rows_of(trunk), c.rows) << c.text;
        EXPECT_EQ(currency(), c.currency) << c.text;
    }
}

TEST_F(rates_test, import_saves_rows_and_survives_a_megabyte_line) {
    std::string name(1 << 20, 'n');
    std::string quoted = "\"" + std::string(1 << 19, '"') + "\"";   // 2^18 quotes, doubled
    // The last line is 2^20 commas without a line end; it gives no row, as its price is empty.
    std::string text = name + ",49,0.05\r\n" + quoted + ",33,1\r\n" + std::string(1 << 20, ',');
    // Saved rows reach the tables' change callbacks.
    std::vector<std::string> saved;
    rates.set_change_callback([&](table&, int row) { saved.push_back("rates " + std::to_string(row)); });
    trunks.set_change_callback([&](table&, int row) { saved.push_back("trunks " + std::to_string(row)); });
    import_rates(trunk, str::from(text));
    // The callbacks hold a reference to the local vector and must be gone before it is destroyed.
    rates.set_change_callback(nullptr);
    trunks.set_change_callback(nullptr);
    ASSERT_EQ(rates.row_count(), 2);
    int first = rates.first_row_id(), second = rates.next_row_id(first);
    EXPECT_EQ(rates.get(first, str("name")).length(), 1 << 20);
    EXPECT_EQ(rates.get(second, str("name")).length(), 1 << 18);
    // One entry per row, not per cell, and the trunk after its rates, since the currency is saved
    // last.
    EXPECT_EQ(saved, (std::vector<std::string>{"rates " + std::to_string(first), "rates " + std::to_string(second),
                                               "trunks " + std::to_string(trunk)}));
}

// Empty fields at the end of a line are left off, but an empty period keeps its comma when an
// upfront follows, as in 0.04,,0.50; otherwise 0.50 would be read back as the period. A leading #
// makes a name quoted, or the line would come back as a comment.
TEST_F(rates_test, export_text_quoting_and_the_empty_period_rule) {
    trunks.set(trunk, str("cur"), str("EUR"), false, false);
    add_rate(trunk, "49", "Germany", "0.05", "60");
    add_rate(other, "33", "France", "0.01");
    add_rate(trunk, "4930", "Berlin, City", "0.04", "", "0.50");
    add_rate(trunk, "*", "say \"hi\"", "1", "", "");
    add_rate(trunk, "+1", "two\nlines", "2", "30", "0");
    add_rate(trunk, "44", "#1 UK", "3");
    const char* expected =
        "#Currency: EUR\r\n"
        "Germany,49,0.05,60\r\n"
        "\"Berlin, City\",4930,0.04,,0.50\r\n"
        "\"say \"\"hi\"\"\",*,1\r\n"
        "\"two\nlines\",+1,2,30,0\r\n"
        "\"#1 UK\",44,3\r\n";
    str text = export_rates(trunk);
    EXPECT_EQ(S(text), expected);

    // Export, import, export gives the same text.
    delete_trunk_rates(trunk);
    // Cleared so that EUR in the second export can only come from the imported comment line.
    trunks.set(trunk, str("cur"), str(""), false, false);
    import_rates(trunk, text);
    EXPECT_EQ(S(export_rates(trunk)), expected);
    EXPECT_EQ(rows_of(trunk)[1], "Berlin, City|4930|0.04||0.50");

    // Without a currency no comment line.
    trunks.set(other, str("cur"), str(""), false, false);
    EXPECT_EQ(S(export_rates(other)), "France,33,0.01\r\n");
    EXPECT_EQ(S(export_rates(9999)), "");
}

TEST(aoc, body_byte_for_byte_with_the_currency_escaped) {
    EXPECT_EQ(S(aoc_body(str("0.60"), str("USD"))),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<aoc><aoc-d><charging-info>subtotal</charging-info>"
              "<recorded-charges><recorded-currency-units><currency-id>USD</currency-id>"
              "<currency-amount>0.60</currency-amount></recorded-currency-units></recorded-charges>"
              "<billing-id>normal-charging</billing-id></aoc-d></aoc>");
    std::string empty = S(aoc_body(str("1.00"), str("")));
    EXPECT_NE(empty.find("<currency-id></currency-id><currency-amount>1.00</currency-amount>"), std::string::npos);
    // The currency comes from the comment line of an imported file.
    std::string hostile = S(aoc_body(str("1"), str("</currency-id><x a='1'>&")));
    EXPECT_NE(hostile.find("<currency-id>&lt;/currency-id&gt;&lt;x a=&apos;1&apos;&gt;&amp;</currency-id>"),
              std::string::npos);
}

}  // namespace
