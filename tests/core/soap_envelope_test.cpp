// The envelope writer, the name-prefix removal, the flag text and the child
// walk that every SOAP reader uses.
#include "core/soap_envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/xml.h"

namespace {

TEST(soap_envelope, an_empty_body_keeps_both_body_tags_and_ends_in_the_only_crlf) {
    std::string e = soap_envelope(str()).to_string();
    EXPECT_EQ(e,
              "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "xmlns:sns=\"http://tolvard.org/pbx\"><env:Body></env:Body></env:Envelope>\r\n");
    EXPECT_EQ(e.find('\r'), e.size() - 2);
    EXPECT_EQ(e.find('\n'), e.size() - 1);
}

TEST(soap_envelope, prefix_removal_and_flag_text) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"a::b", "b"}, {":x", ":x"}, {"sns:DBGet", "DBGet"}, {"DBGet", "DBGet"}, {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(strip_name_prefix(str(c.in)).to_string(), c.out) << c.in;
    EXPECT_EQ(bool_to_text(true).to_string(), "true");
    EXPECT_EQ(bool_to_text(false).to_string(), "false");
}

TEST(soap_envelope, the_child_walk_gives_local_lower_case_names_in_order_and_skips_comments_and_text) {
    std::vector<std::string> seen;
    for_each_soap_child(str(" <x:User>a&amp;b</x:User>\r\n<!-- c --><DOMAIN>d</DOMAIN><e/>tail"),
                        [&](const str& name, const xml_node& node) {
                            seen.push_back(name.to_string() + "=" + node.value().to_string());
                        });
    EXPECT_EQ(seen, (std::vector<std::string>{"user=a&b", "domain=d", "e="}));
}

}  // namespace
