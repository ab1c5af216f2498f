// The system settings store, the settings file and the start-up load.
#include "config/settings.h"

#include <sys/stat.h>

#include <deque>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_events.h"
#include "config/table.h"
#include "core/file.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/xml.h"
#include "config/branding.h"
#include "config/network_settings.h"
#include "core/server_lock.h"

mutex settings_mutex;
str settings_file_name("pbx.xml");
str default_config_name("default.tar");
str old_record_start;
str old_record_end;
str old_mailbox_call;
bool old_record_keys_seen = false;
bool settings_file_damaged = false;

// ---------------------------------------------------------------------------
// The settings file: XML, root "pbx-config", one leaf element per setting.
namespace {
namespace settings_io {

bool only_blanks(const str& s) {
    for (int i = 0; i < s.length(); i++) {
        unsigned c = s.at(i);
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return true;
}

// Calls fn (name, decoded text) for each child of the document's root when
// the root is named root_name exactly. A child that is not complete (a
// truncated or garbled file) ends the reading: what came before it stays.
// False when the text was not read to its end that way (another root, or a
// break); true for a whole file and for no file at all.
bool for_each_child(const str& text, const str& root_name, const std::function<void(const str&, const str&)>& fn) {
    if (only_blanks(text)) return true;
    xml_node root = xml_node::parse(text, true);
    if (root.name() != root_name) return false;
    str children = root.raw_content();
    while (!children.empty()) {
        str item = xml_take_complete_element(children);
        if (item.empty()) return only_blanks(children);
        xml_node child = xml_node::parse(item, false);
        fn(child.name(), child.value());
    }
    return true;
}

// True when the text, trailing blanks aside, ends with the end tag of the
// root (or the root is an empty-element tag): a file cut anywhere fails.
bool ends_with_end_tag(const str& text, const str& root_name) {
    std::string_view v = text.view();
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
        v.remove_suffix(1);
    for (const std::string& end : {"</" + root_name.to_string() + ">", "<" + root_name.to_string() + "/>"})
        if (v.size() >= end.size() && v.substr(v.size() - end.size()) == end) return true;
    return false;
}

str build_settings_document(const str& root_name, const std::vector<std::pair<str, str>>& elements) {
    xml_node root(false);
    root.set_name(root_name);
    for (const auto& e : elements) root.add_child(xml_node(e.first, e.second));
    return root.to_string(true);
}

}  // namespace settings_io

str system_settings[SETTINGS_COUNT];
// Values given on the command line for this run only: get_setting answers
// them, the settings file keeps what it had (or what the administrator sets
// later).
bool run_override[SETTINGS_COUNT];
str run_saved_value[SETTINGS_COUNT];

bool settings_initialised = false;
// The last write of the settings file failed; guarded by settings_mutex.
bool settings_unsaved = false;

// Settings that stand in for built-in secrets, in registration order.
struct secret_setting {
    str name;
    str default_value;
    str value;
};
std::vector<secret_setting>& secret_settings() {
    static std::vector<secret_setting> list;
    return list;
}
// Values read from the file for names not registered (yet).
std::map<str, str>& unclaimed_file_values() {
    static std::map<str, str> values;
    return values;
}

std::set<str>& audio_prompt_files() {
    static std::set<str> files;
    return files;
}

str setting_default(int index) {
    const char* d = setting_catalogue[index].default_value;
    return d ? str(d) : get_brand_string(index);
}

// Caller holds settings_mutex.
void reset_to_defaults_nolock() {
    settings_initialised = true;
    for (int i = 0; i < SETTINGS_COUNT; i++) {
        system_settings[i] = setting_default(i);
        run_override[i] = false;
    }
    for (secret_setting& s : secret_settings()) s.value = s.default_value;
}

void init_defaults_nolock() {
    if (!settings_initialised) reset_to_defaults_nolock();
}

secret_setting* find_secret_nolock(const str& name) {
    for (secret_setting& s : secret_settings())
        if (s.name == name) return &s;
    return nullptr;
}

bool is_blank(unsigned c) { return c == ' '; }

// A decimal integer with an optional "-"; values beyond the range of the
// payload numbers are clamped so that they are simply refused later.
bool parse_small_integer(const str& word, int& out) {
    int n = word.length();
    if (n == 0) return false;
    int i = 0;
    bool negative = false;
    if (word.at(0) == '-') {
        negative = true;
        i = 1;
        if (n == 1) return false;
    }
    long value = 0;
    for (; i < n; i++) {
        unsigned c = word.at(i);
        if (c < '0' || c > '9') return false;
        if (value < 1000000) value = value * 10 + (c - '0');
    }
    out = (int)(negative ? -value : value);
    return true;
}

int codec_word_payload(const str& word) {
    int n;
    if (parse_small_integer(word, n)) return n;
    static const struct {
        const char* name;
        int payload;
    } names[] = {{"ulaw", 0}, {"alaw", 8}, {"gsm", 3}, {"g729", 18}, {"g726", 2}, {"g722", 9}};
    for (const auto& e : names)
        if (word.equals_nocase(e.name)) return e.payload;
    return -1;
}

bool is_kept_payload(int n) { return n == 0 || n == 2 || n == 3 || n == 8 || n == 9 || n == 18; }

// Log facility switched by a log_event_ slot (the second one for slot 16).
int facility_of_slot(int index) {
    static const int facilities[] = {0, 1, 2, 3, 4, 5, 6, 7, 14, 8, 9, 10, 11, 12, 13};
    return facilities[index - s_log_event_general];
}

void run_side_effect(int index) {
    switch (index) {
    case s_log_level: set_log_level(get_setting(index).to_int()); return;
    case s_log_filename: set_log_file_name(get_setting(index)); return;
    case s_log_length: set_log_length(get_setting(index).to_int()); return;
    case s_codec_preference: {
        mutex_holder h(srv_run_mutex);
        codec_preference_changed.notify();
        return;
    }
    case s_syslog_server_ip: set_syslog_server(get_setting(index)); return;
    default: break;
    }
    if (index >= s_log_event_general && index <= s_log_event_tls) {
        // Only the exact text "false" switches a facility off.
        bool on = get_setting(index) != "false";
        set_log_facility(facility_of_slot(index), on);
        if (index == s_log_event_web) set_log_facility(LOG_HTTP_CLIENT, on);
    }
}

// The language code of an "audio_" folder, or empty when the name is no
// usable code (the music-on-hold folder, or bytes that would break the
// blank-separated language lists).
str audio_folder_language(const str& name) {
    if (name.length() <= 6 || name.left(6) != "audio_") return str();
    str code = name.substr(6);
    if (code == "moh") return str();
    for (int i = 0; i < code.length(); i++) {
        unsigned c = code.at(i);
        if (c <= ' ' || c == 127 || c == '/' || c == '\\') return str();
    }
    return code;
}

void scan_audio_folders() {
    str listing = list_directory(str("."), true);
    str tones, audio;
    int pos = 0, n = listing.length();
    while (pos < n) {
        int end = pos;
        while (end < n && listing.at(end) != '\r' && listing.at(end) != '\n') end++;
        str line = listing.substr(pos, end - pos);
        pos = end;
        while (pos < n && (listing.at(pos) == '\r' || listing.at(pos) == '\n')) pos++;
        str name = line.word(0, ' ');
        if (line.word(1, ' ') != "dir") continue;
        str code = audio_folder_language(name);
        if (code.empty()) continue;
        if (file_not_empty(name + str("/ringback.wav"))) {
            if (!tones.empty()) tones += ' ';
            tones += code;
        }
        if (file_not_empty(name + str("/bi_1.wav"))) {
            if (!audio.empty()) audio += ' ';
            audio += code;
            scan_audio_prompts(code);
        }
    }
    mutex_holder h(settings_mutex);
    if (!tones.empty()) system_settings[s_languages_tones] = tones;
    if (!audio.empty()) system_settings[s_languages_audio] = audio;
}

// Applies one element of the settings file. Caller holds settings_mutex.
void apply_file_element_nolock(const str& name, const str& value) {
    if (name.empty()) return;   // comments and stray text
    int index = find_setting(name);
    if (index < SETTINGS_COUNT) {
        system_settings[index] = value;
        return;
    }
    if (name == "record_start") {
        old_record_start = value;
        old_record_keys_seen = true;
    } else if (name == "record_end") {
        old_record_end = value;
        old_record_keys_seen = true;
    } else if (name == "mailbox_call") {
        old_mailbox_call = value;
    } else if (secret_setting* s = find_secret_nolock(name)) {
        s->value = value;
    } else {
        unclaimed_file_values()[name] = value;
    }
}

}  // namespace

// ---------------------------------------------------------------------------

str get_setting(int index) {
    if (index < 0 || index >= SETTINGS_COUNT) return str();
    if (index == s_codec_preference) return expand_codec_preference(str(), str());
    mutex_holder h(settings_mutex);
    init_defaults_nolock();
    return system_settings[index];
}

void set_setting_raw(int index, const str& value) {
    if (index < 0 || index >= SETTINGS_COUNT) return;
    mutex_holder h(settings_mutex);
    init_defaults_nolock();
    system_settings[index] = value;
    run_override[index] = false;
}

void set_setting_for_run(int index, const str& value) {
    if (index < 0 || index >= SETTINGS_COUNT) return;
    mutex_holder h(settings_mutex);
    init_defaults_nolock();
    if (!run_override[index]) run_saved_value[index] = system_settings[index];
    run_override[index] = true;
    system_settings[index] = value;
}

void set_setting(int index, const str& value, bool save) {
    if (index < 0 || index >= SETTINGS_COUNT) return;
    bool changed;
    {
        mutex_holder h(settings_mutex);
        init_defaults_nolock();
        changed = system_settings[index] != value;
        if (changed) system_settings[index] = value;
        if (changed) run_override[index] = false;
    }
    if (changed) run_side_effect(index);
    if (save) save_settings();
}

int find_setting(const str& name) {
    for (int i = 0; i < SETTINGS_COUNT; i++)
        if (name.equals_nocase(setting_catalogue[i].name)) return i;
    return SETTINGS_COUNT;
}

str get_setting_name(int index) {
    if (index < 0 || index >= SETTINGS_COUNT) return str();
    return str(setting_catalogue[index].name);
}

void save_settings() {
    mutex_holder h(settings_mutex);
    init_defaults_nolock();
    std::vector<std::pair<str, str>> elements;
    elements.reserve(SETTINGS_COUNT + secret_settings().size());
    for (int i = 0; i < SETTINGS_COUNT; i++)
        if (setting_catalogue[i].name[0])
            elements.emplace_back(str(setting_catalogue[i].name),
                                  run_override[i] ? run_saved_value[i] : system_settings[i]);
    for (const secret_setting& s : secret_settings()) elements.emplace_back(s.name, s.value);
    str text = settings_io::build_settings_document(str("pbx-config"), elements);
    // The file holds passwords: it is replaced as a whole and readable by
    // its owner only. A failed write is tried again by
    // save_settings_if_unsaved (a full disk).
    settings_unsaved = !write_file(text, settings_file_name, file_private);
}

bool save_settings_if_unsaved() {
    {
        mutex_holder h(settings_mutex);
        if (!settings_unsaved) return true;
    }
    save_settings();
    mutex_holder h(settings_mutex);
    return !settings_unsaved;
}

void load_settings() {
    {
        mutex_holder h(settings_mutex);
        reset_to_defaults_nolock();
        old_record_start = str();
        old_record_end = str();
        old_mailbox_call = str();
        old_record_keys_seen = false;
        unclaimed_file_values().clear();

        str text = read_file(settings_file_name);
        // A file that exists but gives nothing (empty after a power cut, or
        // unreadable) is damaged, not absent: the defaults it falls back to
        // must not pass for the settings of a new or an old installation.
        struct stat st;
        bool exists = stat(settings_file_name.c_str(), &st) == 0;
        bool whole = settings_io::for_each_child(
            text, str("pbx-config"), [](const str& name, const str& value) { apply_file_element_nolock(name, value); });
        if (exists && settings_io::only_blanks(text)) whole = false;
        if (whole && !settings_io::only_blanks(text) && !settings_io::ends_with_end_tag(text, str("pbx-config")))
            whole = false;   // cut after a complete element: the rest is lost
        settings_file_damaged = !whole;
        // The next save replaces the file with what could be read; keep the
        // unreadable original beside it for the administrator.
        if (!whole) {
            str aside = settings_file_name + str(".bad");
            write_file(text, aside, file_private);
            if (log_enabled(LOG_GENERAL, 0))
                write_log(LOG_GENERAL, 0,
                          str::format("Settings: %s is damaged (%s), kept a copy as %s; settings it could not give "
                                      "have their defaults",
                                      settings_file_name, text.empty() ? str("empty") : str("cannot be read whole"),
                                      aside),
                          str::null);
        }
    }
    scan_audio_folders();
    read_os_network_settings();
}

str expand_codec_preference(const str& preferred, const str& list) {
    str text = list;
    if (text.empty()) {
        mutex_holder h(settings_mutex);
        init_defaults_nolock();
        text = system_settings[s_codec_preference];
    }
    int pref = -1;
    if (!preferred.empty() && !parse_small_integer(preferred, pref)) pref = -1;

    std::deque<int> kept;
    int pos = 0, n = text.length();
    while (pos < n) {
        while (pos < n && is_blank(text.at(pos))) pos++;
        int start = pos;
        while (pos < n && !is_blank(text.at(pos))) pos++;
        if (pos == start) break;
        int payload = codec_word_payload(text.substr(start, pos - start));
        if (!is_kept_payload(payload)) continue;
        if (payload == pref) kept.push_front(payload);
        else kept.push_back(payload);
    }
    str result;
    for (size_t i = 0; i < kept.size(); i++) {
        if (i) result += ' ';
        result += str(kept[i], 0);
    }
    return result;
}

void export_settings_to_map(std::map<str, str>& out) {
    mutex_holder h(settings_mutex);
    init_defaults_nolock();
    for (int i = 0; i < SETTINGS_COUNT; i++) {
        // The reserved slots have no name either; only slot 23 owns the
        // empty key.
        if (!setting_catalogue[i].name[0] && i != 23) continue;
        out[str(setting_catalogue[i].name)] = system_settings[i];
    }
}

void copy_settings_to_page_variables(str_hash_map& variables) {
    for (int i = 0; i < SETTINGS_COUNT; i++)
        if (setting_catalogue[i].name[0]) variables[str(setting_catalogue[i].name)] = get_setting(i);
}

// --- prompt inventory ------------------------------------------------------

static const char* const optional_prompts[] = {
    "aa_sales", "aa_support", "aa_accounting", "aa_investor", "aa_public", "aa_complain",
    "aa_marketing", "aa_procurement", "aa_repair", "aa_legal", "aa_reservations", "aa_laundry",
    "aa_housekeep", "aa_reception", "aa_roomservice", "aa_frontdesk", "aa_operator", "aa_customer",
    "aa_valet", "aa_fitness", "aa_healthclub", "aa_bar", "aa_medical", "aa_restaurant",
    "aa_airline", "aa_bus", "aa_shuttle", "aa_golf", "aa_tour", "aa_businesscenter", "aa_store",
    "aa_massage", "aa_luggage", "aa_concierge", "aa_bell_captain", "aa_voicemail", "aa_checkout",
    "aa_intcall", "aa_emergency", "aa_wakeup", "aa_toroom", "aa_other_inquiries",
    "aa_accounts_payable", "aa_accounts_receivables", "aa_bistro_division", "aa_branch_manager",
    "aa_equipment", "aa_food_service_manager", "aa_not_existing_customer", "aa_office_closed",
    "aa_place_order", "aa_please_note_options", "aa_receiving", "aa_receptionist",
    "aa_service_call", "aa_shipping", "aa_shipping", "aa_tech_support", "aa_warehouse",
    "aa_shipping_receiving", "aa_business_operation", "aa_business_dev", "aa_procurement2",
    "aa_std_practices", "aa_hr", "aa_president_office", "aa_national_account",
    "aa_ap_national_account", "aa_for_english", "aa_continue_english", "aa_for_french",
    "aa_setup_new_account", "aa_sales_division", "aa_retail_division", "aa_holiday",
    "aa_office_hours", "aa_welcome_1", "aa_welcome_2", "aa_welcome_3", "aa_welcome_4",
    "aa_welcome_5", "aa_coffee_operation", "aa_business_dev_national_account", "aa_talent_dev",
    "aa_hr_inquiries", "aa_national_account_billing", "aa_for_previous_menu",
    "aa_welcome_voicemail", "aa_national_procurement", "aa_more_info", "aa_other_sales_inquiries",
    "aa_payroll_benefit", "mb_to_move2", "mb_enter_choice2", "mb_saved2", "mb_to_mark_urgent",
    "mb_to_mark_private",
};
static_assert(sizeof(optional_prompts) / sizeof(optional_prompts[0]) == 97, "97 optional prompts");

void note_audio_prompt(const str& language, const str& name) {
    str path = str::format("audio_%s/%s.wav", language, name);
    if (!file_not_empty(path)) return;
    mutex_holder h(settings_mutex);
    audio_prompt_files().insert(path);
}

void scan_audio_prompts(const str& language) {
    for (const char* name : optional_prompts) note_audio_prompt(language, str(name));
}

bool audio_prompt_exists(const str& reference, const str& language) {
    str name = reference;
    for (int i = 0; i < name.length(); i++)
        if (name.at(i) == '/') {
            name = name.substr(i + 1);
            break;
        }
    for (int i = 0; i < name.length(); i++)
        if (name.at(i) == '.') {
            name = name.left(i);
            break;
        }
    str path = str::format("audio_%s/%s.wav", language, name);
    mutex_holder h(settings_mutex);
    return audio_prompt_files().count(path) != 0;
}

// --- music on hold ----------------------------------------------------------

str make_moh_source(const str& type, const str& value) {
    if (type == "wavein" || value.empty()) return type;
    return type + str(":") + value.trim(str(" \t\r\n"));
}

str get_domain_moh(int domain) {
    int id = domains.get(domain, str("moh")).to_int();
    if (id > 0 && mohs.has_row(id)) {
        str owner = mohs.get(id, str("domain"));
        if (owner.empty() || owner.to_int() == domain) return mohs.get(id, str("string"));
    }
    int row = mohs.find(str("domain"), str());
    if (row) return mohs.get(row, str("string"));
    return str("moh.wav");
}

// --- switches ----------------------------------------------------------------

bool setting_is_true(int index) { return get_setting(index) == "true"; }
bool setting_not_false(int index) { return get_setting(index) != "false"; }

// --- secret settings -----------------------------------------------------------

// A name that can stand as an element of the settings file.
static bool is_element_name(const str& name) {
    if (name.empty()) return false;
    for (int i = 0; i < name.length(); i++) {
        unsigned c = name.at(i);
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        bool digit = (c >= '0' && c <= '9') || c == '-';
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

void register_secret_setting(const str& name, const str& default_value) {
    if (!is_element_name(name) || find_setting(name) < SETTINGS_COUNT) return;
    mutex_holder h(settings_mutex);
    if (find_secret_nolock(name)) return;
    secret_setting s{name, default_value, default_value};
    auto it = unclaimed_file_values().find(name);
    if (it != unclaimed_file_values().end()) {
        s.value = it->second;
        unclaimed_file_values().erase(it);
    }
    secret_settings().push_back(s);
}

bool is_secret_setting(const str& name) {
    mutex_holder h(settings_mutex);
    return find_secret_nolock(name) != nullptr;
}

str get_secret_setting(const str& name) {
    mutex_holder h(settings_mutex);
    init_defaults_nolock();
    secret_setting* s = find_secret_nolock(name);
    return s ? s->value : str();
}

bool set_secret_setting(const str& name, const str& value, bool save) {
    {
        mutex_holder h(settings_mutex);
        init_defaults_nolock();
        secret_setting* s = find_secret_nolock(name);
        if (!s) return false;
        s->value = value;
    }
    if (save) save_settings();
    return true;
}
