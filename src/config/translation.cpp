#include "config/translation.h"

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/web_pages.h"
#include "core/csv_records.h"
#include "core/log.h"

std::map<uint32_t, str> dictionary;

namespace {

// One table of names: lower-cased name to its number. Names are only
// added, never removed, so a number keeps meaning the same name.
struct name_table {
    const char* kind;
    uint32_t bound;
    std::map<std::string, uint32_t, std::less<>> numbers;
    // Names refused for the bound, so that each is logged once.
    std::set<std::string, std::less<>> refused;
};

name_table& pages() {
    static name_table t{"page", dictionary_max_pages, {}, {}};
    return t;
}
name_table& items() {
    static name_table t{"item", dictionary_max_items, {}, {}};
    return t;
}
name_table& languages() {
    static name_table t{"language", dictionary_max_languages, {}, {}};
    return t;
}

void lower_into(std::string& out, std::string_view v) {
    out.assign(v);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}

// The number of the name; 0 when it is unknown and lookup_only is set, or
// when the table is full.
uint32_t name_number(name_table& t, const str& name, bool lookup_only) {
    thread_local std::string lower;
    lower_into(lower, name.view());
    auto it = t.numbers.find(lower);
    if (it != t.numbers.end()) return it->second;
    if (lookup_only) return 0;
    if (t.numbers.size() >= t.bound) {
        // Numbers past the bound would overlap the next field of the key and
        // make other entries' keys coincide: the name is left out.
        if (t.refused.size() < 10000 && t.refused.insert(lower).second && log_enabled(LOG_WEB, 2))
            write_log(LOG_WEB, 2,
                      str::format("Dictionary: more than %d %s names, %s left out", (int)t.bound, t.kind, name),
                      str::null);
        return 0;
    }
    uint32_t n = uint32_t(t.numbers.size() + 1);
    t.numbers.emplace(lower, n);
    return n;
}

uint32_t pack(uint32_t page, uint32_t item, uint32_t language) {
    if (page == 0 || item == 0 || language == 0) return 0;
    return page << 20 | item << 6 | language;
}

const str& english() {
    static const str en("en");
    return en;
}

const str& language_or_english(const str& language) { return language.empty() ? english() : language; }

// The stored entry of the names, or null.
const str* find_entry(const str& page, const str& item, const str& language) {
    uint32_t key = dictionary_key(page, item, language, true);
    if (key == 0) return nullptr;
    auto it = dictionary.find(key);
    return it == dictionary.end() ? nullptr : &it->second;
}

bool is_empty_marker(const str& text) { return text == "{}"; }

// Results of translate by page, item and language. A page repeats its
// labels, and a text that falls back to English or is missing walks up to
// six lookups of three names each; the cache answers a repeated one with a
// single lookup. Any change of the dictionary empties it, and it never holds
// more than translation_cache_bound results (then it starts again).
constexpr size_t translation_cache_bound = 8192;
std::mutex translation_cache_mutex;
struct cached_translation {
    str text;
    bool found;   // a missing text is logged again on every request for it
};
std::unordered_map<std::string, cached_translation> translation_cache;

void forget_cached_translations() {
    std::lock_guard<std::mutex> hold(translation_cache_mutex);
    translation_cache.clear();
}

void fill_translation_cache_key(std::string& key, std::string_view page, std::string_view item,
                                std::string_view language) {
    key.clear();
    key.reserve(page.size() + item.size() + language.size() + 2);
    key.append(page).push_back('\0');
    key.append(item).push_back('\0');
    key.append(language);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}

std::string translation_cache_key(const str& page, const str& item, const str& language) {
    std::string key;
    fill_translation_cache_key(key, page.view(), item.view(), language.view());
    return key;
}

str translate_uncached(const str& page, const str& item, const str& l, bool& found);

void log_missing_translation(const str& page, const str& item, const str& l) {
    if (log_enabled(LOG_WEB, 5))
        write_log(LOG_WEB, 5, str::format("Dictionary: Item %s %s %s not found", page, item, l), str::null);
}

}  // namespace

uint32_t dictionary_key(const str& page, const str& item, const str& language, bool lookup_only) {
    uint32_t p = name_number(pages(), page, lookup_only);
    if (p == 0) return 0;
    uint32_t i = name_number(items(), item, lookup_only);
    if (i == 0) return 0;
    uint32_t l = name_number(languages(), language, lookup_only);
    return pack(p, i, l);
}

