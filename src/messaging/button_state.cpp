/*
 * Turns one row of the buttons table into the text block a phone shows for that key, and creates
 * and copies the profiles such rows belong to. button_state_lines reads the row and picks a filler
 * by its type; the filler writes into a button_state, which button_state_text then prints. Several
 * keys that watch another account go through resource_state, which picks again by that account's
 * type. A filler leaves values it has nothing for untouched, so an idle key often has no state
 * line. The codes to dial come from the domains table.
 */
#include "messaging/button_state.h"

#include <algorithm>
#include <climits>

#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/registration_query.h"
#include "config/settings.h"
#include "config/table.h"
#include "config/translation.h"
#include "core/log.h"
#include "config/agent_membership.h"
#include "sip/address.h"
#include "messaging/coline_unseize.h"
#include "config/service_flag_state.h"

namespace {

str domain_code(int domain, const char* column) { return domains.get(domain, str(column)); }

str user_part(const str& address) { return sip_address(address).uri().get_user(); }

// A value goes on one line of its own: bytes that would end the line (or
// the C string a phone may copy it into) become blanks.
str one_line(const str& value) {
    // The first pass only looks and stops at the first bad byte, so an ordinary value is returned
    // without being rebuilt.
    bool clean = true;
    for (int i = 0; i < value.length() && clean; i++) {
        unsigned c = value.at(i);
        clean = c != '\r' && c != '\n' && c != 0;
    }
    if (clean) return value;
    str out;
    for (int i = 0; i < value.length(); i++) {
        unsigned c = value.at(i);
        // One blank per bad byte, so the length stays the same: "a\r\nb" becomes "a", two blanks,
        // "b".
        out += (c == '\r' || c == '\n' || c == 0) ? ' ' : (char)c;
    }
    return out;
}

// Values enter the block only through here, so the call to one_line holds the one-line rule for
// every letter.
void add_line(str& out, char letter, const str& value, bool always = false) {
    if (value.empty() && !always) return;
    out += letter;
    out += '=';
    out += one_line(value);
    out += "\r\n";
}

// Picking the call up by its leg number needs the domain's connect code.
void connect_code_action(int domain, int leg, button_state& s) {
    // With code "*5" and leg 12 the number is "*512". Without a code, number and action stay as
    // they were: the key still shows its state but offers nothing to dial.
    str code = domain_code(domain, "code_connect");
    if (!code.empty()) {
        s.number = code + decimal(leg);
        s.action = "invite";
    } else if (log_enabled(LOG_APP, 7)) {
        write_log(LOG_APP, 7, str("No code for connect available"), str::null);
    }
}

// Unanswered states give "pickup", except for an "extcall" object, which has nothing to pick up
// and shows "on". Any state not named here, an empty one included, also counts as "on".
void coline_call_state(int cobj, int leg, int domain, const str& call_state, button_state& s) {
    if (call_state == "alerting" || call_state == "ringback" || call_state == "idle") {
        if (cobjs.get(cobj, str("type")) == "extcall") {
            s.state = "on";
        } else {
            s.state = "pickup";
            // The pickup number uses the leg stored on the call object, not the leg passed in; the
            // hold case below uses the passed one.
            connect_code_action(domain, cobjs.get(cobj, str("leg")).to_int(), s);
        }
    } else if (call_state == "onhold" || call_state == "holding") {
        s.state = "hold";
        connect_code_action(domain, leg, s);
    } else {
        s.state = "on";
    }
}

// Used for ringing and held legs; a busy extension gets no party or direction.
void leg_party(int leg, button_state& s) {
    s.party = user_part(legs.get(leg, str("to")));
    s.direction = legs.get(leg, str("inbound")) == "true" ? "in" : "out";
}

str display_name_of(int record) {
    str first = extensions.get(record, str("first_name"));
    str display = extensions.get(record, str("display_name"));
    if (!first.empty() && !display.empty()) return first + " " + display;
    return first.empty() ? display : first;
}

// Reached directly for a "flag" key, which then has no kind line, and through resource_state,
// which sets the kind first. A flag that is not "true" leaves the state empty instead of writing
// "off".
void flag_button_state(int account, button_state& s) {
    if (account == 0) return;
    if (srvflag_state(account) == "true") s.state = "on";
    s.number = get_user_name(account);
    s.action = "invite";
    s.label = srvflags.get(users.get(account, str("id")).to_int(), str("display"));
}

void park_button_state(int orbit, button_state& s) {
    if (orbit == 0) return;
    int domain = get_user_domain(orbit);
    str name = get_user_name(orbit);
    s.label = name;
    // An orbit is taken while some call object has it in iu. The same key then retrieves instead
    // of parking: with retrieve code "*8" and orbit 70 the number is "*870".
    if (cobjs.find(str("iu"), decimal(orbit)) != 0) {
        s.state = "park";
        str code = domain_code(domain, "code_retrieve");
        if (!code.empty()) {
            s.number = code + name;
            s.action = "invite";
        }
    } else {
        str code = domain_code(domain, "code_park");
        if (!code.empty()) {
            s.number = code + name;
            s.action = "invite";
        }
    }
}

// The text depends on the owner's language, one reason why blocks using it are rendered per owner.
str owner_item(int owner, const char* item) { return translate(str(), str(item), get_user_web_language(owner)); }

// The code offered depends on the present setting, so a block rendered before a change carries the
// wrong code afterwards and the key has to be pushed again.
void dnd_button_state(int owner, button_state& s) {
    if (owner == 0) return;
    int domain = get_user_domain(owner);
    if (get_extension_setting(owner, str("dnd")) == "true") {
        s.state = "on";
        s.number = domain_code(domain, "code_dndd");
    } else {
        s.number = domain_code(domain, "code_dnde");
    }
    s.label = owner_item(owner, "dnd");
    s.action = "message";
}

// With parameter 300: no cfa gives code_cfae followed by 300; cfa 300 gives "on" and code_cfad;
// cfa 400 also gives code_cfad, but no state, because the forwarding in force is not this key's.
void redirect_button_state(int owner, const str& parameter, button_state& s) {
    if (owner == 0) return;
    int domain = get_user_domain(owner);
    str cfa = get_extension_setting(owner, str("cfa"));
    if (cfa.empty()) {
        s.number = domain_code(domain, "code_cfae") + parameter;
    } else {
        if (cfa == parameter) s.state = "on";
        s.number = domain_code(domain, "code_cfad");
    }
    s.label = owner_item(owner, "redirect");
    s.action = "message";
}

void cell_button_state(int owner, button_state& s) {
    if (owner == 0) return;
    s.label = owner_item(owner, "cell");
    std::vector<int32_t> rows = legs.select(str("ext"), decimal(owner), INT_MAX, 0, false);
    if (rows.empty()) return;
    bool trunk = false;
    // A single leg with a trunk decides for the whole extension, whatever its other legs are.
    for (int leg : rows) trunk = trunk || !legs.get(leg, str("trunk")).empty();
    int domain = get_user_domain(owner);
    if (trunk) {
        s.state = "park";
        s.number = domain_code(domain, "code_c1");
        s.location = "local";
    } else {
        s.state = "on";
        s.number = domain_code(domain, "code_c2");
        s.location = "remote";
    }
}

void mwi_button_state(int account, button_state& s) {
    if (!is_extension(account)) return;
    int record = users.get(account, str("id")).to_int();
    str indicator = extensions.get(record, str("vm_indicator"));
    s.kind = "mwi";
    s.label = indicator;
    // The count before the slash decides: "2/5" gives "on", "0/5" gives "off". The full indicator
    // is the label unless the row has its own.
    s.state = indicator.word(0, '/').to_int() != 0 ? "on" : "off";
    s.number = domain_code(get_user_domain(account), "mb_prefix") + get_user_name(account);
    s.display = display_name_of(record);
    s.action = "invite";
}

void login_button_state(int owner, int account, button_state& s) {
    int domain = get_user_domain(owner);
    str login = domain_code(domain, "code_agent_login");
    str logout = domain_code(domain, "code_agent_logout");
    // If the key names an acd, the state is the owner's membership in that one, and its name
    // follows the code; otherwise it is whether the owner is an agent at all. The code offered is
    // the one that reverses the state.
    if (is_acd(account)) {
        str name = get_user_name(account);
        bool in = acd_has_agent(owner, account);
        s.state = in ? "on" : "off";
        s.number = (in ? logout : login) + name;
    } else {
        bool in = is_acd_agent(owner);
        s.state = in ? "on" : "off";
        s.number = in ? logout : login;
    }
    s.label = owner_item(owner, "login");
    s.action = "invite";
}

void shared_line_button_state(int button, button_state& s) {
    int account = buttons.get(button, str("user")).to_int();
    // users.id is a row number in the table that users.type names, so without the type check
    // another account's id would address an unrelated line.
    if (account <= 0 || users.get(account, str("type")) != "colines") return;
    int line = users.get(account, str("id")).to_int();
    int leg = colines.get(line, str("leg")).to_int();
    // A leg on the line outranks a seizure: the key shows the call, and the seizure timeout is not
    // checked on this path.
    if (leg != 0) {
        int cobj = legs.get(leg, str("ref")).to_int();
        int domain = get_user_domain(account);
        coline_call_state(cobj, leg, domain, legs.get(leg, str("state")), s);
        bool inbound = legs.get(leg, str("inbound")) == "true";
        // During a call the label is the other side's address: from for an inbound leg, to for an
        // outbound one.
        s.label = format_address_for_domain(legs.get(leg, str(inbound ? "from" : "to")), domain);
        return;
    }
    int profile = buttons.get(button, str("profile")).to_int();
    int domain = button_lists.get(profile, str("domain")).to_int();
    str name = get_user_name(account);
    // The check runs only for a line with a user, and true means it has just released the line.
    // With a limit of 15 seconds, a seizure 20 seconds old is cleared here and the key is drawn as
    // free in the same pass.
    bool seized = colines.get(line, str("user")).to_int() != 0 && !coline_check_seize_timeout(line);
    if (seized) {
        s.number = domain_code(domain, "code_unseize") + name;
        s.action = "release";
        s.state = "on";
    } else {
        s.number = domain_code(domain, "code_seize") + name;
        s.action = "seize";
    }
    // Without a call the line's name stands in brackets where the address would otherwise be.
    s.label = str::format("(%s)", name);
}

// The call objects an agent or hunt group handles, in id order.
std::vector<int32_t> handled_calls(const char* type, int account) {
    return cobjs.select2(str("type"), str(type), str("iu"), decimal(account), INT_MAX, 0, false);
}

// An offered call outranks a waiting one, and a waiting one outranks a connected one. With no
// calls the state stays empty.
void acd_state(int account, int domain, button_state& s) {
    int offered = 0, waiting = 0, connected = 0;
    unsigned waiting_since = 0;
    for (int k : handled_calls("acd", account)) {
        str is = cobjs.get(k, str("is"));
        if (is == "ringing" || is == "next") {
            offered = k;
            // Nothing later in the list can outrank an offered call, so the scan ends here.
            break;
        }
        if (is == "connected") {
            if (connected == 0) connected = k;
        } else if (is == "waiting" || is == "init") {
            unsigned since = cobjs.get(k, str("ss")).to_uint();
            // Keeps the call with the smallest stamp: of 500, 300 and 400 the 300 stays. A kept
            // stamp of 0 counts as unknown, and the next waiting call replaces it.
            if (waiting == 0 || waiting_since == 0 || since < waiting_since) {
                waiting = k;
                waiting_since = since;
            }
        }
    }
    if (offered != 0) {
        s.state = "pickup";
        connect_code_action(domain, cobjs.get(offered, str("leg")).to_int(), s);
        s.party = user_part(cobjs.get(offered, str("from")));
        s.direction = "in";
    } else if (waiting != 0 || connected != 0) {
        // One waiting call is enough for "park", even while other calls are connected.
        s.state = waiting != 0 ? "park" : "on";
        s.party = user_part(cobjs.get(waiting != 0 ? waiting : connected, str("from")));
        s.direction = "in";
    }
}

void hunt_state(int account, int domain, button_state& s) {
    int ringing = 0, held = 0, active = 0;
    for (int k : handled_calls("hunt", account)) {
        // Any value but "connected" counts as still ringing and ends the scan. The state column is
        // read only for answered calls, to tell held from active.
        if (cobjs.get(k, str("is")) != "connected") {
            ringing = k;
            break;
        }
        if (cobjs.get(k, str("state")) == "onhold")
            held = k;
        else
            active = k;
    }
    int k = ringing ? ringing : held ? held : active;
    if (k == 0) return;
    s.state = ringing ? "pickup" : held ? "hold" : "on";
    // A call in progress shows its party but offers no number, since there is nothing to connect
    // to.
    if (ringing || held) connect_code_action(domain, cobjs.get(k, str("leg")).to_int(), s);
    s.party = user_part(cobjs.get(k, str("from")));
    s.direction = "in";
}

// Scans all legs before deciding, because a later leg may outrank an earlier one: a connected leg
// plus an alerting one shows "pickup". Within a group the last leg listed wins, and legs in other
// states are ignored.
void extension_state(int account, int domain, bool extended, button_state& s) {
    int ringing = 0, held = 0, busy = 0;
    for (int leg : legs.select(str("ext"), decimal(account), INT_MAX, 0, false)) {
        str state = legs.get(leg, str("state"));
        if (state == "alerting")
            ringing = leg;
        else if (state == "onhold")
            held = leg;
        else if (state == "ringback" || state == "holding" || state == "connected")
            busy = leg;
    }
    if (ringing != 0) {
        s.state = "pickup";
        int cobj = legs.get(ringing, str("ref")).to_int();
        // Dials the leg stored on the call object, not the extension's own alerting leg; a held
        // call below uses the extension's leg.
        connect_code_action(domain, cobjs.get(cobj, str("leg")).to_int(), s);
        leg_party(ringing, s);
    } else if (held != 0) {
        s.state = "hold";
        connect_code_action(domain, held, s);
        leg_party(held, s);
    } else if (busy != 0) {
        s.state = "on";
        if (get_setting(s_button_speed_on_busy) == "true") {
            s.number = get_user_name(account);
            s.action = "invite";
        }
    } else if (get_setting(s_button_speed_on_idle) == "true") {
        s.number = get_user_name(account);
        s.action = "invite";
    }
    // "extension" and "blf" keys stop here, so an extension's name never becomes their label.
    if (!extended) return;
    int record = users.get(account, str("id")).to_int();
    s.label = get_user_name(account);
    str status;
    if (extensions.get(record, str("dnd")) == "true") status = "dnd";
    // Both conditions together read "dnd offline". The registrations looked at are those of the
    // account get_hot_desk_user returns, which may differ from the watched one.
    if (get_user_registrations(get_hot_desk_user(account), str()).empty()) status += status.empty() ? "offline" : " offline";
    s.status = status;
    s.messages = extensions.get(record, str("vm_indicator")).word(0, ' ');
    s.display = display_name_of(record);
    str cfa = extensions.get(record, str("cfa"));
    str cfb = extensions.get(record, str("cfb"));
    // Only one forwarding is shown: with both set, cfa hides cfb.
    if (!cfa.empty())
        s.forwarding = str("always ") + cfa;
    else if (!cfb.empty())
        s.forwarding = str("busy ") + cfb;
}

}  // namespace

