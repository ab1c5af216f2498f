// The link readers walk their texts in place; what they find must be what
// the element rules of core/xml find (xml_take_element, xml_node::parse,
// strip_xml_prefix), for well-formed texts and for odd ones alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/xml.h"
#include "link/link_dispatch.h"

namespace {

std::string S(const str& s) { return s.to_string(); }

// Every (local name, value) read_link_values would hand out, by the
// element rules of core/xml.
std::vector<std::pair<std::string, std::string>> values_by_xml_nodes(const str& content) {
    std::vector<std::pair<std::string, std::string>> out;
    str rest = content;
    while (!rest.empty()) {
        xml_node element = xml_node::parse(xml_take_element(rest), false);
        if (element.name().empty()) continue;
        out.emplace_back(S(strip_xml_prefix(element.name())), S(element.value()));
    }
    return out;
}

// Every (local name, raw content) of the messages in the Bodies of an
// envelope, by the same rules.
std::vector<std::pair<std::string, std::string>> messages_by_xml_nodes(const str& envelope) {
    std::vector<std::pair<std::string, std::string>> out;
    xml_node root = xml_node::parse(envelope, true);
    if (S(strip_xml_prefix(root.name())) != "Envelope") return out;
    str rest = root.raw_content();
    while (!rest.empty()) {
        xml_node child = xml_node::parse(xml_take_element(rest), false);
        if (S(strip_xml_prefix(child.name())) != "Body") continue;
        str messages = child.raw_content();
        while (!messages.empty()) {
            xml_node message = xml_node::parse(xml_take_element(messages), false);
            if (message.name().empty()) continue;
            out.emplace_back(S(strip_xml_prefix(message.name())), S(message.raw_content()));
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> tapped;
bool tap_all(const str& name, const str& content) {
    tapped.emplace_back(S(name), S(content));
    return true;   // handled: nothing reaches the table
}

const char* const odd_contents[] = {
    "<A>1</A><B>2</B>",
    "  <x:A>1</x:A>\r\n  <A>&lt;2&amp;&gt;</A> text between <C/>",
    "<A attr=\"a>b\" other='1'>v</A><B/><B x=\"/\"/>",
    "<A><Inner>deep</Inner></A><A>&amp;amp;</A>",
    "<!-- a comment --><A>after</A><?pi x?><B>b</B>",
    "<A>unterminated",
    "<A attr=\"never closed>x</A>",
    "<  A >spaced</A >< B/>",
    "plain text only",
    "<::x:y>pre</::x:y><:x>colon</:x><a:b:c>three</a:b:c>",
    "<A></A><B> </B>",
    "",
    "<>empty name</><A>1</A>",
    "<A>1</A>trailing<",
};

}  // namespace

TEST(LinkReaders, ValuesAreTheElementsCoreXmlFinds) {
    for (const char* text : odd_contents) {
        str content = str::from(text);
        auto want = values_by_xml_nodes(content);
        // Ask for every name that occurs (last one wins) and one that does not.
        std::vector<std::string> names;
        for (auto& w : want)
            if (std::find(names.begin(), names.end(), w.first) == names.end()) names.push_back(w.first);
        std::vector<str> got(names.size() + 1, str("unset"));
        std::vector<link_value> asked;
        for (size_t i = 0; i < names.size(); i++) asked.push_back({names[i].c_str(), &got[i]});
        asked.push_back({"Absent", &got[names.size()]});
        // read_link_values takes an initializer list: ask one name at a time.
        for (const link_value& v : asked) read_link_values(content, {v});
        for (size_t i = 0; i < names.size(); i++) {
            std::string last;
            for (auto& w : want)
                if (w.first == names[i]) last = w.second;
            EXPECT_EQ(S(got[i]), last) << text << " / " << names[i];
        }
        EXPECT_EQ(S(got[names.size()]), "unset") << text;
        // A slice of a longer text reads the same.
        str framed = str::from(std::string("<Z>z</Z>") + text + "<Z>z</Z>");
        str slice = framed.substr(8, content.length());
        for (size_t i = 0; i < names.size(); i++) {
            str again("unset");
            read_link_values(slice, {{names[i].c_str(), &again}});
            EXPECT_EQ(S(again), S(got[i])) << text << " (slice) / " << names[i];
        }
    }
}

TEST(LinkReaders, MessagesAreTheBodyElementsCoreXmlFinds) {
    const char* envelopes[] = {
        "<env:Envelope xmlns:env=\"e\"><env:Body><sns:RRU><Call-ID>a</Call-ID></sns:RRU></env:Body></env:Envelope>",
        ("<?xml version=\"1.0\"?>\r\n<Envelope><Header/><Body><A>1</A> x <B/><C>3</C></Body><s:Body><D>4</D></s:Body>"
         "</Envelope>"),
        "<!-- c --><x:Envelope a=\"<Body>\"><x:Body><M at=\">\">v</M></x:Body></x:Envelope>",
        "<Envelope><Body><A>1</A><B>unterminated</Body></Envelope>",
        "<Envelope><NotBody><A>1</A></NotBody><Body/></Envelope>",
        "<NotEnvelope><Body><A>1</A></Body></NotEnvelope>",
        "<Envelope><Body><A>1</A></Body>",
        "text<Envelope><Body><A>after text</A></Body></Envelope>",
        "",
        "<Envelope><Body><  A >sp</A ><!-- c --><B><Inner>i</Inner></B></Body></Envelope>",
    };
    set_ctrl_soap_tap(tap_all);
    for (const char* text : envelopes) {
        str envelope = str::from(text);
        tapped.clear();
        dispatch_ctrl_soap(envelope);
        EXPECT_EQ(tapped, messages_by_xml_nodes(envelope)) << text;
    }
    set_ctrl_soap_tap(nullptr);
}
