#include "core/xml.h"

#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const char xml_declaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

namespace {

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':';
}

// The first offset from i on that holds "<" or ">"; n when there is none.
inline int next_angle_bracket(const char* p, int i, int n) {
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>');
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, lt), _mm_cmpeq_epi8(x, gt)));
        if (m) return i + __builtin_ctz(unsigned(m));
    }
#endif
    while (i < n && p[i] != '<' && p[i] != '>') i++;
    return i;
}

// Length of the first item of the text: up to and including the ">" that
// brings the depth back to 0; -1 when the text holds no complete item.
// Quotes are not looked at, and a "<!" that does not end in "-->" raises the
// depth for good, so an element around a document type declaration or a
// CDATA section never counts as complete.
// Only a "<", the byte after it and a ">" change the depth; the bytes
// between are skipped in blocks (every link envelope is measured this way
// once per level, its envelope, Body and message, before its values are
// read: a byte at a time that was a tenth of the call-control worker).
int first_item_length(std::string_view v) {
    int depth = 0;
    int prev = -1;
    int n = (int)v.size();
    const char* p = v.data();
    for (int i = 0; i < n;) {
        char c = p[i];
        if (prev == '<') {
            if (c == '/')
                depth--;
            else
                depth++;
        }
        if (c == '>') {
            if (prev == '/' || prev == '?' || prev == '-') {
                depth--;
                if (depth == 0) return i + 1;
            } else if (depth == 0) {
                return i + 1;
            }
        }
        prev = (unsigned char)c;
        i++;
        if (c == '<') continue;
        // The bytes up to the next "<" or ">" change nothing but prev.
        int j = next_angle_bracket(p, i, n);
        if (j > i) {
            prev = (unsigned char)p[j - 1];
            i = j;
        }
    }
    return -1;
}

struct entity {
    const char* name;
    int length;
    char value;
};

const entity entities[] = {
    {"amp", 3, '&'}, {"lt", 2, '<'}, {"gt", 2, '>'}, {"quot", 4, '"'}, {"apos", 4, '\''}, {"aquot", 5, '"'},
};

const str c_crlf_indent("\r\n  ");

}  // namespace

// ---------------------------------------------------------------------------
// Free functions

str xml_take_element(str& text) {
    int n = first_item_length(text.view());
    if (n < 0) {
        str all = text;
        text = str();
        return all;
    }
    str item = text.left(n);
    text = text.substr(n);
    return item;
}

str xml_take_complete_element(str& text) {
    int n = first_item_length(text.view());
    if (n < 0) return str();
    str item = text.left(n);
    text = text.substr(n);
    return item;
}

int xml_next_span(std::string_view text, int pos, xml_span& out) {
    out = xml_span();
    int size = (int)text.size();
    if (pos < 0 || pos >= size) return size;
    int item = first_item_length(text.substr(pos));
    int next = item < 0 ? size : pos + item;
    // parse_element's reading of the item, trimmed of blanks at both ends.
    int b = pos, e = next;
    while (b < e && is_blank(text[b])) b++;
    while (e > b && is_blank(text[e - 1])) e--;
    int i = b;
    if (i >= e || text[i] != '<') return next;
    i++;
    while (i < e && is_blank(text[i])) i++;
    if (i < e && (text[i] == '?' || text[i] == '!')) return next;
    int name_start = i;
    while (i < e && is_name_char(text[i])) i++;
    out.name_start = name_start;
    out.name_length = i - name_start;
    bool quoted = false;
    for (; i < e; i++) {
        char c = text[i];
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == '/' || c == '>'))
            break;
    }
    if (i >= e) return next;
    int content_start = text[i] == '/' ? i + 2 : i + 1;
    size_t last_lt = text.substr(b, e - b).rfind('<');
    if (last_lt != std::string_view::npos && b + (int)last_lt >= content_start) {
        out.content_start = content_start;
        out.content_length = b + (int)last_lt - content_start;
    }
    return next;
}

namespace {

// The replacement of a byte that XML text and attributes cannot hold as it
// is; null for every other byte.
const char* xml_replacement(unsigned char c) {
    switch (c) {
    case '\'': return "&apos;";
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return nullptr;
    }
}

bool needs_xml_escape(std::string_view v) {
    for (unsigned char c : v)
        if (c <= '>' && xml_replacement(c)) return true;
    return false;
}

}  // namespace

