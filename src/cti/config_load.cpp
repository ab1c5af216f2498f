// Configuration-command loader (see config_load.h).
#include "cti/config_load.h"

#include <climits>
#include <map>

#include "admin/domain_admin.h"
#include "config/backup.h"
#include "config/db_load.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/log.h"
#include "core/xml.h"
#include "core/soap_envelope.h"

namespace {

void log_loader(int level, const str& text) {
    if (log_enabled(LOG_WEB, level)) write_log(LOG_WEB, level, text, str::null);
}

// Text from a remote document made fit for one log line.
str printable(const str& text) {
    str out = text.left(200);
    for (int i = 0; i < out.length(); i++)
        if (out.at(i) < 32 || out.at(i) == 127) out.set_at(i, '?');
    return out;
}

// A row id in decimal: 1 up to INT_MAX - 1 (so the table's next id stays
// representable); 0 for anything else.
int parse_row_id(const str& text) {
    if (text.empty() || text.length() > 10) return 0;
    long long v = 0;
    for (int i = 0; i < text.length(); i++) {
        unsigned c = text.at(i);
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
    }
    return v >= 1 && v < INT_MAX ? (int)v : 0;
}

void set_entry(const xml_node& command) {
    str table_name_text = command.get_attribute(str("table"));
    if (!is_table_name(table_name_text)) return;
    int row = parse_row_id(command.get_attribute(str("row")));
    if (row == 0) return;
    std::map<str, str> columns;
    str rest = command.raw_content();
    while (!rest.empty()) {
        xml_node column = xml_node::parse(xml_take_element(rest), false);
        if (!strip_name_prefix(column.name()).equals_nocase("Column")) continue;
        str name = column.get_attribute(str("name"));
        if (!name.empty()) columns[name] = column.value();
    }
    table& t = table_by_name(table_name_text);
    if (columns.empty()) {
        t.delete_row(row);
        return;
    }
    for (const auto& c : columns) t.set(row, c.first, c.second, false, true);
    t.save_row(row, true);
}

}  // namespace

void delete_directory_files(const str& path) {
    str confined = confine_to_working_directory(path);
    if (confined.empty()) {
        log_loader(2, str::format("Loading Configuration: Refusing to delete files of %s, it is no directory inside "
                                  "the working directory",
                                  printable(path)));
        return;
    }
    empty_directory(confined, false);
}

void apply_config_commands(const str& content) {
    str rest = content;
    while (!rest.empty()) {
        xml_node command = xml_node::parse(xml_take_element(rest), false);
        str name = strip_name_prefix(command.name());
        if (name.equals_nocase("DeleteTable")) {
            str t = command.get_attribute(str("table"));
            if (is_table_name(t)) table_by_name(t).clear();
        } else if (name.equals_nocase("SetSetting")) {
            int index = find_setting(command.get_attribute(str("name")));
            if (index < SETTINGS_COUNT) set_setting(index, command.value(), true);
        } else if (name.equals_nocase("DeleteDirectory")) {
            delete_directory_files(command.value());
        } else if (name.equals_nocase("SetEntry")) {
            set_entry(command);
        }
    }
}

void config_load_web_callback(const str& context, const str& address, const str& path, int status,
                              const str& body, const str& content_type) {
    if (status < 200 || status > 299) {
        log_loader(2, str::format("Loading Configuration: Server returned %d", status));
        return;
    }
    str rest = body;
    bool applied = false;
    while (!rest.empty()) {
        xml_node element = xml_node::parse(xml_take_element(rest), false);
        if (!strip_name_prefix(element.name()).equals_nocase("Config")) continue;
        apply_config_commands(element.raw_content());
        applied = true;
    }
    // The rows came in behind the account index's back: without this the
    // domain's account list and its paging miss the loaded accounts.
    if (applied) refresh_all_domain_account_indexes();
}
