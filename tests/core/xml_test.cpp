/*
 * Checks how XML text is cut into items, read into nodes and written back. Reading goes in two
 * steps: xml_take_element cuts the next item off the front of a string, and xml_node::parse reads
 * that one item, leaving its content as raw text to be cut again in the same way. The cutter
 * counts depth from a few marker bytes without knowing quotes or tag names, and many expected
 * results follow from that. Two tests compare the faster readers with a simpler one, and the last
 * groups check that written text reads back unchanged.
 */
#include "core/xml.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Turns a str into a std::string, which compares with literals and which gtest prints as text when
// a check fails.
std::string s(const str& v) { return v.to_string(); }

TEST(Xml, TakeElementCutsOneItemAtATime) {
    struct row {
        const char* text;
        const char* item;
        const char* rest;
    };
    // In each row, item and rest joined give the original text: cutting never drops or changes a
    // byte.
    const row rows[] = {
        {"<a><b/></a><c/>", "<a><b/></a>", "<c/>"},
        {"<a>", "<a>", ""},                                   // no complete item: everything
        {"\r\n<a>x</a>\r\n<b/>", "\r\n<a>x</a>", "\r\n<b/>"},   // bytes in front belong to the item
        {"<?xml version=\"1.0\"?><r/>", "<?xml version=\"1.0\"?>", "<r/>"},
        {"<!-- c --><r/>", "<!-- c -->", "<r/>"},
        {"</x><a/>", "</x><a/>", ""},                         // depth below zero: one incomplete item
        {"<a x=\"/>\"/><b/>", "<a x=\"/>", "\"/><b/>"},       // quotes are not tracked
        {"<a><!DOCTYPE z></a><b/>", "<a><!DOCTYPE z></a><b/>", ""},   // "<!" that is not a comment never closes
        {"<a><!-- x --></a>tail", "<a><!-- x --></a>", "tail"},
        {"plain text", "plain text", ""},
        {"", "", ""},
    };
    for (const row& r : rows) {
        str text(r.text);
        // The argument is changed in place: the item is returned and text keeps only what follows
        // it.
        str item = xml_take_element(text);
        EXPECT_EQ(s(item), r.item) << r.text;
        EXPECT_EQ(s(text), r.rest) << r.text;
    }
}

// The span reader must cut and read every item exactly as the node reader
// does: each text is walked by both, item by item.
TEST(Xml, SpansCutAndReadAsTheNodes) {
    const char* texts[] = {
        "<a>x</a><b>y</b>",
        "  \r\n<a> x </a>\r\n <b/>\r\n",
        "<p:Name>v&amp;w</p:Name><Other x=\"1\">z</Other>",
        "<?xml version=\"1.0\"?>\r\n<env:Envelope xmlns:env=\"u\"><env:Body><M><A>1</A></M></env:Body></env:Envelope>",
        "<!-- c --><r/>",
        "<a x=\"/>\"/><b/>",
        "<a x=\"y\" / ><b>q</b>",
        "<a><b>inner</b>tail</a>",
        "<a>unclosed",
        "< a >spaced</a>",
        "<>empty name</>",
        "text only",
        "x>y<z",
        "</x><a/>",
        "<a><!DOCTYPE z></a><b/>",
        "<a x=\"1 2\" y='3'>v</a>",
        "<a\tx=\"1\"\n>v</a >",
        "<a/>",
        "<a>",
        "<",
        "",
        "\r\n",
        "<a></a><b></b><c>3</c>",
    };
    for (const char* t : texts) {
        str rest(t);
        std::string_view view(t);
        int pos = 0;
        int items = 0;
        while (!rest.empty()) {
            // If the span reader reaches the end while the node reader still has text, the two
            // have cut differently, and the test stops before reading past the view.
            ASSERT_LT(pos, (int)view.size()) << t;
            xml_node node = xml_node::parse(xml_take_element(rest), false);
            xml_span span;
            int next = xml_next_span(view, pos, span);
            EXPECT_GT(next, pos) << t;
            // Span positions count from the start of the whole view, not from the start of the
            // item, so they can be used on view directly.
            EXPECT_EQ(std::string(view.substr(span.name_start, span.name_length)), s(node.name())) << t << " #" << items;
            EXPECT_EQ(std::string(view.substr(span.content_start, span.content_length)), s(node.raw_content()))
                << t << " #" << items;
            pos = next;
            items++;
        }
        // Both readers must finish together; here rest is empty, so pos has to be at the end as
        // well.
        EXPECT_EQ(pos, (int)view.size()) << t;
    }
}