void load_dictionary() {
    str text = web_pages::get_file_text(str("dict.txt"));
    // The header: two column labels, then the language codes.
    str header = csv_next_line(text);
    csv_next_field(header, '\t');
    csv_next_field(header, '\t');
    std::vector<str> codes;
    str joined;
    while (!header.empty()) {
        str code = csv_next_field(header, '\t');
        if (code.empty()) continue;
        codes.push_back(code);
        if (!joined.empty()) joined += ' ';
        joined += code;
    }
    set_setting(s_languages_web, joined, true);

    std::vector<uint32_t> language_numbers;
    language_numbers.reserve(codes.size());
    for (const str& code : codes) language_numbers.push_back(name_number(languages(), code, false));

    dictionary.clear();
    forget_cached_translations();
    str page;
    uint32_t page_number = 0;
    bool page_numbered = false;
    while (!text.empty()) {
        str line = csv_next_line(text);
        str page_field = csv_next_field(line, '\t');
        if (!page_field.empty()) {
            page = page_field;
            page_numbered = false;
        }
        str item = csv_next_field(line, '\t');
        if (item.empty()) continue;
        if (!page_numbered) {
            page_number = name_number(pages(), page, false);
            page_numbered = true;
        }
        uint32_t item_number = page_number ? name_number(items(), item, false) : 0;
        for (uint32_t language : language_numbers) {
            str value = csv_next_field(line, '\t');
            uint32_t key = pack(page_number, item_number, language);
            if (key == 0 || value.empty()) continue;
            // Names are numbered in file order, so keys mostly ascend: the
            // end of the map is the place to insert without a search.
            if (dictionary.empty() || key > dictionary.rbegin()->first)
                dictionary.emplace_hint(dictionary.end(), key, value);
            else
                dictionary[key] = value;
        }
    }
    if (log_enabled(LOG_WEB, 6))
        write_log(LOG_WEB, 6,
                  str::format("Dictionary: %d entries in %d languages", (int)dictionary.size(), (int)codes.size()),
                  str::null);
}

str lookup_translation(const str& page, const str& item, const str& language) {
    const str* text = find_entry(page, item, language_or_english(language));
    if (!text || is_empty_marker(*text)) return str();
    return *text;
}

str translate(const str& page, const str& item, const str& language) {
    const str& l = language_or_english(language);
    std::string key = translation_cache_key(page, item, l);
    {
        std::unique_lock<std::mutex> hold(translation_cache_mutex);
        auto it = translation_cache.find(key);
        if (it != translation_cache.end()) {
            cached_translation found = it->second;
            hold.unlock();
            if (!found.found) log_missing_translation(page, item, l);
            return found.text;
        }
    }
    bool found = false;
    str text = translate_uncached(page, item, l, found);
    if (!found) log_missing_translation(page, item, l);
    std::lock_guard<std::mutex> hold(translation_cache_mutex);
    if (translation_cache.size() >= translation_cache_bound) translation_cache.clear();
    translation_cache.emplace(std::move(key), cached_translation{text, found});
    return text;
}

void append_translation(str& out, const str& page, std::string_view item, const str& language) {
    const str& l = language_or_english(language);
    // The key's bytes are this thread's from one lookup to the next: a
    // repeated text costs no allocation.
    thread_local std::string key;
    fill_translation_cache_key(key, page.view(), item, l.view());
    {
        std::unique_lock<std::mutex> hold(translation_cache_mutex);
        auto it = translation_cache.find(key);
        if (it != translation_cache.end()) {
            bool found = it->second.found;
            std::string_view text = it->second.text.view();
            out.append(text.data(), (int)text.size());
            hold.unlock();
            // The item becomes a text only for a log line that is written.
            if (!found && log_enabled(LOG_WEB, 5)) log_missing_translation(page, str::from(item), l);
            return;
        }
    }
    out += translate(page, str::from(item), language);
}

namespace {

str translate_uncached(const str& page, const str& item, const str& l, bool& found) {
    found = true;
    const str* text = find_entry(page, item, l);
    if (text) return is_empty_marker(*text) ? str() : *text;
    // "page#item" names the entry of another page.
    str other_page = item.word(0, '#');
    str other_item = item.word(1, '#');
    bool has_other = !other_item.empty();
    if (has_other && (text = find_entry(other_page, other_item, l))) return *text;
    static const str no_page;
    if ((text = find_entry(no_page, item, l))) return is_empty_marker(*text) ? str() : *text;
    if ((text = find_entry(page, item, english()))) return *text;
    if ((text = find_entry(no_page, item, english()))) return *text;
    if (has_other && (text = find_entry(other_page, other_item, english()))) return *text;
    found = false;
    return str();
}

}  // namespace

void set_translation(const str& page, const str& item, const str& language, const str& text) {
    uint32_t key = dictionary_key(page, item, language, false);
    if (key == 0) return;
    forget_cached_translations();
    if (text.empty())
        dictionary.erase(key);
    else
        dictionary[key] = text;
}
