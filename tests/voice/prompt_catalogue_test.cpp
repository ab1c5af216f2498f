// The prompt catalogues of audio/ against the prompt names the code plays.
// The names come from the code itself: every "$a/", "$t", "$m/" and
// "audio_%s/" reference in a string literal under src/, the optional
// prompts of the settings load's inventory, and the names the spoken-number,
// digit, key, clock and date builders produce when run over their whole
// range. A name the code plays that a catalogue lacks is a silent caller; a
// catalogue name that nothing plays is dead weight or a typo.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "sip/constants.h"
#include "calls/spoken_prompts.h"

namespace {

namespace fs = std::filesystem;
using names = std::set<std::string>;

const std::string source_dir = TOLVARD_SOURCE_DIR;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The string literals of one line of C++, up to a "//" comment outside a
// literal. Escapes are kept as they are (prompt names hold none).
std::vector<std::string> literals_of_line(const std::string& line) {
    std::vector<std::string> out;
    size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && (line.compare(first, 1, "*") == 0 || line.compare(first, 2, "/*") == 0))
        return out;
    bool in_string = false, in_char = false;
    std::string cur;
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (in_string) {
            if (c == '\\' && i + 1 < line.size()) {
                cur += c;
                cur += line[++i];
            } else if (c == '"') {
                out.push_back(cur);
                cur.clear();
                in_string = false;
            } else {
                cur += c;
            }
        } else if (in_char) {
            if (c == '\\') i++;
            else if (c == '\'') in_char = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '\'') {
            in_char = true;
        } else if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
            break;
        }
    }
    return out;
}

// Prompt names start like these; "%s/" and a leading "/" in a literal are
// directory joins that also build recording paths, which are not prompts.
bool prompt_like(const std::string& name) {
    for (const char* p : {"aa_", "bi_", "co_", "code_", "ex_", "mb_", "pb_", "wk_"})
        if (name.rfind(p, 0) == 0) return true;
    return name == "ringback" || name == "busy";
}

struct code_names {
    names language;       // "$a", "$t", "audio_<lang>" folders
    names moh;            // "$m" folder
    names families;       // names with printf conversions ("bi_%d")
};

code_names scan_sources() {
    code_names found;
    static const std::regex ref(R"((\$a|\$t|\$m|audio_%s|%s|^)/([A-Za-z0-9_%]+)\.wav)");
    for (const auto& e : fs::recursive_directory_iterator(source_dir + "/src")) {
        std::string ext = e.path().extension().string();
        if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        std::istringstream in(read_all(e.path()));
        std::string line;
        while (std::getline(in, line)) {
            for (const std::string& lit : literals_of_line(line)) {
                for (auto it = std::sregex_iterator(lit.begin(), lit.end(), ref); it != std::sregex_iterator(); ++it) {
                    std::string dir = (*it)[1], name = (*it)[2];
                    if (name == "%s") continue;   // a name from the configuration (menus, greetings)
                    if ((dir == "%s" || dir.empty()) && !prompt_like(name)) continue;
                    if (name.find('%') != std::string::npos) found.families.insert(name);
                    else if (dir == "$m") found.moh.insert(name);
                    else found.language.insert(name);
                }
            }
        }
    }
    // "moh.wav" is named without a folder: the music source "file:moh.wav".
    std::string moh = c_file_moh.to_string();
    found.moh.insert(moh.substr(0, moh.size() - 4));
    return found;
}

// The bare names of the optional-prompt inventory the settings load scans.
names optional_inventory() {
    std::string text = read_all(source_dir + "/src/config/settings.cpp");
    size_t at = text.find("optional_prompts[] = {");
    size_t end = text.find("};", at);
    names out;
    if (at == std::string::npos || end == std::string::npos) return out;
    std::string block = text.substr(at, end - at);
    std::istringstream in(block);
    std::string line;
    while (std::getline(in, line))
        for (const std::string& lit : literals_of_line(line)) out.insert(lit);
    return out;
}

// The "$a/NAME.wav" and "audio_xx/NAME.wav" names of a prompt list.
void add_list_names(const str& list, names& out) {
    static const std::regex ref(R"((?:\$a|\$t|audio_[a-z]+)/([A-Za-z0-9_]+)\.wav)");
    std::string s = list.to_string();
    for (auto it = std::sregex_iterator(s.begin(), s.end(), ref); it != std::sregex_iterator(); ++it)
        out.insert((*it)[1]);
}

// What the builders say over their whole range, in English and German.
names builder_names() {
    names out;
    const str saved = get_setting(s_language_audio);
    for (const char* lang : {"en", "de"}) {
        set_setting_raw(s_language_audio, str(lang));
        for (int n = -2100; n <= 2100; n++) add_list_names(speak_number(n), out);
        for (int n : {9999, 21000, 999999, 1000000, 123456}) add_list_names(speak_number(n), out);
        for (int h = 0; h < 24; h++)
            for (int m = 0; m < 60; m++) add_list_names(speak_clock_time(str::format("%d:%d", h, m), str(lang)), out);
        // Every day of a leap year, seen from the next day, the same day and
        // another year.
        uint32_t jan1 = 1704067200;   // 2024-01-01 00:00:00 UTC
        for (uint32_t d = 0; d < 366; d++) {
            uint32_t t = jan1 + d * 86400 + 12 * 3600;
            for (uint32_t now : {t, t + 86400, t + 2 * 86400, t + 400 * 86400})
                add_list_names(speak_date_time(t, now, str(lang), str()), out);
        }
        add_list_names(speak_digits(str("0123456789*#+-.")), out);
        add_list_names(speak_decimal(str("12.5")), out);
        for (const char* k : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "#"})
            add_list_names(press_key_prompt(str(k)), out);
        for (int d = 0; d <= 9; d++) add_list_names(press_digit_prompt(d), out);
    }
    set_setting_raw(s_language_audio, saved);
    return out;
}

