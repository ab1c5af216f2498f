// Configuration export and default configuration (see export.h).
#include "config/export.h"

#include <map>

#include "config/backup.h"
#include "config/config_events.h"
#include "config/settings.h"
#include "config/web_pages.h"
#include "core/file.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/xml.h"

const char* const exported_tables[exported_table_count] = {
    "domains",  "domain_alias", "users",    "user_alias",      "extensions", "attendants", "callingcards",
    "hunts",    "hoots",        "srvflags", "ivrnodes",        "acds",       "conferences", "dial_plan",
    "dial_plan_entry", "adrbook", "trunks", "colines",         "mohs",
};

namespace {
void log_restore(const char* text) {
    if (log_enabled(LOG_GENERAL, 0)) write_log(LOG_GENERAL, 0, str(text), str::null);
}
}  // namespace

str export_table_xml(const table& t) {
    str name = xml_quote_attribute(str(table_name(t)));
    str out = str::format("<DeleteTable table=%s/>", name);
    const std::map<str, int32_t>& columns = t.get_columns();
    std::map<int, str> quoted_columns;   // by column number, printed once
    for (const auto& c : columns) quoted_columns[c.second] = xml_quote_attribute(c.first);
    for (int row = t.first_row_id(); row; row = t.next_row_id(row)) {
        out += str::format("<SetEntry table=%s row=\"%d\">", name, row);
        for (const auto& c : columns) {
            out += str::format("<Column name=%s>", quoted_columns[c.second]);
            out += xml_escape(t.get_at(row, c.second));
            out += "</Column>";
        }
        out += "</SetEntry>";
    }
    return out;
}

str export_settings_xml() {
    str out("<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<Config>");
    {
        mutex_holder hold(settings_mutex);
        std::map<str, str> values;
        export_settings_to_map(values);
        for (int i = 0; i < SETTINGS_COUNT; i++) {
            str name = get_setting_name(i);
            // The reserved slots have no name and no value; written out they
            // would read back as the unnamed slot 23 and overwrite it.
            if (name.empty() && i != 23) continue;
            out += str::format("<SetSetting name=%s>", xml_quote_attribute(name));
            out += xml_escape(values[name]);
            out += "</SetSetting>";
        }
    }
    for (const char* name : exported_tables) out += export_table_xml(table_by_name(str(name)));
    out += "</Config>";
    return out;
}

void restore_default_configuration() {
    if (default_config_name.empty()) {
        log_restore("Cannot restore default configuration because there is no filename for this.");
        return;
    }
    str content = read_file(default_config_name, true);
    if (content.empty()) content = web_pages::get_file_text(default_config_name);
    if (content.empty()) {
        log_restore("Cannot restore default configuration because the default configuration cannot be found.");
        return;
    }
    log_restore("Restoring default configuration");
    if (content.left(5) == "<?xml") apply_xml_configuration(content);
    else load_configuration_tar(content);
    save_settings();
}
