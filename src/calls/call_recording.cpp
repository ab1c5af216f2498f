/*
 * Names and starts recordings, and keeps the names in step with the call's client matter code.
 * cobj_start_recording expands the template, appends the name to legs.rec and then orders the
 * recording. When no code is known yet, the name holds a placeholder, which cobj_set_cmc later
 * looks for in legs.rec to rename the running file. make_cmc produces codes and hands them to
 * cobj_set_cmc, so generated codes take the same path. The address-book and account-template
 * functions work apart from this.
 */
#include "calls/call_recording.h"

#include <cstdint>

#include "config/call_columns.h"
#include "calls/call_events.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/log.h"
#include "core/random.h"
#include "core/time.h"
#include "link/media_commands.h"
#include "config/time_zones.h"
#include "config/user_time_zone.h"
#include "sip/address.h"
#include "sip/constants.h"
#include "sip/uri.h"

namespace {

// Written by expand_record_file_name and searched for by cobj_set_cmc. record_name_part would
// leave it unchanged, as it holds no character that is replaced there.
const str placeholder("%cmc%");
// The label under which a recording is started and later renamed. Both commands must use the same
// one, or the rename would not reach the recording started here.
const str tape("tape");

// Longest piece a network value may put into a file name; a longer one
// (a CMC of a kilobyte) would make a name the file system refuses.
constexpr int max_name_part = 64;
// Widths of automatic codes beyond this are a configuration mistake, not a
// reason to build a megabyte of digits.
constexpr int max_cmc_width = 32;

// The blank-separated names of a leg's recordings contain this one.
bool has_name(const str& names, const str& name) {
    int n = names.length();
    int i = 0;
    while (i < n) {
        while (i < n && names.at(i) == ' ') i++;
        int j = i;
        while (j < n && names.at(j) != ' ') j++;
        // Compares complete names, so "a.wav" is not found in a list that holds only "ba.wav".
        if (j > i && names.substr(i, j - i) == name) return true;
        i = j;
    }
    return false;
}

// The text with its first occurrence of what replaced by with.
str replace_first(const str& text, const str& what, const str& with) {
    int at = text.find(what);
    if (at < 0) return text;
    return text.left(at) + with + text.substr(at + what.length());
}

// "YYYY MM DD hh:mm:ss w" into "YYYYMMDD" and "hhmmss".
str date_of(const str& local) {
    return local.word(0, ' ') + local.word(1, ' ') + local.word(2, ' ');
}
str time_of(const str& local) {
    str t = local.word(3, ' ');
    return t.word(0, ':') + t.word(1, ':') + t.word(2, ':');
}

// A decimal text as a number; digits past 18 are ignored (no overflow).
uint64_t digits_value(const str& text) {
    uint64_t v = 0;
    int used = 0;
    for (int i = 0; i < text.length() && used < 18; i++) {
        unsigned c = text.at(i);
        // Stops at the first character that is not a digit: "0042x7" gives 42. Leading zeros count
        // towards the 18.
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        used++;
    }
    return v;
}

// The number after the mode letter, held within 0 to max_cmc_width: "R6" gives 6, "A50" gives 32.
int width_of(const str& mode) {
    int n = mode.substr(1).to_int();
    if (n < 0) return 0;
    return n > max_cmc_width ? max_cmc_width : n;
}

}  // namespace

// Cuts first, then replaces one character by one, so the result never exceeds max_name_part. A dot
// is replaced only in first place: "../a b" becomes "_._a_b".
str record_name_part(const str& value) {
    str v = value.length() > max_name_part ? value.left(max_name_part) : value;
    str out;
    for (int i = 0; i < v.length(); i++) {
        unsigned c = v.at(i);
        // A blank would split the name in the blank-separated list legs.rec.
        bool bad = c == '/' || c == '\\' || c <= 0x20 || c == 0x7f || (i == 0 && c == '.');
        out += bad ? '_' : (char)c;
    }
    return out;
}

void local_time_text_once(str& text, const str& zone) {
    if (!text.empty()) return;
    text = format_local_timestamp((uint32_t)timestamp::now().to_seconds(), zone);
}