struct catalogue {
    std::map<std::string, std::string> words;   // name -> words
    std::vector<std::string> errors;
};

catalogue read_catalogue(const fs::path& p) {
    catalogue c;
    std::istringstream in(read_all(p));
    std::string line;
    int n = 0;
    static const std::regex entry(R"(([a-z0-9_]+)[ \t]+(\S.*))");
    while (std::getline(in, line)) {
        n++;
        if (line.empty() || line[0] == '#') continue;
        std::smatch m;
        if (!std::regex_match(line, m, entry)) {
            c.errors.push_back(p.filename().string() + ":" + std::to_string(n) + ": not \"name words\"");
            continue;
        }
        if (!c.words.emplace(m[1], m[2]).second)
            c.errors.push_back(p.filename().string() + ":" + std::to_string(n) + ": " + m[1].str() + " twice");
    }
    return c;
}

std::map<std::string, catalogue> language_catalogues() {
    std::map<std::string, catalogue> out;
    for (const auto& e : fs::directory_iterator(source_dir + "/audio")) {
        std::string f = e.path().filename().string();
        if (f.rfind("prompts-", 0) == 0 && e.path().extension() == ".txt")
            out[f.substr(8, f.size() - 12)] = read_catalogue(e.path());
    }
    return out;
}

bool matches_family(const std::string& name, const std::string& family) {
    std::string re;
    for (size_t i = 0; i < family.size(); i++) {
        if (family[i] == '%' && i + 1 < family.size()) {
            char k = family[++i];
            re += k == 'd' ? "-?[0-9]+" : k == 'c' ? "." : "[a-z0-9]+";
        } else {
            re += family[i];
        }
    }
    return std::regex_match(name, std::regex(re));
}

TEST(prompt_catalogue, every_played_name_is_in_every_language_and_every_entry_is_played) {
    code_names code = scan_sources();
    names optional = optional_inventory();
    names built = builder_names();
    ASSERT_GT(code.language.size(), 150u) << "the source scan found too few prompt names";
    ASSERT_EQ(optional.size(), 96u) << "the optional inventory (97 names, one twice) was not found";
    ASSERT_GT(built.size(), 60u);

    // Each printf-built name of the code is one the builders make, so the
    // builders' output stands for the family.
    for (const std::string& family : code.families) {
        bool seen = false;
        for (const std::string& b : built) seen = seen || matches_family(b, family);
        EXPECT_TRUE(seen) << "no builder run of this test makes a name of the family " << family;
    }

    names wanted = code.language;
    wanted.insert(optional.begin(), optional.end());
    wanted.insert(built.begin(), built.end());

    auto cats = language_catalogues();
    ASSERT_TRUE(cats.count("en")) << "audio/prompts-en.txt is missing";
    ASSERT_TRUE(cats.count("de")) << "audio/prompts-de.txt is missing";
    for (auto& [lang, cat] : cats) {
        for (const std::string& e : cat.errors) ADD_FAILURE() << e;
        for (const std::string& name : wanted)
            EXPECT_TRUE(cat.words.count(name)) << "prompts-" << lang << ".txt lacks " << name;
        for (auto& [name, words] : cat.words)
            EXPECT_TRUE(wanted.count(name)) << "prompts-" << lang << ".txt: nothing plays " << name;
        EXPECT_EQ(cat.words.size(), cats["en"].words.size()) << lang << " and en hold different names";
    }
}

TEST(prompt_catalogue, every_music_folder_sound_is_played_and_known) {
    code_names code = scan_sources();
    catalogue moh = read_catalogue(source_dir + "/audio/sounds-moh.txt");
    for (const std::string& e : moh.errors) ADD_FAILURE() << e;
    for (const std::string& name : code.moh) EXPECT_TRUE(moh.words.count(name)) << "sounds-moh.txt lacks " << name;
    for (auto& [name, words] : moh.words) {
        EXPECT_TRUE(code.moh.count(name)) << "sounds-moh.txt: nothing plays " << name;
        EXPECT_EQ(words.rfind("@", 0), 0u) << name << ": the music folder holds sounds, not speech";
    }
}

// The scan itself: literals only, comments and recording paths left out.
TEST(prompt_catalogue, source_scan_reads_literals_not_comments) {
    struct row {
        const char* line;
        std::vector<std::string> literals;
    } rows[] = {
        {R"(    p.add("$a/mb_new.wav"); // "$a/jazz.wav")", {"$a/mb_new.wav"}},
        {R"(// "$a/jazz.wav" in a comment)", {}},
        {R"( * "$a/jazz.wav" in a block comment)", {}},
        {R"(f('"', "$m/noise.wav", "a\"b"))", {"$m/noise.wav", "a\\\"b"}},
    };
    for (const row& r : rows) EXPECT_EQ(literals_of_line(r.line), r.literals) << r.line;
    EXPECT_TRUE(matches_family("bi_21th", "bi_%dth"));
    EXPECT_FALSE(matches_family("bi_press_star", "bi_%d"));
    EXPECT_FALSE(prompt_like("msg%d"));
}

}  // namespace