// The byte-at-a-time reading of an item's length, as the cutter reads it
// (it skips the bytes between angle brackets in blocks): -1 without a
// complete item.
int reference_item_length(const std::string& v) {
    // The -1 stands for no byte before the first one.
    int depth = 0, prev = -1;
    for (int i = 0; i < (int)v.size(); i++) {
        char c = v[i];
        // Depth moves on the byte after '<', not on '<' itself. In "<a><b/></a><c/>" it goes 1 at
        // a, 2 at b, back to 1 at "/>" and to 0 at "</", and the next '>' ends the item after 11
        // bytes.
        if (prev == '<') depth += c == '/' ? -1 : 1;
        if (c == '>') {
            // "/>", "?>" and the end of a comment close what their own '<' opened, so they take
            // one level off again. Only if that reaches 0 does the item end here.
            if (prev == '/' || prev == '?' || prev == '-') {
                if (--depth == 0) return i + 1;
            } else if (depth == 0) {
                // A '>' at depth 0 ends an item even when no tag was opened: "x>y<z" gives a
                // length of 2.
                return i + 1;
            }
        }
        prev = (unsigned char)c;
    }
    return -1;
}

// Every marker byte at every offset across the 16-byte blocks, after long
// runs and right after another marker, and pseudo-random texts of the bytes
// that matter: the cut must be the byte-wise one everywhere.
TEST(Xml, ItemCutMatchesTheByteWiseReading) {
    std::vector<std::string> texts;
    const char* tails[] = {"<a>", "</a>", "/>", "?>", "-->", "<>", "<<", ">>", "</", "<!-- x -->", ">"};
    // Up to 39 leading bytes move each marker through every position of a 16-byte block and over
    // at least two block borders.
    for (int lead = 0; lead < 40; lead++)
        for (const char* tail : tails)
            for (const char* close : {"", ">", "</a>", "/>", "x</b></a>"}) {
                texts.push_back(std::string(lead, 'x') + tail + std::string(lead % 19, 'y') + close);
                // The run of '-' stands directly before the marker, so a '>' that follows it
                // counts as a closing one. The next line does the same with a single '/' after a
                // run of blanks.
                texts.push_back("<a>" + std::string(lead, '-') + tail + close + "</a><b/>");
                texts.push_back("<a" + std::string(lead, ' ') + "/" + tail + close);
            }
    const char alphabet[] = "<>/?-!ab \"";
    // With a fixed seed each run tests the same texts, so a failure can be repeated.
    unsigned seed = 12345;
    for (int k = 0; k < 4000; k++) {
        std::string t;
        // Lengths run from 0 to 69, from the empty text to more than four blocks.
        int n = k % 70;
        for (int i = 0; i < n; i++) {
            seed = seed * 1103515245u + 12345u;
            // The upper bits are used because the low bits of such a generator repeat after a
            // short period. The -1 leaves out the terminating zero of the alphabet.
            t += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
        }
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        int want = reference_item_length(t);
        str text(t.data(), (int)t.size());
        str item = xml_take_complete_element(text);
        // Without a complete item the result is empty and the text must be untouched, so a caller
        // can append more input and try again.
        if (want < 0) {
            EXPECT_TRUE(item.empty()) << t;
            EXPECT_EQ(s(text), t) << t;
        } else {
            EXPECT_EQ(s(item), t.substr(0, want)) << t;
            EXPECT_EQ(s(text), t.substr(want)) << t;
        }
    }
}

TEST(Xml, TakeCompleteElementLeavesAnIncompleteOne) {
    // For this same kind of input xml_take_element would hand out everything; this function waits
    // for the end.
    str text("<a><b>");
    EXPECT_EQ(xml_take_complete_element(text), str());
    EXPECT_EQ(text, str("<a><b>"));
    text = str("<a></a><b>");
    EXPECT_EQ(xml_take_complete_element(text), str("<a></a>"));
    EXPECT_EQ(text, str("<b>"));
}

