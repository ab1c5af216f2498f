// SOAP database access (see soap_database.h).
#include "cti/soap_database.h"

#include <map>
#include <set>
#include <vector>

#include "config/registration_query.h"
#include "config/table.h"
#include "core/xml.h"
#include "core/soap_envelope.h"

namespace {

// The children of a DB request, as far as any of the four reads them.
struct db_request {
    str table_name;
    str index, skip, max, back;
    bool has_index = false;
    std::vector<std::pair<str, str>> columns;   // Name, Value ("Value" seen or not)
    std::vector<std::vector<str>> column_names; // every Name child of each Column
};

db_request read_db_request(const str& content) {
    db_request r;
    for_each_soap_child(content, [&](const str& name, const xml_node& node) {
        if (name == "table") {
            r.table_name = node.value();
        } else if (name == "index") {
            r.index = node.value();
            r.has_index = true;
        } else if (name == "skip") {
            r.skip = node.value();
        } else if (name == "max") {
            r.max = node.value();
        } else if (name == "back") {
            r.back = node.value();
        } else if (name == "column") {
            str column, value;
            std::vector<str> names;
            for_each_soap_child(node.raw_content(), [&](const str& inner, const xml_node& child) {
                if (inner == "name") {
                    column = child.value();
                    names.push_back(column);
                } else if (inner == "value") {
                    value = child.value();
                }
            });
            r.columns.emplace_back(column, value);
            r.column_names.push_back(std::move(names));
        }
    });
    return r;
}

// The row an Index names: 0 for none or no digits, -1 when outside the
// range of rows (such an Index names no row at all).
int row_of(const str& index) {
    int64_t v = 0;
    if (!read_soap_number(index, 0, max_soap_row_id, v)) return -1;
    return (int)v;
}

void add_index(str& out, int row) { out += str::format("<Index>%d</Index>", row); }

void add_column(str& out, const str& name, const str& value) {
    out += "<Column><Name>";
    append_xml_escaped(out, name);
    out += "</Name><Value>";
    append_xml_escaped(out, value);
    out += "</Value></Column>";
}

// Name to value, later Columns replacing earlier ones, in byte order of the
// names; Columns without a name are left out.
std::map<str, str> named_columns(const db_request& r) {
    std::map<str, str> out;
    for (const auto& c : r.columns)
        if (!c.first.empty()) out[c.first] = c.second;
    return out;
}

}  // namespace

bool read_soap_number(const str& text, int64_t low, int64_t high, int64_t& value) {
    int n = text.length();
    int i = 0;
    while (i < n && (text.at(i) == ' ' || text.at(i) == '\t')) i++;
    bool negative = false;
    if (i < n && (text.at(i) == '-' || text.at(i) == '+')) negative = text.at(i++) == '-';
    int64_t v = 0;
    for (; i < n && text.at(i) >= '0' && text.at(i) <= '9'; i++) {
        v = v * 10 + (text.at(i) - '0');
        // Past any range the requests use: stop before the product overflows.
        if (v > (int64_t)1 << 40) return false;
    }
    if (negative) v = -v;
    if (v < low || v > high) return false;
    value = v;
    return true;
}

str soap_api_db_index(const str& content) {
    db_request r = read_db_request(content);
    str out("<sns:DBIndexResponse>");
    if (is_table_name(r.table_name)) add_index(out, table_by_name(r.table_name).get_next_id());
    out += "</sns:DBIndexResponse>";
    return soap_envelope(out);
}

str soap_api_db_get(const str& content) {
    db_request r = read_db_request(content);
    std::set<str> names;
    for (const auto& list : r.column_names)
        for (const str& n : list) names.insert(n);
    int row = row_of(r.index);
    str out("<sns:DBGetResponse>");
    if (is_table_name(r.table_name) && row > 0) {
        table& t = table_by_name(r.table_name);
        for (const str& n : names) add_column(out, n, t.get(row, n));
        // Only a row that is there: save_row of a missing row removes its
        // file, which for a table still loading is a row not yet read.
        if (t.has_row(row)) t.save_row(row, true);
    }
    out += "</sns:DBGetResponse>";
    return soap_envelope(out);
}

str soap_api_db_search(const str& content) {
    db_request r = read_db_request(content);
    std::map<str, str> conditions = named_columns(r);
    int64_t skip = 0, max = 2147483647;
    if (!r.skip.empty() && !read_soap_number(r.skip, 0, 2147483647, skip)) skip = 0;
    if (!r.max.empty() && !read_soap_number(r.max, 0, 2147483647, max)) max = 2147483647;
    bool back = r.back == "true";
    str out("<sns:DBSearchResponse>");
    if (is_table_name(r.table_name)) {
        table& t = table_by_name(r.table_name);
        std::vector<std::pair<str, str>> c(conditions.begin(), conditions.end());
        std::vector<int32_t> rows;
        int limit = (int)max, offset = (int)skip;
        switch (c.size()) {
        case 0: rows = t.select_all(limit, offset, back); break;
        case 1: rows = t.select(c[0].first, c[0].second, limit, offset, back); break;
        case 2: rows = t.select2(c[0].first, c[0].second, c[1].first, c[1].second, limit, offset, back); break;
        case 3:
            rows = t.select3(c[0].first, c[0].second, c[1].first, c[1].second, c[2].first, c[2].second, limit,
                             offset, back);
            break;
        default: break;   // more than three conditions find nothing
        }
        for (int32_t id : rows) add_index(out, id);
    }
    out += "</sns:DBSearchResponse>";
    return soap_envelope(out);
}

str soap_api_db_set(const str& content) {
    db_request r = read_db_request(content);
    std::map<str, str> columns = named_columns(r);
    int row = row_of(r.index);
    str out("<sns:DBSetResponse>");
    if (row < 0) {
        // An Index beyond the rows: nothing is written.
        add_index(out, 0);
    } else if (!is_table_name(r.table_name)) {
        add_index(out, row);
    } else {
        table& t = table_by_name(r.table_name);
        if (columns.empty()) {
            if (row != 0) t.delete_row(row);
        } else {
            if (row == 0) row = t.create_row(false);
            bool password = false;
            for (const auto& c : columns) {
                t.set(row, c.first, c.second, false, true);
                if (c.first == "password") password = true;
            }
            int account = 0;
            if (password && &t == &extensions)
                account = users.find2(str("id"), str::format("%d", row), str("type"), str("extensions"));
            // A write the table refused (no such row where rows are not
            // made by writing) leaves nothing to save; saving a missing row
            // would remove its file, which for a table still loading is a
            // row not yet read.
            if (t.has_row(row)) t.save_row(row, true);
            if (account) send_password_to_registrations(account);
        }
        add_index(out, row);
    }
    out += "</sns:DBSetResponse>";
    return soap_envelope(out);
}
