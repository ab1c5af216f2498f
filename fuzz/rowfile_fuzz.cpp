// Row file reader (XML and TLVB forms). Whatever the input, reading never
// crashes, and the cells it yields survive a write and a second read in
// both forms byte for byte; the check for a whole row file never crashes
// and accepts every file the writer makes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <map>

#include "config/table.h"
#include "core/xml.h"

namespace {

void add_columns(table& t) {
    t.add_field("name", true);
    t.add_field("display", false);
    t.add_field("x", true);
    t.add_field("a_b", false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    table t(false);
    add_columns(t);
    str text(data, (int)size);
    bool whole = is_whole_row_text(text);
    if (size == 0 && whole) abort();
    t.load_row_text(1, text);
    if (size == 0) {
        if (t.has_row(1)) abort();
        return 0;
    }
    if (!t.has_row(1)) abort();
    // The XML form reads exactly as the system's XML layer reads it.
    if (!(size >= 4 && std::memcmp(data, "TLVB", 4) == 0)) {
        std::map<str, str> expected;
        for (const str& c : t.column_names()) expected[c] = str();
        xml_node root = xml_node::parse(text, true);
        if (root.name() == "row") {
            str rest = root.raw_content();
            while (!rest.empty()) {
                xml_node child = xml_node::parse(xml_take_element(rest), false);
                if (expected.count(child.name())) expected[child.name()] = child.value();
            }
        }
        for (auto& e : expected)
            if (t.get(1, e.first) != e.second) abort();
    }
    for (int binary = 0; binary < 2; binary++) {
        table w(false);
        add_columns(w);
        if (binary) w.set_binary();
        for (const str& c : t.column_names()) w.set(1, c, t.get(1, c), false, false);
        table r(false);
        add_columns(r);
        if (!is_whole_row_text(w.row_file_text(1))) abort();
        r.load_row_text(1, w.row_file_text(1));
        for (const str& c : t.column_names())
            if (r.get(1, c) != t.get(1, c)) abort();
        if (r.find("name", t.get(1, "name")) != 1) abort();
    }
    return 0;
}
