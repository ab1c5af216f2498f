#include "webpages/account_csv.h"

#include <climits>
#include <string>

#include "config/identity.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/csv_records.h"

namespace {

// Inside the quotes of the export: a double quote in the value is doubled
// so that it cannot end the field early.
str double_quotes(const str& value) {
    if (!value.contains('"')) return value;
    std::string out;
    for (char c : value.view()) {
        if (c == '"') out += '"';
        out += c;
    }
    return str::from(out);
}

}  // namespace

str get_users_csv(int domain, const std::map<str, str>& labels) {
    std::map<str, str> lines;
    for (int32_t account : users.select(str("domain"), str::format("%d", domain), INT_MAX, 0, false)) {
        str name = get_user_name(account);
        str display = get_account_display_name(account);
        str type = users.get(account, str("type"));
        auto label = labels.find(type);
        str mac, epid;
        if (type == "extensions") {
            mac = get_extension_setting(account, str("mac"));
            epid = users.get(account, str("epid"));
        }
        str line = str::format("%s;%s;%s;\"%s\";\"%s\"\r\n", csv_quote(name, ';'), csv_quote(display, ';'),
                               label == labels.end() ? str() : label->second, double_quotes(mac), double_quotes(epid));
        // Blanks sort before digits: names of up to ten digits in number order.
        str key = name.length() < 10 ? str(' ', 10 - name.length()) + name : name;
        lines[key] = line;
    }
    str out;
    for (auto& [key, line] : lines) out += line;
    return out;
}
