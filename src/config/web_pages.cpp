// Stored-file registry (see web_pages.h).
#include "config/web_pages.h"

#include <map>
#include <memory>
#include <string>

#include "config/branding.h"
#include "config/process_options.h"
#include "config/stored_files_table.h"
#include "config/stored_form.h"
#include "config/table.h"
#include "core/file.h"
#include "core/file_names.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/main_mutex.h"
#include "sip/constants.h"

namespace {

struct stored_record {
    const unsigned char* data;
    int32_t size;
};

// Name -> the stored bytes. Filled at start-up, read-only afterwards.
// Ordered by byte value; found by any text form of the name.
using stored_map = std::map<std::string, stored_record, std::less<>>;

stored_map& registry() {
    static stored_map files;
    return files;
}

void enter_record(std::string_view name, const stored_record& record) {
    stored_map& m = registry();
    auto it = m.find(name);
    if (it != m.end()) it->second = record;
    else m.emplace(std::string(name), record);
}

// Buffers of the vendor-section filter; they live as long as the process.
std::vector<std::unique_ptr<unsigned char[]>>& owned_buffers() {
    static std::vector<std::unique_ptr<unsigned char[]>> buffers;
    return buffers;
}

const stored_record* find_record(const str& name) {
    auto it = registry().find(name.view());
    return it == registry().end() ? nullptr : &it->second;
}

str record_text(const stored_record& r) { return r.size > 0 ? str(r.data, r.size) : str(); }

bool starts_with_byte_order_mark(const str& text) {
    return text.length() >= 3 && text.at(0) == 0xEF && text.at(1) == 0xBB && text.at(2) == 0xBF;
}

str without_byte_order_mark(const str& text) { return starts_with_byte_order_mark(text) ? text.substr(3) : text; }


// The override file of a name; empty when the name is unsafe or the file is
// missing, unreadable or empty.
str read_override_file(const str& name) {
    if (!is_safe_file_name(name)) return str();
    return ::read_file(http_override_directory + name, true);
}

// The override file of a name, else its stored copy; false when neither
// exists. Reads no table: needs no lock.
bool override_or_stored_copy(const str& name, str& text) {
    text = read_override_file(name);
    if (!text.empty()) return true;
    const stored_record* r = find_record(name);
    if (!r) return false;
    text = record_text(*r);
    return true;
}

// The first webpages row of that name whose column holds the value.
int find_edited_copy(const str& name, const char* column, const str& value) {
    return webpages.find2(str("name"), name, str(column), value);
}

// The words of a trimmed, lower-cased line split at runs of blanks (a tab
// is part of a word).
std::vector<str> blank_separated_words(const str& line) {
    std::vector<str> words;
    int i = 0, n = line.length();
    while (i < n) {
        while (i < n && line.at(i) == ' ') i++;
        int j = i;
        while (j < n && line.at(j) != ' ') j++;
        if (j > i) words.push_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

// Cuts a text into lines ending at CR, LF or CR LF (removed); a last line
// without an end counts as a line, an empty text has none.
template <typename F>
void for_each_line(const str& text, F f) {
    std::string_view v = text.view();
    size_t i = 0;
    while (i < v.size()) {
        size_t end = v.find_first_of("\r\n", i);
        if (end == std::string_view::npos) {
            f(str::from(v.substr(i)));
            return;
        }
        f(str::from(v.substr(i, end - i)));
        i = end + 1;
        if (v[end] == '\r' && i < v.size() && v[i] == '\n') i++;
    }
}

const str line_blanks(" \t\r\n");

// Help links (main_mutex).
std::map<str, str> help_links;
str help_base;

}  // namespace

str build_time_text_of(const char* date, const char* time) {
    // __DATE__ is "Mmm dd yyyy" with a blank before a one-digit day.
    std::string d(date);
    if (d.size() != 11) return str();
    if (d[4] == ' ') d[4] = '0';
    return str::format("%s, %s %s %s GMT", str::from(std::string_view(d).substr(0, 3)),
                       str::from(std::string_view(d).substr(4, 2)), str::from(std::string_view(d).substr(7, 4)),
                       str(time));
}

str build_time_text() {
    static const str text = build_time_text_of(__DATE__, __TIME__);
    return text;
}

void web_pages::register_file(const char* name, unsigned char* data, int32_t size) {
    enter_record(name, stored_record{data, size});
    if (size > 0) stored_form::restore(data, (size_t)size);
}

void web_pages::replace_file(const str& name, const unsigned char* data, int32_t size) {
    enter_record(name.view(), stored_record{data, size});
}

void web_pages::clear_for_test() { registry().clear(); }

bool web_pages::is_registered(const str& name) { return find_record(name) != nullptr; }

std::vector<str> web_pages::registered_names() {
    std::vector<str> names;
    for (auto& [name, record] : registry()) names.push_back(str::from(name));
    return names;
}

str web_pages::stored_copy(const str& name) {
    const stored_record* r = find_record(name);
    return r ? record_text(*r) : str();
}

str web_pages::get_file(const str& name, str* last_modified, int domain, int user) {
    assert_locked(main_mutex, "web_pages::get_file");
    // An empty name names no file, not even a row left without a name.
    if (name.empty()) {
        web_pages::log_not_found(name);
        if (last_modified) *last_modified = str();
        return str();
    }
    int row = 0;
    if (domain != 0 && user != 0) row = find_edited_copy(name, "user", str::format("%d", user));
    if (row == 0 && domain != 0) row = find_edited_copy(name, "domain", str::format("%d", domain));
    if (row == 0) row = find_edited_copy(name, "domain", str());
    if (row != 0) {
        if (last_modified) *last_modified = webpages.get(row, str("timestamp"));
        return webpages.get(row, str("content"));
    }
    str text;
    if (!override_or_stored_copy(name, text)) {
        web_pages::log_not_found(name);
        if (last_modified) *last_modified = str();
        return str();
    }
    if (last_modified) *last_modified = build_time_text();
    return text;
}

void web_pages::log_not_found(const str& name) {
    if (log_enabled(LOG_WEB, 5)) write_log(LOG_WEB, 5, str::format("Web Server: File %s not found", name), str::null);
}

bool web_pages::find_shared_file_text(const str& name, str& text, str& last_modified) {
    text = str();
    last_modified = str();
    if (name.empty()) return false;
    {
        // The table is main_mutex's; the override file and the stored copy
        // are read without it.
        mutex_holder h(main_mutex);
        int row = find_edited_copy(name, "domain", str());
        if (row != 0) {
            last_modified = webpages.get(row, str("timestamp"));
            text = without_byte_order_mark(webpages.get(row, str("content")));
            return true;
        }
    }
    if (!override_or_stored_copy(name, text)) return false;
    text = without_byte_order_mark(text);
    last_modified = build_time_text();
    return true;
}

str web_pages::get_file_text(const str& name, str* last_modified, int domain, int user) {
    return without_byte_order_mark(get_file(name, last_modified, domain, user));
}

str web_pages::read_file(const str& name) {
    str text = read_override_file(name);
    if (!text.empty()) return text;
    const stored_record* r = find_record(name);
    if (!r) {
        web_pages::log_not_found(name);
        return str();
    }
    return without_byte_order_mark(record_text(*r));
}

void filter_vendor_sections(const str& name) {
    str text = web_pages::get_file_text(name);
    const str own_vendor(c_vako);
    bool keeping = true;
    std::string out;
    out.reserve((size_t)text.length() + (size_t)text.length() / 16);
    for_each_line(text, [&](const str& line) {
        std::vector<str> w = blank_separated_words(line.trim(line_blanks).to_lower());
        if (w.size() >= 5 && w[0] == "<!--" && w[1] == "vendor" && w[2] == own_vendor && w[4] == "-->") {
            keeping = w[3] == "on";
            return;
        }
        if (!keeping) return;
        out.append(line.view());
        out += "\r\n";
    });
    if (out.size() > 0x7fffffffu) return;
    auto buffer = std::make_unique<unsigned char[]>(out.size() + 1);
    memcpy(buffer.get(), out.data(), out.size());
    web_pages::replace_file(name, buffer.get(), (int32_t)out.size());
    owned_buffers().push_back(std::move(buffer));
}

void load_help_links() {
    help_links.clear();
    str text = web_pages::get_file_text(str("helplinks.txt"));
    for_each_line(text, [&](const str& raw) {
        str line = raw.trim(line_blanks);
        if (line.empty() || line.at(0) == '#') return;
        int colon = line.find(":");
        if (colon < 0) colon = line.length();
        int after = colon;
        while (after < line.length() && line.at(after) == ':') after++;
        str key = line.left(colon).trim(line_blanks);
        str value = line.substr(after).trim(line_blanks);
        if (key.empty()) return;
        if (key == "path") help_base = value;
        else help_links[key] = value;
    });
    if (help_base.empty()) help_base = get_brand_string(186);
}

str get_help_link(const str& key) {
    auto it = help_links.find(key);
    if (it == help_links.end()) {
        load_help_links();
        it = help_links.find(key);
        if (it == help_links.end()) return str();
    }
    return help_base + it->second;
}

void register_stored_files() {
    // The stored bytes are restored in place, so only once per process; a
    // second call (a restart of the configuration) enters the records again.
    static bool restored = false;
    for (int i = 0; i < stored_file_count; i++) {
        stored_file_entry& e = stored_file_table[i];
        if (restored) web_pages::replace_file(str(e.name), e.data, e.size);
        else web_pages::register_file(e.name, e.data, e.size);
    }
    restored = true;
    filter_vendor_sections(str("pnp.xml"));
    filter_vendor_sections(str("ringtones.xml"));
}
