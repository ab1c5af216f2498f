// XML elements without a document tree.
//
// An xml_node holds its name, its attribute texts exactly as written in the
// start tag, and its raw content. Children are read on demand: cut the next
// one off a copy of the content with xml_take_element and parse it with
// xml_node::parse. Content and child texts share the buffer of the text they
// were cut from, so reading allocates no copies of the bytes.
//
// Writing: attribute values and leaf texts are always escaped, so a value
// holding <, & or " reads back as itself and never adds markup.
//
// Plain values; no shared state, any thread.
#pragma once

#include <string_view>
#include <vector>

#include "core/str.h"

class xml_node {
public:
    explicit xml_node(bool indent = false);
    // A leaf element whose content is the escaped value.
    xml_node(const str& name, const str& value);

    // Reads one element; with document set, declarations, processing
    // instructions and comments before the root element are skipped.
    static xml_node parse(const str& text, bool document);

    str name() const { return element_name; }
    void set_name(const str& n) { element_name = n; }
    str raw_content() const { return content; }
    // The content with one level of entity decoding.
    str value() const;
    // The decoded value of the first attribute of that name; empty if none.
    str get_attribute(const str& attribute_name) const;
    const std::vector<str>& attributes() const { return attribute_list; }
    // The named child elements in document order (text between them and
    // anything unnamed skipped); ends when the content is used up.
    std::vector<xml_node> child_elements() const;

    // Walk the children once; the last occurrence of a name wins, and the
    // output of a name that does not occur is left as it was.
    void get_children(const str& n1, str& v1) const;
    void get_children(const str& n1, str& v1, const str& n2, str& v2) const;
    void get_children(const str& n1, str& v1, const str& n2, str& v2, const str& n3, str& v3) const;
    void get_children(const str& n1, str& v1, const str& n2, str& v2, const str& n3, str& v3, const str& n4,
                      str& v4) const;
    void get_children(const str& n1, str& v1, const str& n2, str& v2, const str& n3, str& v3, const str& n4,
                      str& v4, const str& n5, str& v5) const;
    void get_raw_children(const str& n1, str& v1) const;
    void get_raw_children(const str& n1, str& v1, const str& n2, str& v2) const;
    void get_raw_children(const str& n1, str& v1, const str& n2, str& v2, const str& n3, str& v3) const;
    void get_raw_children(const str& n1, str& v1, const str& n2, str& v2, const str& n3, str& v3, const str& n4,
                          str& v4) const;
    void get_raw_children(const str& n1, str& v1, const str& n2, str& v2, const str& n3, str& v3, const str& n4,
                          str& v4, const str& n5, str& v5) const;

    // name="value" with the value escaped.
    void add_attribute(const str& attribute_name, const str& value);
    void add_child(const xml_node& child);
    void add_text(const str& text);

    // Empty for an element without a name; "<a/>" for empty content.
    str to_string(bool declaration = false) const;

private:
    static xml_node parse_element(const str& text);
    void children_of(const str* names, str** outputs, int n, bool raw) const;

    str element_name;
    std::vector<str> attribute_list;
    str content;
    bool indent;
    bool has_children;
};

// The declaration the writers put in front of a document, with CR LF.
extern const char xml_declaration[];

// Cuts the first item (bytes before it included) off the front of the text.
// Without a complete item: returns the whole text and leaves it empty.
str xml_take_element(str& text);
// The same, but without a complete item returns empty and leaves the text.
str xml_take_complete_element(str& text);

// Where the name and the content of the first item of text[pos..] lie, as
// xml_take_element cuts the item and xml_node::parse_element reads it, but
// as offsets into text: nothing is copied, for readers that walk many small
// elements and keep few of them. The name is empty where parse_element's
// would be. Returns the offset after the item (above pos while pos is
// inside the text).
struct xml_span {
    int name_start = 0;
    int name_length = 0;
    int content_start = 0;
    int content_length = 0;
};
int xml_next_span(std::string_view text, int pos, xml_span& out);

str xml_escape(const str& text);
// Appends the escaped text to out (no temporary copy of the text).
void append_xml_escaped(str& out, const str& text);
// Appends "<name>", the escaped text and "</name>".
void append_xml_element(str& out, const char* name, const str& text);
str xml_unescape(const str& text);
// A double quote, the escaped value, a double quote.
str xml_quote_attribute(const str& value);
str xml_unquote_attribute(const str& text);