void append_xml_escaped(str& out, const str& text) {
    std::string_view v = text.view();
    size_t last = 0;
    for (size_t i = 0; i < v.size(); i++) {
        unsigned char c = (unsigned char)v[i];
        if (c > '>') continue;
        const char* rep = xml_replacement(c);
        if (!rep) continue;
        out.append(v.data() + last, (int)(i - last));
        out += rep;
        last = i + 1;
    }
    if (last == 0) {
        out += text;
        return;
    }
    out.append(v.data() + last, (int)(v.size() - last));
}

void append_xml_element(str& out, const char* name, const str& text) {
    out += "<";
    out += name;
    out += ">";
    append_xml_escaped(out, text);
    out += "</";
    out += name;
    out += ">";
}

str xml_escape(const str& text) {
    if (!needs_xml_escape(text.view())) return text;
    str out;
    append_xml_escaped(out, text);
    return out;
}

str xml_unescape(const str& text) {
    std::string_view v = text.view();
    size_t amp = v.find('&');
    if (amp == std::string_view::npos) return text;
    str out;
    size_t last = 0, i = amp, n = v.size();
    while (i < n) {
        if (v[i] != '&') {
            i++;
            continue;
        }
        // The name runs to ";", a line end or the end of the text.
        size_t j = i + 1;
        while (j < n && v[j] != ';' && v[j] != '\r' && v[j] != '\n') j++;
        std::string_view name = v.substr(i + 1, j - i - 1);
        char replacement = 0;
        for (const entity& e : entities) {
            if (name.size() == (size_t)e.length && name == e.name) {
                replacement = e.value;
                break;
            }
        }
        if (!replacement) {
            i++;
            continue;
        }
        out.append(v.data() + last, (int)(i - last));
        out += replacement;
        i = j < n ? j + 1 : n;   // the name and the one byte after it
        last = i;
    }
    out.append(v.data() + last, (int)(n - last));
    return out;
}

str xml_quote_attribute(const str& value) {
    // Always escaped: a value holding "<" or "&" would otherwise be written
    // as markup, and one holding a quote could add attributes.
    str out("\"");
    out += xml_escape(value);
    out += '"';
    return out;
}

str xml_unquote_attribute(const str& text) {
    int n = text.length();
    if (n < 2) return text;
    unsigned a = text.at(0), b = text.at(n - 1);
    if ((a == '"' && b == '"') || (a == '\'' && b == '\'')) return xml_unescape(text.substr(1, n - 2));
    return text;
}

// ---------------------------------------------------------------------------
// xml_node

xml_node::xml_node(bool indent_flag) : indent(indent_flag), has_children(false) {}

xml_node::xml_node(const str& name, const str& value)
    : element_name(name), content(xml_escape(value)), indent(false), has_children(false) {}

xml_node xml_node::parse_element(const str& input) {
    xml_node node;
    str text = input.trim(str::lws);
    std::string_view v = text.view();
    int n = (int)v.size();
    int i = 0;
    while (i < n && is_blank(v[i])) i++;
    if (i >= n || v[i] != '<') return node;
    i++;
    while (i < n && is_blank(v[i])) i++;
    if (i < n && (v[i] == '?' || v[i] == '!')) return node;
    int name_start = i;
    while (i < n && is_name_char(v[i])) i++;
    node.element_name = text.substr(name_start, i - name_start);
    while (i < n && is_blank(v[i])) i++;

    std::vector<str>& attributes = node.attribute_list;
    bool quoted = false;
    int piece = i;
    auto add_piece = [&](int from, int to) {
        while (from < to && is_blank(v[from])) from++;
        while (to > from && is_blank(v[to - 1])) to--;
        if (to > from) attributes.push_back(text.substr(from, to - from));
    };
    for (; i < n; i++) {
        char c = v[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted) {
            if (c == '/' || c == '>') break;
            if (is_blank(c)) {
                add_piece(piece, i);
                piece = i + 1;
            }
        }
    }
    add_piece(piece, i);
    if (i >= n) return node;   // unterminated start tag: no content
    int content_start = v[i] == '/' ? i + 2 : i + 1;
    size_t last_lt = v.rfind('<');
    if (last_lt != std::string_view::npos && (int)last_lt >= content_start)
        node.content = text.substr(content_start, (int)last_lt - content_start);
    return node;
}

xml_node xml_node::parse(const str& text, bool document) {
    if (!document) return parse_element(text);
    str rest = text;
    while (!rest.empty()) {
        str item = xml_take_element(rest);
        xml_node node = parse_element(item);
        if (!node.element_name.empty()) return node;
        rest = rest.trim(str::lws);
    }
    return xml_node();
}

str xml_node::value() const { return xml_unescape(content); }

