#include "admin/editor_answers.h"

#include <ctime>
#include <map>

#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "config/web_pages.h"
#include "core/csv_records.h"
#include "core/file.h"
#include "core/log.h"
#include "core/xml.h"
#include "provisioning/date_formats.h"
#include "core/csv_records.h"
#include "config/translation.h"

namespace {

const char dictionary_file[] = "dict.txt";

str dictionary_text(bool shipped) {
    return shipped ? web_pages::read_file(str(dictionary_file)) : web_pages::get_file_text(str(dictionary_file));
}

void language_not_found(const str& language) {
    if (log_enabled(LOG_WEB, 5))
        write_log(LOG_WEB, 5, str::format("Language %s not found in dictionary", language), str::null);
}

}  // namespace

str editor_answer_document(const str& text) {
    str out("<?xml version=\"1.0\"?>\r\n<resultSet>");
    if (!text.empty()) {
        out += "<content>";
        append_xml_escaped(out, text);
        out += "</content>";
    }
    out += "</resultSet>\r\n";
    return out;
}

str translation_text_answer(const str& page, bool use_default, const str& language, int rights) {
    if (rights != 0) return str();
    str text = dictionary_text(use_default);
    str header = csv_next_line(text);
    csv_next_field(header, '\t');
    csv_next_field(header, '\t');
    int position = -1;
    for (int i = 0; !header.empty(); i++) {
        if (csv_next_field(header, '\t') == language) {
            position = i;
            break;
        }
    }
    if (position < 0) {
        language_not_found(language);
        return str();
    }
    str collected, current_page;
    while (!text.empty()) {
        str line = csv_next_line(text);
        str first = csv_next_field(line, '\t');
        if (!first.empty()) current_page = first;
        if (current_page != page) continue;
        str item = csv_next_field(line, '\t');
        if (item.empty()) continue;
        str value;
        for (int i = 0; i <= position; i++) value = csv_next_field(line, '\t');
        collected += item;
        collected += ": ";
        collected += value;
        collected += "\r\n";
    }
    return editor_answer_document(collected);
}

str template_text_answer(int domain, int, const str& page, bool use_default, int rights) {
    str text;
    if (domain == 0) {
        if (rights != 0) return str();
        text = use_default ? web_pages::read_file(page) : web_pages::get_file_text(page);
    }
    return editor_answer_document(text);
}

bool save_translations(const str& content, const str& page, const str& language) {
    std::map<str, str> texts;
    str lines = content;
    while (!lines.empty()) {
        str line = lines.get_line();
        int i = 0, n = line.length();
        while (i < n && line.at(i) == ':') i++;
        int colon = i;
        while (colon < n && line.at(colon) != ':') colon++;
        str item = line.substr(i, colon - i);
        if (item.empty()) continue;
        int t = colon;
        while (t < n && line.at(t) == ':') t++;
        str text = line.substr(t).trim(' ');
        texts[item] = text;
        // Removing what is not there would only add names to the tables.
        if (text.empty() && dictionary_key(page, item, language, true) == 0) continue;
        set_translation(page, item, language, text);
    }

    str old_text = dictionary_text(false);
    str header = csv_next_line(old_text);
    str fields = header;
    csv_next_field(fields, '\t');
    csv_next_field(fields, '\t');
    int count = 0, position = -1;
    while (!fields.empty()) {
        str code = csv_next_field(fields, '\t');
        if (code.empty()) break;
        if (position < 0 && code == language) position = count;
        count++;
    }
    if (position < 0) {
        language_not_found(language);
        return false;
    }

    str out = header;
    out += "\r\n";
    str current_page;
    while (!old_text.empty()) {
        str line = csv_next_line(old_text);
        str rest = line;
        str first = csv_next_field(rest, '\t');
        if (!first.empty()) current_page = first;
        if (current_page != page) {
            out += line;
            out += "\r\n";
            continue;
        }
        str item = csv_next_field(rest, '\t');
        out += csv_quote(first, '\t');
        out += "\t";
        out += csv_quote(item, '\t');
        if (!item.empty()) {
            for (int i = 0; i < count; i++) {
                str value = csv_next_field(rest, '\t');
                if (i == position) {
                    auto it = texts.find(item);
                    value = it == texts.end() ? str() : it->second;
                }
                out += "\t";
                out += csv_quote(value, '\t');
            }
        }
        out += "\r\n";
    }

    str date = format_gmt_date((int64_t)time(nullptr));
    int row = webpages.find3(str("name"), str(dictionary_file), str("domain"), str(), str("user"), str());
    if (row == 0) {
        row = webpages.create_row(false);
        webpages.set(row, str("name"), str(dictionary_file), false, false);
    }
    webpages.set(row, str("timestamp"), date, false, false);
    webpages.set(row, str("editor"), str(), false, false);
    webpages.set(row, str("content"), out, true, true);
    if (get_setting(s_write_dict) == "true") write_file(out, str(dictionary_file));
    return true;
}