// No user is written, which is what makes the profile a shared one. The row is saved with its last
// column, so a new column belongs before that call.
int create_button_profile(int domain, const str& name) {
    if (domain <= 0) return 0;
    int row = button_lists.create_row(false);
    button_lists.set(row, str("name"), name, false, false);
    button_lists.set(row, str("domain"), decimal(domain), true, false);
    return row;
}

// The source's user column is not copied, so a copy of a personal profile is shared. An unknown
// profile gives 0 and creates nothing.
int copy_button_profile(int profile, const str& name) {
    if (profile <= 0 || !button_lists.has_row(profile)) return 0;
    int row = button_lists.create_row(false);
    button_lists.set(row, str("name"), name, false, false);
    button_lists.set(row, str("domain"), button_lists.get(profile, str("domain")), true, false);
    std::vector<int32_t> keys = buttons.select(str("profile"), decimal(profile), INT_MAX, 0, false);
    // The index lists rows in the order they took the value; sorting creates the copies in the
    // order phones receive the originals.
    std::sort(keys.begin(), keys.end());
    for (int key : keys) {
        int copy = buttons.create_row(false);
        buttons.set(copy, str("profile"), decimal(row), false, false);
        // A column added to buttons must be named here too, or copies will lack it.
        for (const char* column : {"number", "type", "parameter", "label", "user"})
            buttons.set(copy, str(column), buttons.get(key, str(column)), false, false);
        buttons.set(copy, str("line"), buttons.get(key, str("line")), true, false);
    }
    return row;
}