TEST(Xml, ReadingSpellingsOfOneElement) {
    // Blanks around the name are accepted, and the last spelling shows that the name in the end
    // tag is not compared with that of the start tag.
    const char* spellings[] = {"<a>x</a>", "  \r\n<a>x</a>\r\n ", "< a >x</a>", "<\ta\n>x</ a >", "<a >x</b>"};
    for (const char* text : spellings) {
        xml_node n = xml_node::parse(str(text), false);
        EXPECT_EQ(s(n.name()), "a") << text;
        EXPECT_EQ(s(n.raw_content()), "x") << text;
        EXPECT_TRUE(n.attributes().empty()) << text;
    }
    // An empty element, one closed in its own tag and one never closed read alike, and so are
    // written alike.
    for (const char* text : {"<a/>", "<a></a>", "<a>", "<a />"}) {
        xml_node n = xml_node::parse(str(text), false);
        EXPECT_EQ(s(n.name()), "a") << text;
        EXPECT_EQ(s(n.raw_content()), "") << text;
        EXPECT_EQ(s(n.to_string()), "<a/>") << text;
    }
}

TEST(Xml, NotAnElementReadsEmpty) {
    // The empty name is the sign for no element; loops over children use it to pass over items
    // that hold only text, blanks or a comment.
    for (const char* text : {"", "   ", "text", "<?xml version=\"1.0\"?>", "<!-- c -->", "<!DOCTYPE html>"}) {
        xml_node n = xml_node::parse(str(text), false);
        EXPECT_EQ(s(n.name()), "") << text;
        EXPECT_EQ(s(n.to_string()), "") << text;
    }
}

TEST(Xml, AttributesAsWritten) {
    // The name ends at the '.', and what is left before the "/>" is kept as an attribute without a
    // value.
    xml_node n = xml_node::parse(str("<a.b/>"), false);
    EXPECT_EQ(s(n.name()), "a");
    ASSERT_EQ(n.attributes().size(), 1u);
    EXPECT_EQ(s(n.attributes()[0]), ".b");

    n = xml_node::parse(str("<e x=\"1 2\" y='1 2' z=a==b w>c</e>"), false);
    // Only double quotes hold a blank together. y='1 2' falls apart into y='1 and 2', which with
    // x, z and w makes five.
    ASSERT_EQ(n.attributes().size(), 5u);
    EXPECT_EQ(s(n.attributes()[0]), "x=\"1 2\"");
    EXPECT_EQ(s(n.attributes()[1]), "y='1");
    EXPECT_EQ(s(n.attributes()[2]), "2'");
    EXPECT_EQ(s(n.get_attribute(str("x"))), "1 2");
    // The opening quote stays because its partner was split off; quotes are removed only as a
    // pair.
    EXPECT_EQ(s(n.get_attribute(str("y"))), "'1");
    // The first '=' separates name and value, so later ones belong to the value.
    EXPECT_EQ(s(n.get_attribute(str("z"))), "a==b");
    // An attribute without '=' and one that is missing both give an empty value; get_attribute
    // cannot tell them apart.
    EXPECT_EQ(s(n.get_attribute(str("w"))), "");
    EXPECT_EQ(s(n.get_attribute(str("X"))), "");   // case matters
    EXPECT_EQ(s(n.get_attribute(str("missing"))), "");
    EXPECT_EQ(s(n.raw_content()), "c");

    n = xml_node::parse(str("<e a=\"&lt;&amp;&quot;\" b='it&apos;s' a=\"second\"/>"), false);
    EXPECT_EQ(s(n.get_attribute(str("a"))), "<&\"");   // the first one decides
    EXPECT_EQ(s(n.get_attribute(str("b"))), "it's");
}

TEST(Xml, UnterminatedStartTagKeepsNameAndAttributes) {
    // In the second text the '>' lies inside an open double quote and so does not end the tag.
    // What was read up to the end of the text is kept in all three.
    for (const char* text : {"<a x=\"1\" y", "<a x=\"1 >", "<a x=\"1\" y=\"2"}) {
        xml_node n = xml_node::parse(str(text), false);
        EXPECT_EQ(s(n.name()), "a") << text;
        EXPECT_EQ(s(n.raw_content()), "") << text;
        EXPECT_FALSE(n.attributes().empty()) << text;
    }
}

