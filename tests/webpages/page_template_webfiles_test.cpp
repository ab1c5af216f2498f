// The shipped templates print the variables that forms and the address bar
// feed only escaped: no raw var, edit or arg of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

TEST(page_template_webfiles, form_fed_variables_only_escaped) {
    const char* names[] = {"search", "name", "primary_name", "alias_name", "dom_primary", "user_primary"};
    std::filesystem::path dir = std::filesystem::path(TOLVARD_SOURCE_DIR) / "webfiles";
    int templates = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        std::string ext = entry.path().extension().string();
        if (ext != ".htm" && ext != ".html" && ext != ".xml" && ext != ".txt" && ext != ".js" && ext != ".csv") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string body = text.str();
        templates++;
        for (const char* name : names) {
            // The byte after "{ssi" is skipped, then blanks, then the command.
            std::regex raw(std::string("\\{ssi.\\s*(var|edit|arg)\\s+") + name + "\\s*\\}");
            EXPECT_FALSE(std::regex_search(body, raw)) << entry.path() << " prints " << name << " raw";
        }
    }
    EXPECT_GT(templates, 10);
}

}  // namespace
