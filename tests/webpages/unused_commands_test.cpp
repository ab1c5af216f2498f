// Every page command, loop, form action and key and AJAX action the server
// knows is used by a stored page or script (or by the rows the server
// writes into a page), unless the short list below says why not; and every
// {ssi ...} command, loop and AJAX action a stored page asks for is known.
// A command added without a page, or a page asking for a command nobody
// wrote, fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "admin/ajax_requests.h"
#include "config/stored_files_table.h"
#include "web/web_server_state.h"
#include "web/request_dispatch.h"
#include "webpages/form_handler.h"
#include "webpages/page_commands.h"
#include "webpages/page_template.h"

namespace {

// What a stored file of these categories holds is expanded by the page
// engine (the e-mail and provisioning templates have engines of their own,
// the dictionary and the images none).
bool is_page_category(int category) { return category == 1 || category == 2 || category == 3 || category == 6; }

struct allowed_name {
    const char* kind;
    const char* name;
    const char* reason;
};

// Names no stored page uses, each with the reason. Keep it short: a name
// whose page is written leaves this list (the test fails on a stale entry).
const allowed_name allowed_unused[] = {
    // Page commands.
    {"command", "edit", "prints a variable unescaped; the pages print through varh and varv only"},
    {"command", "li", "the one-word form of the engine's {lng} tag, which the pages use"},
    {"command", "varx", "XML escaping, for templates of XML (a phone's browser); the pages are HTML"},
    {"command", "xml-link", "link XML-escaped, for a phone's XML browser, not pages"},
    {"command", "link", "an absolute address with ?auth=basic, for a phone's browser; the pages link relatively"},
    {"command", "button", "a submit button with a script call; the pages write plain submit inputs"},
    {"command", "product", "the product name setting; the headers' titles come from dict.txt"},
    {"command", "oem", "a branded edition's footer, login, link and help texts; the pages show the product's own"},
    {"command", "web_width", "the width setting less a margin; the pages size themselves with style.css"},
    {"command", "xml-config", "the configuration export shown inside a page; reg_config.htm offers it as the download pbx.tar"},
    {"command", "copyright", "the bare copyright sign; the footers use copyright2"},
    {"command", "templc", "a stored file as an attribute value; the template editor loads its text by AJAX"},
    {"command", "lang_on", "a block for one language; the pages take every text from dict.txt instead"},
    {"command", "lang_off", "a block for one language; the pages take every text from dict.txt instead"},
    {"command", "lang", "does nothing (kept so an edited page using it gets no \"Unknown\" line)"},
    {"command", "header1_v4", "the first menu row of the old table layout; the headers use header1"},
    {"command", "ssel", "the same as sel, which the pages use"},
    {"command", "dbsel", "selected by a value reference; the forms use rsel on their loaded row"},
    {"command", "delete_user_alias", "deletes an alias on a page view; the account forms delete aliases by posting"},
    {"command", "call_objects", "the call objects' debug table; reg_calls.htm shows the calls through call_list"},
    {"command", "list_avail_prompts", "a choice of the prompts that exist; dom_att2.htm and dom_ivrnode.htm take a typed name"},
    // Page loops.
    {"loop", "missed", "a call list laid out row by row; usr_missed.htm and usr_callog.htm use the missed command"},
    {"loop", "dialed", "a call list laid out row by row; usr_callog.htm uses the allcalls command"},
    {"loop", "received", "a call list laid out row by row; usr_callog.htm uses the allcalls command"},
    // Form actions and keys.
    {"form", "trunkdel", "deleting a trunk by link; the trunk pages delete through deletetrunk and delete_trunks"},
    {"form", "dialplanedit", "choosing the plan by field; dom_dialplan_edit.htm is opened with ?dialplan=id"},
    // AJAX actions.
    {"ajax", "get_user_id", "an account's id by name as plain text; the pages check names with verify_extension"},
    {"ajax", "get_user_type", "an account's kind by name as plain text; the pages check names with verify_extension"},
};

std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream b;
    b << in.rdbuf();
    return b.str();
}