str xml_node::get_attribute(const str& attribute_name) const {
    for (const str& a : attribute_list) {
        if (a.word(0, '=') == attribute_name) return xml_unquote_attribute(a.rest_from_word(1, '='));
    }
    return str();
}

void xml_node::children_of(const str* names, str** outputs, int n, bool raw) const {
    str rest = content;
    while (!rest.empty()) {
        str item = xml_take_element(rest);
        xml_node child = parse_element(item);
        if (child.element_name.empty()) continue;
        for (int k = 0; k < n; k++) {
            if (child.element_name == names[k]) {
                *outputs[k] = raw ? child.content : child.value();
                break;
            }
        }
    }
}

void xml_node::get_children(const str& n1, str& v1) const {
    const str names[] = {n1};
    str* out[] = {&v1};
    children_of(names, out, 1, false);
}
void xml_node::get_children(const str& n1, str& v1, const str& n2, str& v2) const {
    const str names[] = {n1, n2};
    str* out[] = {&v1, &v2};
    children_of(names, out, 2, false);
}
void xml_node::get_children(const str& n1, str& v1, const str& n2, str& v2, const str& n3, str& v3) const {
    const str names[] = {n1, n2, n3};
    str* out[] = {&v1, &v2, &v3};
    children_of(names, out, 3, false);
}
void xml_node::get_children(const str& n1, str& v1, const str& n2, str& v2, const str& n3, str& v3, const str& n4,
                            str& v4) const {
    const str names[] = {n1, n2, n3, n4};
    str* out[] = {&v1, &v2, &v3, &v4};
    children_of(names, out, 4, false);
}
void xml_node::get_children(const str& n1, str& v1, const str& n2, str& v2, const str& n3, str& v3, const str& n4,
                            str& v4, const str& n5, str& v5) const {
    const str names[] = {n1, n2, n3, n4, n5};
    str* out[] = {&v1, &v2, &v3, &v4, &v5};
    children_of(names, out, 5, false);
}
void xml_node::get_raw_children(const str& n1, str& v1) const {
    const str names[] = {n1};
    str* out[] = {&v1};
    children_of(names, out, 1, true);
}
void xml_node::get_raw_children(const str& n1, str& v1, const str& n2, str& v2) const {
    const str names[] = {n1, n2};
    str* out[] = {&v1, &v2};
    children_of(names, out, 2, true);
}
void xml_node::get_raw_children(const str& n1, str& v1, const str& n2, str& v2, const str& n3, str& v3) const {
    const str names[] = {n1, n2, n3};
    str* out[] = {&v1, &v2, &v3};
    children_of(names, out, 3, true);
}
void xml_node::get_raw_children(const str& n1, str& v1, const str& n2, str& v2, const str& n3, str& v3,
                                const str& n4, str& v4) const {
    const str names[] = {n1, n2, n3, n4};
    str* out[] = {&v1, &v2, &v3, &v4};
    children_of(names, out, 4, true);
}
void xml_node::get_raw_children(const str& n1, str& v1, const str& n2, str& v2, const str& n3, str& v3,
                                const str& n4, str& v4, const str& n5, str& v5) const {
    const str names[] = {n1, n2, n3, n4, n5};
    str* out[] = {&v1, &v2, &v3, &v4, &v5};
    children_of(names, out, 5, true);
}

void xml_node::add_attribute(const str& attribute_name, const str& value) {
    str a = attribute_name;
    a += '=';
    a += xml_quote_attribute(value);
    attribute_list.push_back(a);
}

void xml_node::add_child(const xml_node& child) {
    str text = child.to_string(false);
    if (indent) {
        while (!text.empty()) {
            str line = text.get_line();
            content += c_crlf_indent;
            content += line;
        }
    } else {
        content += text;
    }
    has_children = true;
}

void xml_node::add_text(const str& text) {
    content += xml_escape(text);
    has_children = false;
}

str xml_node::to_string(bool declaration) const {
    if (element_name.empty()) return str();
    str out;
    if (declaration) out += xml_declaration;
    out += '<';
    out += element_name;
    for (const str& a : attribute_list) {
        out += ' ';
        out += a;
    }
    if (content.empty()) {
        out += "/>";
        return out;
    }
    out += '>';
    out += content;
    if (indent && has_children) out += str::crlf;
    out += "</";
    out += element_name;
    out += '>';
    return out;
}

std::vector<xml_node> xml_node::child_elements() const {
    std::vector<xml_node> list;
    str rest = content;
    while (!rest.empty()) {
        xml_node child = parse(xml_take_element(rest), false);
        if (!child.name().empty()) list.push_back(child);
    }
    return list;
}
