/*
 * Holds the table that ties each trunk column to its form field and its text key, plus small
 * helpers for trunk values and access. Form loading, form saving, text export and text import all
 * loop over these rows, so a row added here takes part in each of them.
 */
#include "admin/trunk_fields.h"

#include "config/table.h"
#include "web/http_session.h"

// Column and form field differ in one row only: the column global travels as reg_global.
const trunk_field trunk_fields[] = {
    {"name", "name", "Name", false},
    {"type", "type", "Type", false},
    {"to", "to", "To", false},
    {"reg_pass", "reg_pass", "RegPass", false},
    {"dir", "dir", "Direction", false},
    {"dis", "dis", "Disabled", false},
    {"global", "reg_global", "Global", false},
    {"reg_display", "reg_display", "Display", false},
    {"reg_account", "reg_account", "RegAccount", true},
    {"reg_registrar", "reg_registrar", "RegRegistrar", true},
    {"reg_keep", "reg_keep", "RegKeep", true},
    {"reg_user", "reg_user", "RegUser", true},
    {"icid", "icid", "Icid", true},
    {"require", "require", "Require", false},
    {"outbound_proxy", "outbound_proxy", "OutboundProxy", true},
    {"remote_party", "remote_party", "Ani", false},
    {"dial_extension", "dial_extension", "DialExtension", false},
    {"prefix", "prefix", "Prefix", false},
    {"trusted", "trusted", "Trusted", false},
    {"redirect", "redirect", "AcceptRedirect", false},
    {"rfcrtp", "rfcrtp", "RfcRtp", false},
    {"analog", "analog", "Analog", false},
    {"send_email", "send_email", "SendEmail", false},
    {"use_uuid", "use_uuid", "UseUuid", false},
    {"use_epid", "use_epid", nullptr, false},
    {"ring180", "ring180", "Ring180", false},
    {"failover", "failover", "Failover", false},
    {"privacy", "privacy", "Privacy", false},
    {"glob", "glob", "Glob", false},
    {"request_timeout", "request_timeout", "RequestTimeout", false},
    {"codecs", "codecs", "Codecs", false},
    {"codec_lock", "codec_lock", "CodecLock", false},
    {"expires", "expires", "Expires", false},
    {"from_user", "from_user", "FromUser", false},
    {"tel", "tel", "Tel", false},
    {"dtmf", "dtmf", "TranscodeDtmf", false},
    {"aadr", "aadr", "AssociatedAddresses", false},
    {"interoffice", "interoffice", "InterOffice", false},
    {"dialplan", "dialplan", "DialPlan", false},
};
// Counted here because the header declares the array without a size, so sizeof works only where
// the initialiser is visible.
const int trunk_field_count = int(sizeof(trunk_fields) / sizeof(trunk_fields[0]));

// Only the blank separates words: "  alice bob" gives i = 2, end = 7 and "alice", while a tab
// stays part of the word.
str trunk_first_word(const str& value) {
    int i = 0, n = value.length();
    while (i < n && value.at(i) == ' ') i++;
    int end = i;
    while (end < n && value.at(end) != ' ') end++;
    return value.substr(i, end - i);
}

bool is_valid_trunk_name(const str& name) {
    if (name.empty()) return false;
    for (int i = 0; i < name.length(); i++) {
        // Unsigned, so bytes from 0x80 up, such as those of UTF-8 letters, fall outside each range
        // and are refused.
        unsigned char c = name.at(i);
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                  c == '-' || c == '_' || c == '+' || c == '.';
        if (!ok) return false;
    }
    return true;
}

bool is_own_trunk(const http_session& session, int trunk) {
    // Returns before the row check: for an administrator, true does not mean that the row exists.
    if (session.rights == 0) return true;
    if (trunk <= 0 || !trunks.has_row(trunk)) return false;
    int own = session.get_variable(str("domain")).to_int();
    // Without own > 0, a session whose domain reads as 0 would match a trunk whose domain cell
    // also reads as 0.
    return own > 0 && trunks.get(trunk, str("domain")).to_int() == own;
}