str expand_record_file_name(const str& template_text, int domain, int account, const str& direction,
                            const str& from, const str& to, const str& zone, const str& cmc,
                            const str& call_id, const str& member) {
    str out;
    str local;
    int literal_start = 0;   // where the text copied since the previous code begins
    int n = template_text.length();
    for (int i = 0; i < n; i++) {
        char c = (char)template_text.at(i);
        if (c != '$') {
            out += c;
            continue;
        }
        // A single "$" at the very end has no code after it and is dropped.
        if (i + 1 >= n) break;
        char code = (char)template_text.at(++i);
        // Codes work in either case, so "$A" and "$a" are the same.
        if (code >= 'A' && code <= 'Z') code = (char)(code - 'A' + 'a');
        switch (code) {
        case '$': out += '$'; break;
        case 'a': out += record_name_part(get_user_name(account)); break;
        case 'o':
        case 'm': out += record_name_part(get_domain_name(domain)); break;
        case 'r': out += c_recordings; break;
        case 'i': out += record_name_part(direction); break;
        case 'n': out += record_name_part(from); break;
        case 'u': out += record_name_part(to); break;
        case 'x':
            // Without a member, the literal text since the previous code goes too, so no separator
            // is left hanging. For "$n-$x.wav" with from "100", the "-" is cut back to give
            // "100.wav"; with member "Ann" the name is "100-Ann.wav".
            if (member.empty()) out = out.left(literal_start);
            else out += record_name_part(member);
            break;
        case 'd': local_time_text_once(local, zone); out += date_of(local); break;
        case 't': local_time_text_once(local, zone); out += time_of(local); break;
        case 'c': out += cmc.empty() ? placeholder : record_name_part(cmc); break;
        case 'l': out += record_name_part(call_id); break;
        default: break;
        }
        // Moves on after every code, even one that added nothing, so a later "$x" removes only the
        // text directly before it.
        literal_start = out.length();
    }
    return out;
}

int cobj_start_recording(int cobj, int leg, int account, const str& direction, const str& member) {
    str location = get_setting(s_record_location);
    if (location.empty()) return 0;
    // Only the exact text "false" turns compression off; an empty setting leaves it on.
    bool compress = get_setting(s_record_compress) != "false";
    int domain = get_user_domain(account);
    str from = format_address_for_domain(cobjs.get(cobj, call_column::from), domain);
    str to = format_address_for_domain(legs.get(leg, call_column::to), domain);
    // An extension's recording is dated in the user's zone; other account types use the zone of
    // their domain.
    str zone = is_extension(account) ? get_user_time_zone(account) : get_domain_time_zone(domain);
    str call_id = legs.get(leg, call_column::id);
    str file = expand_record_file_name(location, domain, account, direction, from, to, zone,
                                       cobjs.get(cobj, call_column::cmc), call_id, member);
    str names = legs.get(leg, call_column::rec);
    if (file.empty() || has_name(names, file)) return 0;
    // The new name must go at the end: cobj_set_cmc takes the last word of the list as the running
    // recording. A blank inside a name would break this.
    legs.set(leg, call_column::rec, names.empty() ? file : names + str(" ") + file, true, true);
    if (log_enabled(LOG_APP, 8))
        write_log(LOG_APP, 8, str::format("The call %d is being recorded at %s", cobj, file), str::null);
    srv_set_recording(call_id, tape, file, compress, false);
    return 1;
}

void cobj_set_cmc(int cobj, const str& cmc) {
    if (!cobjs.has_row(cobj)) return;
    cobjs.set(cobj, call_column::cmc, cmc, true, true);
    str safe = record_name_part(cmc);
    for (int leg : legs.select(call_column::ref, decimal(cobj), 2147483647, 0, false)) {
        str names = legs.get(leg, call_column::rec);
        if (names.find(placeholder) < 0) continue;
        // The running "tape" recording is the one started last; the stored
        // name keeps its placeholder so that a later code renames it again.
        str last = names;
        int blank = -1;
        for (int i = names.length() - 1; i >= 0; i--)
            if (names.at(i) == ' ') { blank = i; break; }
        if (blank >= 0) last = names.substr(blank + 1);
        // The first test looked at the whole list, where the placeholder may belong to an earlier
        // recording. Only the last name counts for the rename.
        if (last.find(placeholder) < 0) continue;
        srv_change_record_filename(legs.get(leg, call_column::id), tape, replace_first(last, placeholder, safe));
    }
}

