// Shared reading of the SOAP administration requests: children in order
// with their local names, and the money amounts that are accepted.
#include "cti/soap_request_params.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(soap_request_params, children_come_in_order_with_local_names_and_decoded_values) {
    std::string seen;
    // The input mixes a prefixed name, an entity, a self-closing element, nested markup and an
    // unfinished "<" at the end. The prefix is dropped, Two yields an empty value, the markup
    // inside Three is handed over as text, and the trailing "<" adds no entry.
    soap_read_children(str("  <a:One>1&amp;2</a:One>\n <Two/><Three><x>y</x></Three><"),
                       [&](const str& name, const str& value) {
                           seen += name.to_string() + "=" + value.to_string() + ";";
                           return name != "Three";
                       });
    EXPECT_EQ(seen, "One=1&2;Two=;Three=<x>y</x>;");
    std::string raw;
    // The raw reader leaves entities alone: &lt; stays as written, where the reader above turned
    // &amp; into &.
    soap_read_raw_children(str("<E><p>a&lt;</p></E>"), [&](const str& name, const str& value) {
        raw += name.to_string() + "=" + value.to_string();
        return true;
    });
    EXPECT_EQ(raw, "E=<p>a&lt;</p>");
}

// The limits lie between neighbouring cases: 12 digits before the point pass and 13 fail, 9
// decimals pass and 10 fail. A point needs digits on both sides, and minus is the only sign taken.
// Exponents, blanks and commas are refused.
TEST(soap_request_params, amounts_the_arithmetic_holds_exactly) {
    const struct {
        const char* amount;
        bool valid;
    } cases[] = {
        {"0", true},       {"-5.5", true},   {"999999999999", true},  {"1.123456789", true},
        {"", false},       {"-", false},     {"1e9", false},          {"abc", false},
        {"0.0000000001", false},             {"1234567890123", false}, {"1.", false},
        {".5", false},     {"+1", false},    {" 1", false},           {"1,5", false},
        {"99999999999999999999", false},
    };
    for (const auto& c : cases) EXPECT_EQ(soap_valid_amount(str(c.amount)), c.valid) << c.amount;
}

// The secret names contain "pass" or "pin" in either case, alone or with other text around them;
// "ip" shows that similar letters are not enough.
TEST(soap_request_params, secret_names) {
    for (const char* name : {"password", "Reg_Pass", "mb_pin", "PIN", "web_pass"}) EXPECT_TRUE(soap_secret_name(str(name)));
    for (const char* name : {"name", "mode", "ip"}) EXPECT_FALSE(soap_secret_name(str(name)));
}

}  // namespace