// The captures of group 1 of every match.
std::set<std::string> captures(const std::string& text, const std::regex& re) {
    std::set<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.insert((*it)[1].str());
    return out;
}

// Calls f(byte before, word, byte after, offset) for every run of letters,
// digits and "_" in text (a missing byte is 0).
template <class F>
void scan_words(const std::string& text, F f) {
    auto is_word = [](char c) { return std::isalnum((unsigned char)c) || c == '_'; };
    size_t i = 0, n = text.size();
    while (i < n) {
        if (!is_word(text[i])) {
            i++;
            continue;
        }
        size_t start = i;
        while (i < n && is_word(text[i])) i++;
        f(start ? text[start - 1] : 0, text.substr(start, i - start), i < n ? text[i] : 0, start);
    }
}

class unused_commands : public ::testing::Test {
protected:
    static void SetUpTestSuite() { register_stored_files(); }

    // The stored pages, scripts, fragments and menus, by name.
    static std::map<std::string, std::string> stored_pages() {
        std::map<std::string, std::string> pages;
        for (int i = 0; i < stored_file_count; i++) {
            const stored_file_entry& e = stored_file_table[i];
            if (!is_page_category(e.category) || e.size <= 0) continue;
            pages[e.name] = std::string(reinterpret_cast<const char*>(e.data), e.size);
        }
        return pages;
    }

    // The sources below src/ with the given suffixes, by path.
    static std::map<std::string, std::string> sources(const std::string& under) {
        std::map<std::string, std::string> out;
        std::filesystem::path dir = std::filesystem::path(TOLVARD_SOURCE_DIR) / "src" / under;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
            std::string ext = entry.path().extension().string();
            if (ext == ".cpp" || ext == ".h") out[entry.path().string()] = read_whole(entry.path());
        }
        return out;
    }
};

