// Trunk rows of the administration (see trunk_admin.h).
#include "admin/trunk_admin.h"

#include <string>

#include "config/table.h"
#include "core/log.h"
#include "core/random.h"
#include "trunkcalls/colines.h"
#include "web/http_session.h"

namespace {

const char* const plain_columns[] = {
    "type",      "to",        "reg_pass",     "dir",        "dis",           "global",         "reg_display",
    "require",   "remote_party", "dial_extension", "prefix", "trusted",       "redirect",       "rfcrtp",
    "analog",    "send_email", "use_uuid",    "ring180",    "failover",      "privacy",        "glob",
    "request_timeout", "codecs", "codec_lock", "expires",   "from_user",     "tel",            "dtmf",
    "aadr",      "interoffice", "dialplan",
};
// Only the first blank-separated word of these is stored: each is one
// address or one account.
const char* const first_word_columns[] = {"reg_account", "reg_registrar", "reg_keep",
                                          "reg_user",    "icid",          "outbound_proxy"};

bool valid_trunk_name(const str& name) {
    if (name.empty()) return false;
    for (char c : name.view()) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                  c == '-' || c == '_' || c == '+' || c == '.';
        if (!ok) return false;
    }
    return true;
}

str value_of(const std::map<str, str>& parameters, const char* name) {
    auto it = parameters.find(str(name));
    return it == parameters.end() ? str() : it->second;
}

str first_word(const str& value) {
    str trimmed = value.trim(str(" "));
    int blank = trimmed.find(" ");
    return blank < 0 ? trimmed : trimmed.substr(0, blank);
}

// A version-4 UUID from the kernel random source.
str random_uuid() {
    std::string hex = random_hex(32).to_string();
    hex[12] = '4';
    hex[16] = "89ab"[(hex[16] >= 'a' ? hex[16] - 'a' + 10 : hex[16] - '0') & 3];
    return str::from("urn:uuid:" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
                     hex.substr(16, 4) + "-" + hex.substr(20));
}

}  // namespace

int create_trunk(http_session& session, std::map<str, str>& parameters) {
    int domain = session.get_variable(str("domain")).to_int();
    str domain_text = str::format("%d", domain);
    str name = value_of(parameters, "name").trim(str(" \t\r\n"));
    if (!valid_trunk_name(name)) {
        session.set_variable(str("dom_name"), str("true"));
        return 0;
    }
    str selected = value_of(parameters, "trunk");
    int trunk = 0;
    int holder = trunks.find2(str("domain"), domain_text, str("name"), name);
    if (!selected.empty()) {
        trunk = selected.to_int();
        if (trunk <= 0 || !trunks.has_row(trunk) || (holder && holder != trunk)) {
            session.set_variable(str("dom_exists"), str("true"));
            return 0;
        }
    } else {
        if (holder) {
            session.set_variable(str("dom_exists"), str("true"));
            return 0;
        }
        trunk = trunks.create_row(false);
        trunks.set(trunk, str("uuid"), random_uuid(), false, false);
        parameters[str("trunk")] = str::format("%d", trunk);
    }
    trunks.set(trunk, str("name"), name, false, false);
    trunks.set(trunk, str("domain"), domain_text, false, false);
    for (const char* column : plain_columns)
        trunks.set(trunk, str(column), value_of(parameters, column), false, false);
    for (const char* column : first_word_columns)
        trunks.set(trunk, str(column), first_word(value_of(parameters, column)), false, false);
    trunks.save_row(trunk, true);
    trunk_update_colines(trunk, value_of(parameters, "co_lines"), value_of(parameters, "dialog_permission"),
                         domain);
    return trunk;
}

bool delete_trunk(http_session&, int trunk) {
    trunk_update_colines(trunk, str(), str(), trunks.get(trunk, str("domain")).to_int());
    dial_plan_entry.delete_rows(str("trunk"), str::format("%d", trunk));
    trunks.delete_row(trunk);
    return true;
}
