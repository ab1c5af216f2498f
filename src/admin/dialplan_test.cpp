#include "admin/dialplan_test.h"

#include <algorithm>
#include <climits>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/number_format.h"
#include "config/table.h"
#include "core/log.h"
#include "core/rewrite.h"
#include "core/xml.h"
#include "trunkcalls/dialplan_syntax.h"
#include "config/translation.h"

namespace {

// The name shown for an entry's trunk column; empty when there is none.
str trunk_text(const str& trunk, const str& language) {
    if (trunk.is_integer()) return trunks.get(trunk.to_int(), str("name"));
    const char* item = trunk == "*" ? "loop" : trunk == "+" ? "name_dialext" : trunk == "-" ? "name_notallowed" : nullptr;
    if (!item) return str();
    return lookup_translation(str("dom_dialplan_edit.htm"), str(item), language);
}

// The rules of the entries by pattern and replacement: converting them
// costs more than applying them. Guarded by main_mutex; emptied when full.
std::unordered_map<std::string, str> rule_cache;
const size_t rule_cache_limit = 4096;

const str& entry_rule(const str& pattern, const str& replacement) {
    std::string key;
    key.reserve((size_t)pattern.length() + (size_t)replacement.length() + 1);
    key.append(pattern.view()).push_back('\0');
    key.append(replacement.view());
    auto it = rule_cache.find(key);
    if (it != rule_cache.end()) return it->second;
    if (rule_cache.size() >= rule_cache_limit) rule_cache.clear();
    str rule = dialplan_rule(dialplan_pattern_to_regex(pattern), dialplan_replacement_to_uri(replacement));
    return rule_cache.emplace(std::move(key), rule).first->second;
}

}  // namespace

str dialplan_test_answer(const str& domain, const str& name, const str& input, int rights) {
    str out("<?xml version=\"1.0\"?>\r\n<ResultSet>");
    // Only the session's own plans: another tenant's entries and trunk
    // names are not for it to see.
    int plan = dial_plan.find2(str("name"), name, str("domain"), domain);
    if (plan == 0 && rights == 0) plan = dial_plan.find(str("name"), name);
    if (plan != 0) {
        struct entry {
            int preference, row;
        };
        std::vector<entry> entries;
        int c_preference = dial_plan_entry.column_index(str("preference"));
        int c_pattern = dial_plan_entry.column_index(str("pattern"));
        int c_replacement = dial_plan_entry.column_index(str("replacement"));
        for (int r : dial_plan_entry.select(str("id"), str::format("%d", plan), INT_MAX, 0, false))
            entries.push_back({dial_plan_entry.get_at(r, c_preference).to_int(), r});
        std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) {
            return a.preference != b.preference ? a.preference < b.preference : a.row < b.row;
        });
        str subject = input.find("@") >= 0 ? input : input + "@localhost";
        regex_replacement_table variables;
        variables['r'] = str("localhost");
        bool logging = log_enabled(LOG_APP, 9);
        for (const entry& e : entries) {
            const str& rule =
                entry_rule(dial_plan_entry.get_at(e.row, c_pattern), dial_plan_entry.get_at(e.row, c_replacement));
            if (logging)
                write_log(LOG_APP, 9, str::format("Matching pattern %s against input %s", rule, subject), str::null);
            str result = regex_replace(subject, rule, variables);
            if (result.empty()) continue;
            str trunk = dial_plan_entry.get(e.row, str("trunk"));
            if (trunk.is_integer() && trunks.get(trunk.to_int(), str("dis")) == "true") {
                out += "<output />";
                break;
            }
            out += str("<output>") + xml_escape(result) + "</output>";
            str shown = trunk_text(trunk, get_domain_web_language(domain.to_int()));
            if (!shown.empty()) out += str("<trunk>") + xml_escape(shown) + "</trunk>";
            str preference = dial_plan_entry.get(e.row, str("preference"));
            if (!preference.empty()) out += str("<pref>") + xml_escape(preference) + "</pref>";
            break;
        }
    }
    out += "</ResultSet>\r\n";
    return out;
}
