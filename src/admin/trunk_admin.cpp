// Trunk rows created by request and trunk identifiers (see trunk_admin.h).
#include "admin/trunk_admin.h"

#include "admin/trunk_fields.h"
#include "config/table.h"
#include "core/log.h"
#include "core/random.h"
#include "trunkcalls/colines.h"
#include "web/http_session.h"

namespace {

str value_of(const std::map<str, str>& parameters, const char* name) {
    auto it = parameters.find(str(name));
    return it == parameters.end() ? str() : it->second;
}

}  // namespace

// The OR comes after the AND, so a bit set in bits is 1 whatever the random number was: mask
// 0x0FFF with bits 0x4000 turns 0xABCD into "4bcd".
str random_hex16(unsigned mask, unsigned bits) {
    static const char digits[] = "0123456789abcdef";
    unsigned v = (unsigned(random_number()) & mask) | bits;
    char out[4];
    // Shifts of 12, 8, 4 and 0 put the highest digit first; out has no terminating zero, hence the
    // explicit length below.
    for (int i = 0; i < 4; i++) out[i] = digits[(v >> (12 - 4 * i)) & 0xF];
    return str(out, 4);
}

str make_uuid() {
    str out("urn:uuid:");
    // (mask, bits) per group of four digits; the version nibble is 4 and the
    // variant bits are 10 (RFC 4122).
    static const unsigned parts[8][2] = {{0xFFFF, 0}, {0xFFFF, 0}, {0xFFFF, 0}, {0x0FFF, 0x4000},
                                         {0x3FFF, 0x8000}, {0xFFFF, 0}, {0xFFFF, 0}, {0xFFFF, 0}};
    for (int i = 0; i < 8; i++) {
        // Dashes before groups 2 to 5 give the 8-4-4-4-12 layout.
        if (i >= 2 && i <= 5) out += '-';
        out += random_hex16(parts[i][0], parts[i][1]);
    }
    return out;
}

int create_trunk(http_session& session, std::map<str, str>& parameters) {
    // Marks left by an earlier refused request go first, so that after this call they tell only
    // about this one.
    session.remove_variable(str("dom_exists"));
    session.remove_variable(str("dom_name"));
    str name = value_of(parameters, "name").trim(str::lws);
    if (!is_valid_trunk_name(name)) {
        session.set_variable(str("dom_name"), str("true"));
        session.set_variable(str("name"), name);
        return 0;
    }
    str selected = value_of(parameters, "trunk");
    str domain_text = session.get_variable(str("domain"));
    int holder = trunks.find2(str("domain"), domain_text, str("name"), name);
    int trunk = selected.empty() ? 0 : selected.to_int();
    // A trunk may keep its own name: with row 7 selected, holder 7 passes and holder 9 is refused.
    // A new trunk is refused on any holder.
    if (holder && (selected.empty() || holder != trunk)) {
        session.set_variable(str("dom_exists"), str("true"));
        session.set_variable(str("name"), name);
        return 0;
    }
    if (!selected.empty()) {
        if (trunk <= 0) return 0;
        // Another domain's trunk would be moved into this one with every
        // setting replaced; a row that does not exist would be made up.
        if (!trunks.has_row(trunk) || !is_own_trunk(session, trunk)) {
            if (log_enabled(LOG_WEB, 2))
                write_log(LOG_WEB, 2, str("Could not save trunk because it affects another domain"), str::null);
            return 0;
        }
    } else {
        trunk = trunks.create_row(false);
        // The caller finds the new row's id in its own map, as if the request had selected that
        // row.
        parameters[str("trunk")] = str::format("%d", trunk);
        trunks.set(trunk, str("uuid"), make_uuid(), false, false);
    }
    trunks.set(trunk, str("name"), name, false, false);
    trunks.set(trunk, str("domain"), domain_text, false, false);
    // The name is skipped because its trimmed form is already stored; the raw parameter would
    // bring the blanks back.
    for (int i = 0; i < trunk_field_count; i++) {
        const trunk_field& f = trunk_fields[i];
        str column(f.column);
        // The request carries no use_epid: the column keeps its value.
        if (column == "name" || column == "use_epid") continue;
        str value = value_of(parameters, f.column);
        trunks.set(trunk, column, f.first_word ? trunk_first_word(value) : value, false, false);
    }
    // Saving waits until every column is set, so the notification meets a complete row, not a
    // half-written trunk.
    trunks.save_row(trunk, true);
    trunk_update_colines(trunk, value_of(parameters, "co_lines"), value_of(parameters, "dialog_permission"),
                         domain_text.to_int());
    session.remove_variable(str("name"));
    return trunk;
}

int delete_trunk(http_session&, int trunk) {
    // The domain is read from the row, so this must run before delete_row. Empty co_lines text
    // leaves the trunk no CO-line accounts.
    trunk_update_colines(trunk, str(), str(), trunks.get(trunk, str("domain")).to_int());
    // Dial-plan entries hold the trunk id as decimal text; removing them before the row leaves
    // none pointing to a deleted trunk.
    dial_plan_entry.delete_rows(str("trunk"), str::format("%d", trunk));
    trunks.delete_row(trunk);
    return 1;
}
