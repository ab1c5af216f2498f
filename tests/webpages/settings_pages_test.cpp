// Every system setting has a field on one of the shipped administrator pages:
// a form that is saved with the settings action ("save") and posts a field of
// the setting's own name. The few settings that no page offers are listed
// below, each with the reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "config/settings_catalogue.h"

namespace {

struct not_on_a_page {
    const char* name;
    const char* reason;
    const char* set_through;  // the field that sets it instead, or null
};

const not_on_a_page allowed[] = {
    {"version", "written by the start-up upgrade; changing it would misdirect the next upgrade", nullptr},
    {"pw_pass", "stored only as the digest of the password pair, never posted under its own name", "pw_pass1"},
    {"languages_web", "set by the program from the languages of the dictionary", nullptr},
    {"languages_tones", "set by the program at start-up from the tone folders", nullptr},
    {"languages_audio", "set by the program at start-up from the prompt folders", nullptr},
    {"oem_lock", "the edition's lock of the product texts; a field for it would unlock what it locks", nullptr},
    {"log_sip_options", "nothing in the exchange reads it: a field would promise an effect it has not", nullptr},
    {"log_sip_level", "nothing in the exchange reads it", nullptr},
    {"code_fabtest", "nothing in the exchange reads it", nullptr},
    {"ip_manual_ip1", "nothing in the exchange reads it", nullptr},
    {"ip_manual_ip2", "nothing in the exchange reads it", nullptr},
    {"http_tls_web", "nothing in the exchange reads it", nullptr},
    {"tcpcon_web", "nothing in the exchange reads it", nullptr},
    {"tcpcon_sip", "nothing in the exchange reads it", nullptr},
    {"offer_sdes", "nothing in the exchange reads it", nullptr},
    {"cdr_type", "nothing in the exchange reads it", nullptr},
    {"pref_http_address", "nothing in the exchange reads it", nullptr},
    {"code_record", "nothing in the exchange reads it", nullptr},
    {"bandwidth", "nothing in the exchange reads it", nullptr},
    {"crm_server_adr", "nothing in the exchange reads it", nullptr},
    {"override_thread_limit", "nothing in the exchange reads it", nullptr},
};

std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Field name -> the pages whose settings forms post it. A field is a named
// control of the form, or a select that an option-list command writes under
// the name of its first word.
std::map<std::string, std::set<std::string>> settings_form_fields() {
    std::map<std::string, std::set<std::string>> fields;
    std::filesystem::path dir = std::filesystem::path(TOLVARD_SOURCE_DIR) / "webfiles";
    std::regex post_re("method=\"post\"", std::regex::icase);
    std::regex save_re("name=\"save\"");
    std::regex name_re("name=\"([A-Za-z0-9_]+)\"");
    // The byte after "{ssi" is skipped, then blanks, then the command.
    std::regex list_re("\\{ssi.\\s*(list_languages|list_timezones)\\s+([A-Za-z0-9_]+)");
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".htm") continue;
        std::string page = entry.path().filename().string();
        std::string body = read_whole(entry.path());
        // Forms are found by plain search: a regular expression over a whole
        // page recurses once per byte.
        std::sregex_iterator end;
        for (size_t at = body.find("<form"); at != std::string::npos; at = body.find("<form", at + 1)) {
            size_t close = body.find("</form>", at);
            if (close == std::string::npos) break;
            std::string form = body.substr(at, close - at);
            if (!std::regex_search(form, post_re) || !std::regex_search(form, save_re)) continue;
            for (std::sregex_iterator n(form.begin(), form.end(), name_re); n != end; ++n)
                fields[(*n)[1].str()].insert(page);
            for (std::sregex_iterator n(form.begin(), form.end(), list_re); n != end; ++n)
                fields[(*n)[2].str()].insert(page);
        }
    }
    return fields;
}

TEST(settings_pages, every_setting_has_a_field_on_a_page) {
    auto fields = settings_form_fields();
    ASSERT_FALSE(fields.empty()) << "no settings form found in the stored pages";
    std::map<std::string, const not_on_a_page*> allow;
    std::cout << "Settings no page shows:\n";
    for (const auto& a : allowed) {
        allow[a.name] = &a;
        std::cout << "  " << a.name << ": " << a.reason;
        if (a.set_through) std::cout << " (set through \"" << a.set_through << "\")";
        std::cout << "\n";
    }
    int named = 0, shown = 0;
    std::string missing;
    std::set<std::string> catalogue;
    for (int i = 0; i < SETTINGS_COUNT; i++) {
        std::string name = setting_catalogue[i].name;
        // The unnamed slot and the reserved ones cannot be posted.
        if (name.empty()) continue;
        named++;
        catalogue.insert(name);
        bool on_page = fields.count(name) > 0;
        if (allow.count(name)) {
            EXPECT_FALSE(on_page) << name << " is allowed to be missing but " << *fields[name].begin()
                                  << " shows it: take it off the list";
            continue;
        }
        if (on_page) {
            shown++;
        } else {
            missing += " " + name;
        }
    }
    EXPECT_TRUE(missing.empty()) << "settings that no page's settings form shows:" << missing;
    for (const auto& a : allowed) {
        EXPECT_TRUE(catalogue.count(a.name)) << a.name << " is on the list but is no setting";
        if (a.set_through) EXPECT_TRUE(fields.count(a.set_through)) << a.name << ": no page shows " << a.set_through;
    }
    std::cout << named << " named settings, " << shown << " on the pages, " << sizeof(allowed) / sizeof(allowed[0])
              << " on the list above\n";
}

}  // namespace
