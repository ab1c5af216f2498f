// The verify and lookup answers of "ajax.htm" and the destination display
// names (see xml_lookups.h).
#include "admin/xml_lookups.h"

#include "config/lookup.h"
#include "config/table.h"
#include "core/text.h"
#include "core/xml.h"
#include "sip/constants.h"

namespace {

// The name a form sent, without the blanks, tabs and line ends around it.
str typed_name(const str& name) { return name.trim(str::lws); }

bool is_enabled_account(const str& domain, const str& name) {
    return find_user(domain.to_int(), name, false) != 0;
}

// The alias row of exactly this name in the domain (disabled accounts too).
int alias_row(const str& domain, const str& name) {
    return user_alias.find2(str("domain"), decimal(domain.to_int()), str("name"), name);
}

struct destination_table {
    const char* type;
    table* rows;
    const char* column;
};

// Where each destination type keeps the name it is shown by.
const destination_table destination_tables[] = {
    {"attendants", &attendants, "display"}, {"acds", &acds, "display"},
    {"hunts", &hunts, "display"},           {"ivrnodes", &ivrnodes, "display"},
    {"srvflags", &srvflags, "display"},     {"hoots", &hoots, "display"},
    {"conferences", &conferences, "name"},  {"orbits", &orbits, "name"},
};

}  // namespace

str params_answer(int code, const str& explanation) {
    str xml = str::format("<?xml version=\"1.0\"?>\r\n<params><code>%d</code><explanation>", code);
    append_xml_escaped(xml, explanation);
    xml += "</explanation></params>\r\n";
    return xml;
}

str params_answer_with_extension(int code, const str& explanation, const str& extension) {
    str xml = str::format("<?xml version=\"1.0\"?>\r\n<params><code>%d</code><explanation>", code);
    append_xml_escaped(xml, explanation);
    xml += "</explanation><extension>";
    append_xml_escaped(xml, extension);
    xml += "</extension></params>\r\n";
    return xml;
}

str verify_agents_xml(const str& accounts, const str& domain) {
    for (const str& entry : split_to_list(accounts, ' ')) {
        str name = typed_name(entry.word(0, ' '));
        // A piece of only tabs or line ends names nobody: passed over like
        // the empty pieces between two blanks.
        if (name.empty()) continue;
        if (!is_enabled_account(domain, name)) return params_answer_with_extension(404, str(c_not_found), name);
    }
    return params_answer(200, str(c_ok));
}

str verify_extension_xml(const str& name, const str& domain) {
    if (is_enabled_account(domain, typed_name(name))) return params_answer(200, str(c_already_exists));
    return params_answer(404, str(c_not_found));
}

str verify_service_flag_xml(const str& name, const str& domain) {
    int account = find_user(domain.to_int(), typed_name(name), false);
    if (account != 0 && users.get(account, str("type")) == "srvflags") return params_answer(200, str(c_ok));
    return params_answer(404, str(c_not_found));
}

str account_type_by_name(const str& domain, const str& name) {
    int alias = alias_row(domain, name);
    if (alias == 0) return str();
    return users.get(user_alias.get(alias, str("user")).to_int(), str("type"));
}

str account_id_by_name(const str& domain, const str& name) {
    int alias = alias_row(domain, name);
    if (alias == 0) return str();
    return user_alias.get(alias, str("user"));
}

str destination_display_name(int row, const str& type) {
    for (const destination_table& d : destination_tables)
        if (type == d.type) return d.rows->get(row, str(d.column));
    return str();
}