// push_button_state skips these types unless forced, so a type whose block depends on anything
// beyond its own row must not be listed.
bool is_static_button_type(const str& type) { return type == "none" || type == "speed"; }

// push_button_state renders these once per owner and other types once with owner 0. A type that
// needs its owner must be listed, since the dnd, redirect and cell fillers do nothing for owner 0.
bool is_owner_button_type(const str& type) {
    return type == "dnd" || type == "login" || type == "redirect" || type == "cell";
}

// A missing account leaves s untouched, so the key is printed without a state. The extended flag
// matters only for extensions.
void resource_state(int account, bool extended, button_state& s) {
    if (account <= 0 || !users.has_row(account)) return;
    str type = users.get(account, str("type"));
    int domain = get_user_domain(account);
    if (type == "srvflags") {
        s.kind = "flag";
        flag_button_state(account, s);
    } else if (type == "colines") {
        s.kind = "line";
        int leg = colines.get(users.get(account, str("id")).to_int(), str("leg")).to_int();
        if (leg != 0) {
            int cobj = legs.get(leg, str("ref")).to_int();
            // Judges by the call object's state, whereas a "shared" key judges by the leg's. An
            // idle line skips this and keeps just kind and label.
            coline_call_state(cobj, leg, domain, cobjs.get(cobj, str("state")), s);
            if (cobjs.get(cobj, str("type")) == "extcall") {
                s.party = user_part(cobjs.get(cobj, str("to")));
                s.direction = "out";
            } else {
                s.party = user_part(cobjs.get(cobj, str("from")));
                s.direction = "in";
            }
        }
        s.label = get_user_name(account);
    } else if (type == "acds") {
        s.kind = "queue";
        s.label = get_user_name(account);
        acd_state(account, domain, s);
    } else if (type == "hunts") {
        s.kind = "group";
        s.label = get_user_name(account);
        hunt_state(account, domain, s);
    } else if (type == "extensions") {
        s.kind = "ext";
        extension_state(account, domain, extended, s);
    } else {
        // Other account types show the last call object found for them, without kind or label.
        int cobj = cobjs.find_last(str("iu"), decimal(account));
        if (cobj != 0)
            coline_call_state(cobj, cobjs.get(cobj, str("leg")).to_int(), domain, cobjs.get(cobj, str("state")), s);
    }
}