// An empty mode returns before anything is touched, so a code already on the call stays. The other
// paths go through cobj_set_cmc and so replace it.
str make_cmc(int cobj, int domain, const str& mode) {
    if (mode.empty()) return str();
    char kind = (char)mode.at(0);
    if (kind == 'R') {
        int width = width_of(mode);
        str code;
        // The bound keeps a crowded code space, such as the ten codes of width 1, from holding the
        // loop forever. After the last try the code drawn last is used.
        for (int attempt = 0; attempt < 20; attempt++) {
            code = str();
            for (int i = 0; i < width; i++) code += (char)('0' + random_number() % 10);
            if (!adrbook.find2(str("domain"), decimal(domain), str("cmc"), code)) break;
        }
        cobj_set_cmc(cobj, code);
        return code;
    }
    if (kind == 'A') {
        int width = width_of(mode);
        // Counts on from the stored text: "0099" with mode "A4" gives 100, padded to "0100". The
        // width is a minimum, so "99" with "A2" becomes "100". An empty last_cmc starts at 1.
        uint64_t value = digits_value(domains.get(domain, str("last_cmc"))) + 1;
        std::string digits = std::to_string(value);
        if ((int)digits.size() < width) digits.insert(0, width - digits.size(), '0');
        str code = str::from(digits);
        domains.set(domain, str("last_cmc"), code, true, true);
        cobj_set_cmc(cobj, code);
        return code;
    }
    cobj_set_cmc(cobj, str());
    return str();
}

int adrbook_entry_for_caller(int cobj, int owner, int domain, int days) {
    sip_address from(cobjs.get(cobj, call_column::from));
    const sip_uri& uri = from.uri();
    str user = uri.get_user();
    if (uri.get_param(c_user) != c_phone || user.empty()) return 0;
    str number = to_global_number(domain, user);
    // The shared book is kept under an empty user column, so owner 0 is searched as empty text and
    // not as "0".
    str owner_text = owner ? decimal(owner) : str();
    int row = adrbook.find3(str("number"), number, str("domain"), decimal(domain), str("user"), owner_text);
    // An entry that exists is returned unchanged; its expiry is not renewed by another call.
    if (row) return row;
    row = adrbook.create_row(false);
    adrbook.set(row, str("domain"), decimal(domain), false, false);
    if (owner) adrbook.set(row, str("user"), owner_text, false, false);
    // The lookup above uses the global form, so that form must be stored here for the next call to
    // find the row. The user part as received is kept only for display.
    adrbook.set(row, str("number"), number, false, false);
    adrbook.set(row, str("display_number"), user, false, false);
    str expires;
    if (days > 0) {
        uint64_t at = timestamp::now().to_seconds() + (uint64_t)days * 86400;
        local_time t = utc_to_local_time((uint32_t)at, str());
        expires = str::format("%d%s%s", t.year, str(t.month, 2), str(t.day, 2));
    }
    // Written even when there is no expiry, because this last write is the one with the save flags
    // set. The row is thus saved once, when its fields are complete.
    adrbook.set(row, str("expires"), expires, true, true);
    return row;
}

str expand_account_template(const str& template_text, int account, const str& from) {
    if (!account) return str();
    str out;
    int n = template_text.length();
    for (int i = 0; i < n; i++) {
        char c = (char)template_text.at(i);
        if (c != '$') {
            out += c;
            continue;
        }
        if (i + 1 >= n) break;
        char code = (char)template_text.at(++i);
        str value;
        switch (code) {
        case '$': value = str("$"); break;
        case 'a':
        case 'A': value = get_user_ani(account); break;
        case 'u':
        case 'U': value = get_user_name(account); break;
        case '1': value = users.get(account, str("param1")); break;
        case '2': value = users.get(account, str("param2")); break;
        case '3': value = users.get(account, str("param3")); break;
        case 'f':
        case 'F': {
            if (from.empty()) return str();
            return sip_address(from).uri().get_user();
        }
        // Goes on with the next character of the template, so an unknown code adds nothing and
        // does not reach the test for an empty value.
        default: continue;
        }
        // One empty value voids the whole result, as a partly filled address would lead elsewhere:
        // "9$1$2" with param1 "55" and no param2 gives empty text, not "955".
        if (value.empty()) return str();
        out += value;
    }
    return out;
}