TEST(Xml, DocumentSkipsDeclarationsAndComments) {
    str text("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<!-- written by hand -->\r\n<pbx-config><a>1</a></pbx-config>\r\n");
    xml_node doc = xml_node::parse(text, true);
    EXPECT_EQ(s(doc.name()), "pbx-config");
    EXPECT_EQ(s(doc.raw_content()), "<a>1</a>");
    // Without the document flag parse looks at the first item only, here the declaration, and
    // finds no element.
    EXPECT_EQ(s(xml_node::parse(text, false).name()), "");
    // A DOCTYPE is not skipped even in a document: the result has no name, and the entity it
    // declares is never expanded.
    EXPECT_EQ(s(xml_node::parse(str("<!DOCTYPE x [<!ENTITY a \"b\">]><x>&a;</x>"), true).name()), "");
}

TEST(Xml, ValueDecodesOneLevel) {
    struct row {
        const char* content;
        const char* value;
    };
    // Decoding goes over the text once, so "&amp;lt;" becomes "&lt;" and not "<". Numeric
    // references and unknown names stay as written. A missing semicolon is tolerated, and in the
    // last row the line break is taken in its place and disappears.
    const row rows[] = {
        {"&amp;lt;", "&lt;"},
        {"&#65;&#x42;", "&#65;&#x42;"},
        {"&aquot;x&aquot;", "\"x\""},
        {"a&amp", "a&"},
        {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
        {"&unknown; & &;", "&unknown; & &;"},
        {"no entities", "no entities"},
        {"&amp\nx", "&x"},
    };
    for (const row& r : rows) {
        xml_node n = xml_node::parse(str::format("<v>%S</v>", r.content), false);
        EXPECT_EQ(s(n.value()), r.value) << r.content;
    }
}

TEST(Xml, ChildrenAreReadOnDemand) {
    xml_node n = xml_node::parse(str("<r>\r\n <a>1</a>\r\n <b x=\"y\"><c>&amp;</c></b>\r\n <a>2</a>\r\n</r>"), false);
    // The presets tell the two outcomes apart: a child that is found overwrites its variable, one
    // that is missing leaves it alone.
    str a("unchanged"), b, missing("kept");
    n.get_children(str("a"), a, str("missing"), missing);
    EXPECT_EQ(s(a), "2");   // the last occurrence wins
    EXPECT_EQ(s(missing), "kept");
    n.get_raw_children(str("b"), b);
    // The raw form keeps tags and entities as written, so it can be wrapped and parsed again;
    // decoding happens only when the value of c is asked for below.
    EXPECT_EQ(s(b), "<c>&amp;</c>");
    str c;
    xml_node::parse(b.left(0) + str("<b>") + b + str("</b>"), false).get_children(str("c"), c);
    EXPECT_EQ(s(c), "&");

    std::vector<std::string> names;
    str rest = n.raw_content();
    while (!rest.empty()) {
        xml_node child = xml_node::parse(xml_take_element(rest), false);
        if (!child.name().empty()) names.push_back(s(child.name()));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "a"}));
}