str button_state_text(const button_state& s) {
    str out;
    add_line(out, 'k', s.key, true);
    add_line(out, 'c', s.state);
    add_line(out, 'x', s.kind);
    add_line(out, 'i', s.party);
    add_line(out, 'b', s.direction);
    add_line(out, 'n', s.number);
    add_line(out, 'a', s.action);
    add_line(out, 'l', s.label);
    add_line(out, 'm', s.messages);
    add_line(out, 's', s.status);
    add_line(out, 'f', s.forwarding);
    add_line(out, 'd', s.display);
    add_line(out, 'o', s.location);
    // The empty line ends the block; push_button_config joins several blocks into one body and
    // relies on it.
    out += "\r\n";
    return out;
}

str button_state_lines(int button, int owner) {
    button_state s;
    s.key = buttons.get(button, str("number"));
    str type = buttons.get(button, str("type"));
    str parameter = buttons.get(button, str("parameter"));
    str label = buttons.get(button, str("label"));
    int watched = buttons.get(button, str("user")).to_int();
    // Cleared in the branches where the row's label must not replace the computed one or appear on
    // a key without a function.
    bool own_label = true;
    if (type == "shared") {
        // Gets the button instead of the watched account because it also needs the profile, whose
        // domain supplies the seize codes.
        shared_line_button_state(button, s);
    } else if (type == "extension") {
        resource_state(watched, false, s);
    } else if (type == "long") {
        resource_state(watched, true, s);
    } else if (type == "flag") {
        flag_button_state(watched, s);
    } else if (type == "park") {
        park_button_state(watched, s);
    } else if (type == "dnd") {
        dnd_button_state(owner, s);
    } else if (type == "redirect") {
        redirect_button_state(owner, parameter, s);
    } else if (type == "cell") {
        cell_button_state(owner, s);
    } else if (type == "mwi") {
        mwi_button_state(watched, s);
    } else if (type == "login") {
        login_button_state(owner, watched, s);
    } else if (type == "intercom") {
        // Without an owner (a key re-sent to every owner of a shared
        // profile) the profile's domain holds the code.
        int domain = owner != 0 ? get_user_domain(owner)
                                : button_lists.get(buttons.get(button, str("profile")).to_int(), str("domain")).to_int();
        str code = domain_code(domain, "code_intercom");
        if (!code.empty() && !parameter.empty()) {
            s.number = code + parameter;
            s.label = parameter;
            s.action = "invite";
        } else {
            own_label = false;
        }
    } else if (type == "speed") {
        s.number = parameter;
        s.label = parameter;
        s.action = "invite";
    } else if (type == "blf") {
        // The watched state comes first because it decides who sets the number. With parameter 200
        // and a busy extension the block has state "on" and number 200; while a call can be picked
        // up, the connect code must survive, so the parameter is not applied.
        if (watched != 0) resource_state(watched, false, s);
        if (s.state == "pickup") {
            own_label = false;
        } else {
            s.number = parameter;
            s.label = parameter;
            s.action = "invite";
        }
    } else if (type == "queue") {
        resource_state(watched, true, s);
        own_label = false;
    } else {
        // Types not named above, "none" among them, print just the key line, even if the row has a
        // label.
        own_label = false;
    }
    // Runs after the fillers because they write labels too: a "speed" key with parameter 200 and
    // label "Door" dials 200 and shows "Door".
    if (own_label && !label.empty()) s.label = label;
    return button_state_text(s);
}