TEST_F(unused_commands, every_registered_name_is_used_or_allowed) {
    std::map<std::string, std::string> pages = stored_pages();
    ASSERT_GT(pages.size(), 100u);
    std::string all;
    for (const auto& p : pages) all += p.second + "\n";

    // The HTML the server writes into pages (the list commands' rows, the
    // option lists): links "?key=" and fields name="key" in C++ strings.
    std::string written;
    for (const auto& s : sources("")) written += s.second + "\n";

    // The form keys the actions read besides their action keys.
    std::set<std::string> field_keys;
    std::regex read_key(R"re((?:form_value|has_form_field|has_form_action|field_id)\([^,()]*,\s*"([^"]+)")re");
    for (const auto& s : sources("webpages")) {
        std::set<std::string> found = captures(s.second, read_key);
        field_keys.insert(found.begin(), found.end());
    }

    std::map<std::string, std::set<std::string>> registered;
    for (const std::string& n : page_command_names()) registered["command"].insert(n);
    for (const char* n : page_loop_names()) registered["loop"].insert(n);
    for (const char* n : form_action_keys()) registered["form"].insert(n);
    for (const std::string& n : field_keys) registered["form"].insert(n);
    for (const char* n : ajax_action_names()) registered["ajax"].insert(n);
    EXPECT_GT(registered["command"].size(), 100u);
    EXPECT_EQ(registered["loop"].size(), 4u);
    EXPECT_GT(registered["form"].size(), 80u);
    EXPECT_EQ(registered["ajax"].size(), 21u);

    // One pass over each text instead of a search per name.
    std::set<std::string> commands_used = captures(all, std::regex(R"re(\{ssi.\s*([A-Za-z0-9_.-]+))re"));
    std::set<std::string> loops_used = captures(all, std::regex(R"re(\{loop start\s+([A-Za-z0-9_]+))re"));
    // An AJAX action: "action=name" in a query, or the name as a script
    // string. A form key: a field or button of that name, a link or query
    // "key=", or the name as a script string; or a link or field the
    // server writes.
    std::set<std::string> ajax_used, keys_used;
    scan_words(all, [&](char before, const std::string& word, char after, size_t at) {
        bool quoted = (before == '"' || before == '\'') && (after == '"' || after == '\'');
        if (quoted || (at >= 7 && all.compare(at - 7, 7, "action=") == 0))
            ajax_used.insert(word);
        if (quoted || (after == '=' && (before == '?' || before == '&' || before == '"' || before == '\'')) ||
            (after == '.' && (before == '"' || before == '\'') && at >= 6 && all.compare(at - 6, 5, "name=") == 0))
            keys_used.insert(word);
    });
    scan_words(written, [&](char before, const std::string& word, char after, size_t at) {
        if ((after == '=' && (before == '?' || before == '&')) ||
            (before == '"' && after == '\\' && at >= 7 && written.compare(at - 7, 7, "name=\\\"") == 0) ||
            (before == '\'' && after == '\'' && at >= 6 && written.compare(at - 6, 6, "name='") == 0))
            keys_used.insert(word);
    });
    auto used = [&](const std::string& kind, const std::string& n) {
        if (kind == "command") return commands_used.count(n) > 0;
        if (kind == "loop") return loops_used.count(n) > 0;
        if (kind == "ajax") return ajax_used.count(n) > 0;
        return keys_used.count(n) > 0;
    };

    std::map<std::string, std::map<std::string, std::string>> allowed;
    for (const allowed_name& a : allowed_unused) allowed[a.kind][a.name] = a.reason;

    std::cout << "Registered names that no stored page uses, and why:\n";
    for (const allowed_name& a : allowed_unused)
        std::cout << "  " << a.kind << " " << a.name << ": " << a.reason << "\n";

    for (const auto& [kind, names] : registered) {
        for (const std::string& n : names) {
            bool is_used = used(kind, n);
            bool is_allowed = allowed[kind].count(n) > 0;
            EXPECT_TRUE(is_used || is_allowed) << kind << " \"" << n << "\" is used by no stored page";
            EXPECT_FALSE(is_used && is_allowed)
                << kind << " \"" << n << "\" is used now: take it off the allowed list";
        }
    }
    for (const allowed_name& a : allowed_unused)
        EXPECT_TRUE(registered[a.kind].count(a.name)) << a.kind << " \"" << a.name << "\" is allowed but not registered";
}

TEST_F(unused_commands, every_name_a_page_asks_for_is_registered) {
    std::set<std::string> commands;
    for (const std::string& n : page_command_names()) commands.insert(n);
    std::set<std::string> loops;
    for (const char* n : page_loop_names()) loops.insert(n);
    std::set<std::string> ajax;
    for (const char* n : ajax_action_names()) ajax.insert(n);

    std::regex command_tag(R"re(\{ssi.\s*([A-Za-z0-9_.-]+))re");
    std::regex loop_tag(R"re(\{loop start\s+([A-Za-z0-9_]+))re");
    std::regex ajax_query(R"re([?&]action=([A-Za-z0-9_]+))re");
    int tags = 0;
    for (const auto& [name, text] : stored_pages()) {
        for (const std::string& c : captures(text, command_tag)) {
            tags++;
            EXPECT_TRUE(commands.count(c)) << name << " uses the unknown command {ssi " << c << "}";
        }
        for (const std::string& l : captures(text, loop_tag))
            EXPECT_TRUE(loops.count(l)) << name << " uses the unknown loop " << l;
        for (const std::string& a : captures(text, ajax_query))
            EXPECT_TRUE(ajax.count(a)) << name << " asks for the unknown AJAX action " << a;
    }
    EXPECT_GT(tags, 100);
}

// The AJAX names are a list beside the dispatcher's chain of comparisons:
// the two must name the same actions.
TEST_F(unused_commands, ajax_list_matches_the_dispatcher) {
    std::string source = read_whole(std::filesystem::path(TOLVARD_SOURCE_DIR) / "src/admin/ajax_requests.cpp");
    std::set<std::string> dispatched = captures(source, std::regex(R"re(action == "([a-z_]+)")re"));
    std::set<std::string> listed;
    for (const char* n : ajax_action_names()) listed.insert(n);
    EXPECT_EQ(dispatched, listed);
}

}  // namespace
