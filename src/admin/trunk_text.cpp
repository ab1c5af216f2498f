// The trunk text format (see trunk_text.h).
#include "admin/trunk_text.h"

#include "admin/trunk_fields.h"
#include "config/identity.h"
#include "config/table.h"
#include "trunkcalls/colines.h"
#include "web/http_session.h"

namespace {

// Written by the export and compared by the import, so both must use the same text. As a result, a
// password of exactly eight asterisks cannot be set through the text.
const str secret_mask("********");

// The column of a lower-cased text key; null when the key is unknown.
const trunk_field* field_of_key(const str& key) {
    for (int k = 0; k < trunk_field_count; k++) {
        const char* label = trunk_fields[k].label;
        // Entries without a label are passed over, so use_epid cannot be set by text. The
        // comparison ignores case because the caller has lower-cased the key while the labels are
        // mixed case.
        if (label && key.equals_nocase(label)) return &trunk_fields[k];
    }
    return nullptr;
}

void add_line(str& out, const char* label, const str& value) {
    out += str(label);
    out += str(": ");
    out += value;
    out += str("\r\n");
}

}  // namespace

str export_trunk_text(int trunk) {
    if (trunk <= 0 || !trunks.has_row(trunk)) return str();
    int domain = trunks.get(trunk, str("domain")).to_int();
    // The heading starts with "#", which the import skips, so pasting the text into another trunk
    // does not carry over the id or domain.
    str out = str::format("# Trunk %d in domain %s\r\n", trunk, domain > 0 ? get_domain_name(domain) : str());
    for (int i = 0; i < trunk_field_count; i++) {
        const trunk_field& f = trunk_fields[i];
        if (!f.label) continue;
        str column(f.column);
        // The mask is written even when no password is stored, so it does not tell whether one is
        // set.
        add_line(out, f.label, column == "reg_pass" ? secret_mask : trunks.get(trunk, column));
    }
    str lines, permission;
    trunk_colines_list(trunk, lines, permission);
    add_line(out, "Colines", lines);
    add_line(out, "DialogPermission", permission);
    return out;
}

void import_trunk_text(int trunk, const str& text, http_session& session) {
    if (trunk <= 0 || !trunks.has_row(trunk)) return;
    str lines, permission;
    int n = text.length(), pos = 0;
    while (pos < n) {
        int end = pos;
        while (end < n && text.at(end) != '\r' && text.at(end) != '\n') end++;
        str line = text.substr(pos, end - pos);
        pos = end;
        // CR LF, a lone CR and a lone LF each end one line; testing CR before LF takes the pair as
        // a single break.
        if (pos < n && text.at(pos) == '\r') pos++;
        if (pos < n && text.at(pos) == '\n') pos++;

        int i = 0, len = line.length();
        while (i < len && line.at(i) == ':') i++;
        int key_end = i;
        while (key_end < len && line.at(key_end) != ':') key_end++;
        str key = line.substr(i, key_end - i).trim(str::lws).to_lower();
        if (key.empty() || key.at(0) == '#') continue;
        // Only the colons directly after the key are dropped: "To: sip:host:5060" gives key "to"
        // and value "sip:host:5060".
        int v = key_end;
        while (v < len && line.at(v) == ':') v++;
        str value = line.substr(v).trim(str::lws);

        if (key == "colines") {
            lines = value;
            continue;
        }
        if (key == "dialogpermission") {
            permission = value;
            continue;
        }
        const trunk_field* f = field_of_key(key);
        if (!f) continue;
        str column(f->column);
        // The export writes the mask instead of the password: a text pasted
        // back unchanged keeps the stored one.
        if (column == "reg_pass" && value == secret_mask) continue;
        // Lines take effect one by one, so the change callback sees the states in between; an
        // empty "Name:" line makes it delete the trunk on the server until a later line names it
        // again.
        trunks.set(trunk, column, value, true, true);
    }
    trunk_update_colines(trunk, lines, permission, trunks.get(trunk, str("domain")).to_int());
}
