// Domain archives. The export writes rows as XML elements with escaped
// values; the import re-creates the rows in the target domain and fixes the
// references by name once every row is there, so the order of the
// archive's elements does not matter.
#include "config/domain_export.h"

#include "config/accounts.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/page_variables.h"
#include "config/recording_paths.h"
#include "config/table.h"
#include "config/tar.h"
#include "core/file.h"
#include "core/log.h"
#include "core/text.h"
#include "core/xml.h"

namespace {


std::vector<int32_t> rows_where(const table& t, const char* column, const str& value) {
    return t.select(str(column), value, all_rows, 0, false);
}

void drop(std::map<str, str>& m, std::initializer_list<const char*> columns) {
    for (const char* c : columns) m.erase(str(c));
}

// The name cell of a referenced row; empty for 0 or a row that is gone.
str name_of(const table& t, const str& id) {
    int row = id.to_int();
    if (row <= 0 || !t.has_row(row)) return str();
    return t.get(row, str("name"));
}

str join_blank(const std::vector<str>& words) {
    str out;
    for (size_t i = 0; i < words.size(); i++) {
        if (i) out += " ";
        out += words[i];
    }
    return out;
}

// Blank-separated words including empty ones ("a  b" gives "a", "", "b").
std::vector<str> blank_fields(const str& text) {
    std::vector<str> out;
    if (text.empty()) return out;
    int n = text.length(), start = 0;
    for (int i = 0; i <= n; i++) {
        if (i == n || text.at(i) == ' ') {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// A file carried out of the working directory must lie inside it: a cell
// naming any other path carries nothing.
str read_cell_file(const str& path) {
    if (path.empty() || !is_safe_relative_path(path)) return str();
    return read_file(path, true);
}

// --- export ------------------------------------------------------------------------

struct export_state {
    std::map<str, str> members;
    int counter = 1;
};

void carry(const str& column, std::map<str, str>& row, export_state& ex) {
    auto it = row.find(column);
    str path = it == row.end() ? str() : it->second;
    export_archive_file(path, column, row, ex.members, ex.counter);
}

str export_extension_body(int account, int record, export_state& ex) {
    std::map<str, str> row;
    extensions.get_row(record, row);
    drop(row, {"dial_plan", "email_status", "vm_indicator", "dnd", "call_return", "call_redial", "avail",
               "active_calls"});
    if (row[str("name_use")] == "true") export_archive_file(name_recording_path(account), str("name_use"), row,
                                                            ex.members, ex.counter);
    else row.erase(str("name_use"));

    str active = row[str("personal")];
    std::vector<str> numbers;
    str active_number;
    for (const str& greeting : split_to_list(row[str("personal_greetings")], ' ')) {
        str path = personal_greeting_path(account, greeting);
        str bytes = read_cell_file(path);
        if (bytes.empty()) continue;
        str number = decimal(ex.counter++);
        ex.members[number] = bytes;
        numbers.push_back(number);
        if (path == active) active_number = number;
    }
    row[str("personal_greetings")] = join_blank(numbers);
    row[str("personal")] = active_number;

    str body = map_to_xml(row, str());
    for (int entry : rows_where(adrbook, "user", decimal(account))) {
        std::map<str, str> a;
        adrbook.get_row(entry, a);
        drop(a, {"user", "domain"});
        body += map_to_xml(a, str("adrbook"));
    }
    for (int message : rows_where(messages, "user", decimal(account))) {
        std::map<str, str> m;
        messages.get_row(message, m);
        drop(m, {"user"});
        // The message keeps its number even when its file is gone.
        str number = decimal(ex.counter++);
        ex.members[number] = read_cell_file(m[str("filename")]);
        m[str("filename")] = number;
        body += map_to_xml(m, str("messages"));
    }
    return body;
}

str export_account(int account, export_state& ex) {
    std::map<str, str> row;
    users.get_row(account, row);
    str type = row[str("type")];
    int record = row[str("id")].to_int();
    int primary_alias = row[str("alias")].to_int();
    drop(row, {"alias", "domain", "id"});
    row[str("dial_plan")] = name_of(dial_plan, row[str("dial_plan")]);

    str text("<users>");
    text += map_to_xml(row, str());
    text += str::format("<primary>%s</primary><pd>%s</pd>", xml_escape(get_user_name(account)),
                        xml_escape(user_alias.get(primary_alias, str("display"))));
    std::vector<str> names, displays;
    for (int a : rows_where(user_alias, "user", decimal(account))) {
        if (a == primary_alias) continue;
        names.push_back(user_alias.get(a, str("name")));
        displays.push_back(user_alias.get(a, str("display")));
    }
    if (!names.empty())
        text += str::format("<alias>%s</alias><ad>%s</ad>", xml_escape(join_blank(names)),
                            xml_escape(join_blank(displays)));

    std::map<str, str> body;
    str body_text;
    bool known = true;
    if (type == "extensions") {
        body_text = export_extension_body(account, record, ex);
    } else if (type == "acds") {
        acds.get_row(record, body);
        drop(body, {"last_state", "usage"});
        for (int i = 0; i <= 9; i++) carry(str::format("wavfile%d", i), body, ex);
        body[str("moh")] = name_of(mohs, body[str("moh")]);
    } else if (type == "attendants") {
        attendants.get_row(record, body);
        for (const char* c : {"wavfile", "wf1", "wf2", "wf3", "wf4", "wf5"}) carry(str(c), body, ex);
    } else if (type == "ivrnodes") {
        ivrnodes.get_row(record, body);
        carry(str("wavfile"), body, ex);
    } else if (type == "colines") {
        colines.get_row(record, body);
        drop(body, {"user", "ts", "leg"});
        body[str("trunk")] = name_of(trunks, body[str("trunk")]);
    } else if (type == "callingcards" || type == "conferences" || type == "orbits" || type == "hoots" ||
               type == "hunts" || type == "srvflags") {
        table_by_name(type).get_row(record, body);
    } else {
        known = false;
        log_general(0, str::format("Cannot serialize type %s", type));
    }
    if (known) {
        if (type != "extensions") body_text = map_to_xml(body, str());
        text += "<body>";
        text += body_text;
        text += "</body>";
    }
    text += "</users>";
    return text;
}

// --- import ------------------------------------------------------------------------

// Columns that hold a file path. A value that no member replaced is kept
// only when it names a file inside the working directory.
const char* const file_columns[] = {"wavfile", "wf1", "wf2", "wf3", "wf4", "wf5", "wavfile0", "wavfile1",
                                    "wavfile2", "wavfile3", "wavfile4", "wavfile5", "wavfile6", "wavfile7",
                                    "wavfile8", "wavfile9", "def_file", "filename", "personal"};

void confine_file_cells(std::map<str, str>& values) {
    for (const char* c : file_columns) {
        auto it = values.find(str(c));
        if (it == values.end() || it->second.empty()) continue;
        if (!is_safe_relative_path(it->second)) {
            log_general(0, str::format("Domain import: file %s of column %S is not inside the working directory; "
                                       "left out",
                                       it->second, c));
            it->second = str();
        }
    }
}

int find_domain_trunk(int domain, const str& name) {
    return trunks.find2(str("name"), name, str("domain"), decimal(domain));
}

int find_dial_plan(int domain, const str& name) {
    int plan = dial_plan.find2(str("name"), name, str("domain"), decimal(domain));
    if (!plan) plan = dial_plan.find2(str("name"), name, str("global"), str("true"));
    return plan;
}

int new_row_with(table& t, std::map<str, str>& values) {
    int row = t.create_row(true);
    t.set_row(row, values);
    return row;
}

void import_extension(int account, int record, std::map<str, str>& body, const std::map<str, str>& members,
                      const std::vector<str>& message_list, const std::vector<str>& adrbook_list, int domain) {
    str name_use = body[str("name_use")];
    if (!name_use.empty()) {
        if (import_archive_file(str("name_use"), body, members, name_recording_path(account)))
            body[str("name_use")] = str("true");
    }

    str archived_personal = body[str("personal")];
    std::vector<str> greetings;
    str personal;
    bool personal_set = false;
    std::vector<str> words = blank_fields(body[str("personal_greetings")]);
    for (size_t i = 0; i < words.size(); i++) {
        const str& word = words[i];
        if (word.empty()) break;
        auto m = members.find(word);
        if (m == members.end() || m->second.empty()) continue;
        str name = decimal((int)i + 1);
        str path = personal_greeting_path(account, name);
        write_file(m->second, path);
        greetings.push_back(name);
        if (word == archived_personal || !personal_set) {
            personal = path;
            personal_set = true;
        }
    }
    body[str("personal_greetings")] = join_blank(greetings);
    body[str("personal")] = personal;

    confine_file_cells(body);
    extensions.set_row(record, body);
    extensions.save_row(record, true);

    for (const str& raw : message_list) {
        std::map<str, str> m;
        xml_children_to_map(raw, m);
        drop(m, {"user"});
        int message = messages.create_row(false);
        import_archive_file(str("filename"), m, members, str::format("recordings/msg%d.wav", message));
        confine_file_cells(m);
        m[str("user")] = decimal(account);
        messages.set_row(message, m);
        messages.save_row(message, true);
    }
    for (const str& raw : adrbook_list) {
        std::map<str, str> a;
        xml_children_to_map(raw, a);
        a[str("user")] = decimal(account);
        a[str("domain")] = decimal(domain);
        int entry = adrbook.create_row(true);
        adrbook.set_row(entry, a);
        adrbook.save_row(entry, true);
    }
}

}  // namespace

// --- shared helpers ----------------------------------------------------------------

str map_to_xml(const std::map<str, str>& values, const str& tag) {
    str text;
    if (!tag.empty()) text += str::format("<%s>", tag);
    for (const auto& v : values) {
        if (v.second.empty()) continue;
        text += str::format("<%s>%s</%s>", v.first, xml_escape(v.second), v.first);
    }
    if (!tag.empty()) text += str::format("</%s>", tag);
    return text;
}

void export_archive_file(const str& path, const str& column, std::map<str, str>& values,
                         std::map<str, str>& members, int& counter) {
    str bytes = read_cell_file(path);
    if (bytes.empty()) {
        values.erase(column);
        return;
    }
    str number = decimal(counter++);
    members[number] = bytes;
    values[column] = number;
}

bool import_archive_file(const str& column, std::map<str, str>& values, const std::map<str, str>& members,
                         const str& new_path) {
    auto v = values.find(column);
    if (v == values.end() || v->second.empty()) return false;
    auto m = members.find(v->second);
    if (m == members.end() || m->second.empty()) return false;
    write_file(m->second, new_path);
    v->second = new_path;
    return true;
}

void xml_children_to_map_and_lists(const str& text, std::map<str, str>& values, const str& name1,
                                   std::vector<str>& list1, const str& name2, std::vector<str>& list2) {
    values.clear();
    str rest = text;
    while (!rest.empty()) {
        str item = xml_take_element(rest);
        xml_node child = xml_node::parse(item, false);
        if (child.name().empty()) continue;
        if (!name1.empty() && child.name() == name1) list1.push_back(child.raw_content());
        else if (!name2.empty() && child.name() == name2) list2.push_back(child.raw_content());
        else values[child.name()] = child.value();
    }
}

void xml_children_to_map_and_list(const str& text, std::map<str, str>& values, const str& name,
                                  std::vector<str>& list) {
    std::vector<str> unused;
    xml_children_to_map_and_lists(text, values, name, list, str(), unused);
}

void xml_children_to_map(const str& text, std::map<str, str>& values) {
    std::vector<str> unused1, unused2;
    xml_children_to_map_and_lists(text, values, str(), unused1, str(), unused2);
}

// --- export ------------------------------------------------------------------------

str export_domain(int domain) {
    if (domain <= 0 || !domains.has_row(domain)) return str();
    str id = decimal(domain);
    export_state ex;
    str text("<?xml version=\"1.0\"?>\r\n<domain>");

    std::map<str, str> row;
    domains.get_row(domain, row);
    row[str("default_dialplan")] = name_of(dial_plan, row[str("default_dialplan")]);
    row[str("moh")] = name_of(mohs, row[str("moh")]);
    text += map_to_xml(row, str("domains"));

    for (int a : rows_where(domain_alias, "domain", id))
        text += str::format("<alias>%s</alias>", xml_escape(domain_alias.get(a, str("name"))));

    for (int entry : adrbook.select2(str("domain"), id, str("user"), str(), all_rows, 0, false)) {
        std::map<str, str> a;
        adrbook.get_row(entry, a);
        drop(a, {"user", "domain"});
        text += map_to_xml(a, str("adrbook"));
    }

    for (int account : rows_where(users, "domain", id)) text += export_account(account, ex);

    for (int trunk : rows_where(trunks, "domain", id)) {
        std::map<str, str> t;
        trunks.get_row(trunk, t);
        drop(t, {"domain", "uuid", "status", "minor"});
        text += map_to_xml(t, str("trunks"));
    }

    for (int plan : rows_where(dial_plan, "domain", id)) {
        std::map<str, str> p;
        dial_plan.get_row(plan, p);
        drop(p, {"domain"});
        text += "<dial_plan>";
        text += map_to_xml(p, str());
        for (int entry : rows_where(dial_plan_entry, "id", decimal(plan))) {
            std::map<str, str> e;
            dial_plan_entry.get_row(entry, e);
            drop(e, {"id"});
            if (e[str("trunk")].to_int() != 0) e[str("trunk")] = name_of(trunks, e[str("trunk")]);
            text += map_to_xml(e, str("dial_plan_entry"));
        }
        text += "</dial_plan>";
    }

    for (int list : rows_where(button_lists, "domain", id)) {
        std::map<str, str> l;
        button_lists.get_row(list, l);
        drop(l, {"domain"});
        text += "<button_list>";
        text += map_to_xml(l, str());
        for (int key : rows_where(buttons, "profile", decimal(list))) {
            std::map<str, str> b;
            buttons.get_row(key, b);
            drop(b, {"profile"});
            int user = b[str("user")].to_int();
            if (user != 0) b[str("user")] = get_user_name(user);
            text += map_to_xml(b, str("buttons"));
        }
        text += "</button_list>";
    }
    text += "</domain>";

    tar_archive archive;
    archive.add_file(str("domain.xml"), text);
    for (const auto& m : ex.members) archive.add_file(m.first, m.second);
    return archive.finish();
}

// --- import ------------------------------------------------------------------------

void import_domain_account(int domain, const str& content, const std::map<str, str>& members,
                           std::vector<int>& colines_created) {
    page_variables session(4);
    session.set_variable(str("domain"), decimal(domain));

    std::vector<str> names, displays;
    str body, epid, type;
    std::map<str, str> account_map;
    str rest = content;
    while (!rest.empty()) {
        str item = xml_take_element(rest);
        xml_node child = xml_node::parse(item, false);
        str name = child.name();
        if (name.empty()) continue;
        if (name == "primary") names.insert(names.begin(), child.value());
        else if (name == "alias") names.push_back(child.value());
        else if (name == "pd") displays.insert(displays.begin(), child.value());
        else if (name == "ad") displays.push_back(child.value());
        else if (name == "body") body = child.raw_content();
        else if (name == "epid") epid = child.value();
        else {
            account_map[name] = child.value();
            if (name == "type") type = child.value();
        }
    }
    // The new row's owner and links are the import's, never the archive's.
    drop(account_map, {"alias", "domain", "id"});

    str joined = join_blank(displays);
    if (split_to_list(joined, ' ').empty()) joined = join_blank(names);
    int account = create_user(session, split_to_list(joined, ' '), type);
    if (account == 0) return;

    users.set_row(account, account_map);
    if (!epid.empty() && users.find(str("epid"), epid) == 0) users.set(account, str("epid"), epid, false, false);

    std::map<str, str> values;
    std::vector<str> message_list, adrbook_list;
    xml_children_to_map_and_lists(body, values, str("messages"), message_list, str("adrbook"), adrbook_list);

    bool known = type == "extensions" || type == "acds" || type == "attendants" || type == "ivrnodes" ||
                 type == "colines" || type == "callingcards" || type == "conferences" || type == "orbits" ||
                 type == "hoots" || type == "hunts" || type == "srvflags";
    if (!known) {
        log_general(0, str::format("Cannot load type %s", type));
        return;
    }
    table& t = table_by_name(type);
    int record = t.create_row(false);
    users.set(account, str("id"), decimal(record), true, true);

    if (type == "extensions") {
        import_extension(account, record, values, members, message_list, adrbook_list, domain);
        return;
    }
    if (type == "acds") {
        for (int i = 0; i <= 9; i++)
            import_archive_file(str::format("wavfile%d", i), values, members,
                                str::format("recordings/acd%d_%d.wav", i, account));
        str moh = values[str("moh")];
        if (!moh.empty()) {
            int source = mohs.find(str("name"), moh);
            if (source) values[str("moh")] = decimal(source);
        }
    } else if (type == "attendants") {
        import_archive_file(str("wavfile"), values, members, str::format("recordings/att%d.wav", account));
        for (int i = 1; i <= 5; i++)
            import_archive_file(str::format("wf%d", i), values, members,
                                str::format("recordings/att%d_%d.wav", i, account));
    } else if (type == "ivrnodes") {
        import_archive_file(str("wavfile"), values, members, str::format("recordings/ivr%d.wav", account));
    } else if (type == "colines") {
        drop(values, {"user", "ts", "leg"});
        colines_created.push_back(record);
    }
    confine_file_cells(values);
    t.set_row(record, values);
    t.save_row(record, true);
}

void import_domain(int domain, const str& archive) {
    if (domain <= 0 || !domains.has_row(domain)) return;
    str id = decimal(domain);
    std::map<str, str> members;
    read_tar_files(archive, members);
    auto xml = members.find(str("domain.xml"));
    str text = xml == members.end() ? str() : xml->second;
    str kept_name = domains.get(domain, str("name"));

    std::vector<int> entries, keys, colines_created;
    xml_node root = xml_node::parse(text, true);
    if (root.name() == "domain") {
        str rest = root.raw_content();
        while (!rest.empty()) {
            str item = xml_take_element(rest);
            xml_node child = xml_node::parse(item, false);
            str name = child.name();
            if (name.empty()) continue;
            std::map<str, str> values;
            if (name == "domains") {
                xml_children_to_map(child.raw_content(), values);
                domains.set_row(domain, values);
                domains.save_row(domain, true);
            } else if (name == "adrbook") {
                xml_children_to_map(child.raw_content(), values);
                values[str("domain")] = id;
                values[str("user")] = str();
                int entry = new_row_with(adrbook, values);
                adrbook.save_row(entry, true);
            } else if (name == "users") {
                import_domain_account(domain, child.raw_content(), members, colines_created);
            } else if (name == "dial_plan") {
                std::vector<str> list;
                xml_children_to_map_and_list(child.raw_content(), values, str("dial_plan_entry"), list);
                values[str("domain")] = id;
                int plan = new_row_with(dial_plan, values);
                dial_plan.save_row(plan, true);
                for (const str& raw : list) {
                    std::map<str, str> e;
                    xml_children_to_map(raw, e);
                    e[str("id")] = decimal(plan);
                    int entry = new_row_with(dial_plan_entry, e);
                    dial_plan_entry.save_row(entry, true);
                    entries.push_back(entry);
                }
            } else if (name == "trunks") {
                xml_children_to_map(child.raw_content(), values);
                values[str("domain")] = id;
                drop(values, {"uuid", "status", "minor"});
                int trunk = new_row_with(trunks, values);
                trunks.save_row(trunk, true);
            } else if (name == "button_list") {
                std::vector<str> list;
                xml_children_to_map_and_list(child.raw_content(), values, str("buttons"), list);
                values[str("domain")] = id;
                int profile = new_row_with(button_lists, values);
                button_lists.save_row(profile, true);
                for (const str& raw : list) {
                    std::map<str, str> b;
                    xml_children_to_map(raw, b);
                    b[str("profile")] = decimal(profile);
                    int key = new_row_with(buttons, b);
                    buttons.save_row(key, true);
                    keys.push_back(key);
                }
            }
        }
    }

    // References by name, now that every row of the archive exists.
    for (int entry : entries) {
        str trunk_name = dial_plan_entry.get(entry, str("trunk"));
        if (trunk_name.empty()) continue;
        int trunk = find_domain_trunk(domain, trunk_name);
        if (trunk) dial_plan_entry.set(entry, str("trunk"), decimal(trunk), true, true);
    }
    for (int key : keys) {
        int user = find_user(domain, buttons.get(key, str("user")), false);
        buttons.set(key, str("user"), user ? decimal(user) : str(), true, true);
    }
    for (int line : colines_created) {
        str trunk_name = colines.get(line, str("trunk"));
        if (trunk_name.empty()) continue;
        int trunk = find_domain_trunk(domain, trunk_name);
        if (trunk) colines.set(line, str("trunk"), decimal(trunk), true, true);
    }
    for (int account : rows_where(users, "domain", id)) {
        str plan_name = users.get(account, str("dial_plan"));
        if (plan_name.empty()) continue;
        int plan = find_dial_plan(domain, plan_name);
        if (plan) users.set(account, str("dial_plan"), decimal(plan), true, true);
    }
    str default_plan = domains.get(domain, str("default_dialplan"));
    if (!default_plan.empty()) {
        int plan = find_dial_plan(domain, default_plan);
        if (plan) domains.set(domain, str("default_dialplan"), decimal(plan), true, true);
    }
    str moh = domains.get(domain, str("moh"));
    if (!moh.empty()) {
        int source = mohs.find(str("name"), moh);
        if (source) domains.set(domain, str("moh"), decimal(source), true, true);
    }
    domains.set(domain, str("name"), kept_name, true, true);
}
