/*
 * Builds the From header shown to the members of a group. The caller's address is parsed from the
 * call object's row, a new display name is chosen by mode, and the address is printed again with
 * its URI untouched. Modes that match no fixed word go through the template expander, which knows
 * nothing of calls and works on a map of codes.
 */
#include "groups/member_from.h"

#include "config/table.h"
#include "sip/address.h"
#include "sip/constants.h"

str hunt_member_from(int cobj, const str& display, const str& mode) {
    str from_text = cobjs.get(cobj, str("from"));
    sip_address from(from_text);
    str cmc = cobjs.get(cobj, str("cmc"));
    str name;
    if (mode == c_display) {
        // A caller without a name gives the group display alone, not "Sales ()"; with the name Ann
        // it gives "Sales (Ann)".
        name = from.display_name().empty() ? display : str::format("%s (%s)", display, from.display_name());
    } else if (mode == c_name) {
        name = display;
    } else if (mode == "number") {
        str user = from.uri().get_user();
        name = user.empty() ? display : str::format("%s (%s)", display, user);
    } else if (mode == c_cmc1) {
        // Returning before set_display_name keeps the caller's own name when there is no cmc to
        // add.
        if (cmc.empty()) return from.print_name_addr();
        name = str::format("%s (%s)", from.display_name(), cmc);
    } else if (mode == c_id || mode.empty()) {
        return from.print_name_addr();
    } else {
        // The called address is needed only for $t, so it is parsed only here. With display Sales
        // and caller user 100, the mode "$g: $f" gives "Sales: 100".
        sip_address to(cobjs.get(cobj, str("to")));
        std::map<char, str> codes{
            {'f', from.uri().get_user()}, {'t', to.uri().get_user()}, {'g', display}, {'c', cmc}};
        name = expand_dollar_template(mode, codes);
    }
    from.set_display_name(name);
    return from.print_name_addr();
}

// One pass from left to right: inserted text is not scanned again, so a "$" inside a caller's name
// or number is copied as it is.
str expand_dollar_template(const str& text, const std::map<char, str>& codes) {
    str out;
    const char* p = text.data();
    int n = text.length();
    for (int i = 0; i < n; i++) {
        if (p[i] != '$') {
            out += p[i];
            continue;
        }
        // Steps onto the code character, and the loop's own increment then passes it. In "a$xb"
        // with no code x, both "$" and "x" vanish and "ab" remains.
        if (++i >= n) break;
        if (p[i] == '$') {
            out += '$';
            continue;
        }
        auto it = codes.find(p[i]);
        if (it != codes.end()) out += it->second;
    }
    return out;
}