TEST(Xml, Writing) {
    // The text is given plain and escaped on writing; passing text that is already escaped would
    // escape it twice.
    xml_node leaf(str("a"), str("x<y"));
    EXPECT_EQ(s(leaf.to_string()), "<a>x&lt;y</a>");
    EXPECT_EQ(s(leaf.to_string(true)), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<a>x&lt;y</a>");

    xml_node e;
    e.set_name(str("e"));
    e.add_attribute(str("k"), str("v"));
    EXPECT_EQ(s(e.to_string()), "<e k=\"v\"/>");

    xml_node flat;
    flat.set_name(str("row"));
    flat.add_child(xml_node(str("a"), str("1")));
    flat.add_child(xml_node(str("b"), str()));
    EXPECT_EQ(s(flat.to_string()), "<row><a>1</a><b/></row>");

    // The flag turns on line breaks and two blanks of indentation per level. The leaf stays on one
    // line, since blanks inside it would become part of its text.
    xml_node outer(true);
    outer.set_name(str("outer"));
    xml_node inner(true);
    inner.set_name(str("inner"));
    inner.add_child(xml_node(str("leaf"), str("t")));
    outer.add_child(inner);
    EXPECT_EQ(s(outer.to_string()),
              "<outer>\r\n  <inner>\r\n    <leaf>t</leaf>\r\n  </inner>\r\n</outer>");

    xml_node text;
    text.set_name(str("t"));
    text.add_text(str("a&b"));
    EXPECT_EQ(s(text.to_string()), "<t>a&amp;b</t>");
}

TEST(Xml, EscapeAndQuote) {
    // Existing entities are not recognised: the '&' of "&amp;" is escaped again, which is what
    // makes reading the exact reverse of writing.
    EXPECT_EQ(s(xml_escape(str("'\"&<>x&amp;"))), "&apos;&quot;&amp;&lt;&gt;x&amp;amp;");
    EXPECT_EQ(s(xml_escape(str("plain"))), "plain");
    // Attribute values are always escaped when written.
    EXPECT_EQ(s(xml_quote_attribute(str("a&b<c"))), "\"a&amp;b&lt;c\"");
    EXPECT_EQ(s(xml_quote_attribute(str("say \"hi\""))), "\"say &quot;hi&quot;\"");
    EXPECT_EQ(s(xml_unquote_attribute(str("\"a&amp;b\""))), "a&b");
    EXPECT_EQ(s(xml_unquote_attribute(str("'a&amp;b'"))), "a&b");
    // Without quotes around it the text comes back as it is, not even decoded. A single quote
    // character is no pair and is also left alone.
    EXPECT_EQ(s(xml_unquote_attribute(str("a&amp;b"))), "a&amp;b");
    EXPECT_EQ(s(xml_unquote_attribute(str("\""))), "\"");
    EXPECT_EQ(s(xml_unquote_attribute(str())), "");
}

TEST(Xml, HostileValuesReadBackAsThemselves) {
    // Each value goes once into an attribute and once into a child. Those with quotes, tags or
    // entities would break out of their place if one character were left unescaped.
    const char* values[] = {
        "Bob <bob@example.com>", "A & B", "\"quoted\" name", "x\"/><injected a=\"", "</e><evil/>",
        "it's > 5", "&amp; already", "",
    };
    for (const char* v : values) {
        xml_node e;
        e.set_name(str("e"));
        e.add_attribute(str("display"), str(v));
        e.add_child(xml_node(str("name"), str(v)));
        str text = e.to_string(true);
        // The text was written with a declaration in front, so it has to be read as a document.
        xml_node back = xml_node::parse(text, true);
        EXPECT_EQ(s(back.name()), "e") << v;
        ASSERT_EQ(back.attributes().size(), 1u) << v;
        EXPECT_EQ(s(back.get_attribute(str("display"))), v);
        str name;
        back.get_children(str("name"), name);
        EXPECT_EQ(s(name), v);
        str rest = back.raw_content();
        int children = 0;
        while (!rest.empty()) children += !xml_node::parse(xml_take_element(rest), false).name().empty();
        // The counts of one attribute and one child matter as much as the values: they show that
        // no part of a value was read as markup.
        EXPECT_EQ(children, 1) << v;
    }
}

TEST(Xml, WrittenDocumentsPassXmllint) {
    if (system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint not installed";
    std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("tolvard_xml_" + std::to_string(getpid()) + ".xml");
    xml_node root(true);
    root.set_name(str("pbx-config"));
    root.add_attribute(str("note"), str("<&\"'> Grüße"));
    const char* values[] = {"Bob <bob@example.com>", "a & b", "\"q\" 'a'", "]]> <!-- -->", "日本語", ""};
    for (const char* v : values) {
        xml_node child(str("value"), str(v));
        child.add_attribute(str("v"), str(v));
        root.add_child(child);
    }
    str text = root.to_string(true);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // xmllint opens the file.
    std::ofstream(file, std::ios::binary) << text.to_string();
    std::string cmd = "xmllint --noout '" + file.string() + "' 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0) << text.to_string();
    std::filesystem::remove(file);
}

TEST(Xml, ManyChildrenAreCutWithoutCopies) {
    std::string doc = "<list>";
    for (int i = 0; i < 2000; i++) doc += "<item n=\"" + std::to_string(i) + "\">v" + std::to_string(i) + "</item>";
    doc += "</list>";
    xml_node list = xml_node::parse(str::from(doc), false);
    str rest = list.raw_content();
    int count = 0;
    while (!rest.empty()) {
        str item = xml_take_element(rest);
        xml_node child = xml_node::parse(item, false);
        ASSERT_EQ(s(child.get_attribute(str("n"))), std::to_string(count));
        // Equal buffer ids show that an item is a view into the document's own buffer. If each cut
        // copied the rest, the work for 2000 children would grow with the square of their number.
        EXPECT_EQ(item.buffer_id(), list.raw_content().buffer_id());
        count++;
    }
    EXPECT_EQ(count, 2000);
}

}  // namespace
