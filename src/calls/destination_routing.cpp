/*
 * Takes a call object with a wanted destination and ends by starting a handler, dialling a feature
 * code or terminating the call. cobj_route_to_destination guards the nesting depth and calls
 * route, which counts the loop, drops the other legs and decides whether a local extension dialled
 * a code. Codes go to route_code, which starts a handler itself or gives back a replacement
 * address; hand_over then picks the handler by account type. The call object's row is the shared
 * state, so its columns are written before a handler starts.
 */
#include "calls/destination_routing.h"

#include "config/call_columns.h"
#include "calls/call_objects.h"
#include "calls/call_events.h"
#include "calls/call_listeners.h"
#include "calls/call_queries.h"
#include "calls/feature_codes.h"
#include "calls/leg_termination.h"
#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/log.h"
#include "core/time.h"
#include "link/dialog_cid_commands.h"
#include "link/media_commands.h"
#include "calls/call_diversion.h"
#include "calls/call_ivr.h"
#include "config/time_zones.h"
#include "sip/address.h"
#include "sip/constants.h"
#include "sip/uri.h"

namespace {

// Routings nested inside one another (a handler's start routing the same
// call again) are bounded by max_loop; this bounds the stack as well when
// max_loop is set very high.
constexpr int max_nested_routings = 64;
// Counts the calls of route now on this thread's stack; it drops again as each one returns, unlike
// cobjs.loop, which stays with the call object.
thread_local int nested_routings = 0;

// A decimal count or limit; empty or anything else is 0.
int number_or_zero(const str& text) {
    str t = text.trim(str(" \t"));
    return t.is_integer() ? t.to_int() : 0;
}

// The words of a blank-separated list (runs of blanks count as one).
std::vector<str> words_of(const str& list) {
    std::vector<str> out;
    // A list cannot have more words than characters, so its length is a sufficient bound; the
    // first empty word ends the loop.
    for (int i = 0; i < list.length(); i++) {
        str w = list.word(i, str(" \t"));
        if (w.empty()) break;
        out.push_back(w);
    }
    return out;
}

bool begins_with(const str& text, const str& prefix) {
    // An empty prefix matches nothing. Otherwise a domain without an intercom or cell phone code
    // would have every dialled number taken for one.
    return !prefix.empty() && text.length() >= prefix.length() && text.left(prefix.length()) == prefix;
}

str domain_code(int domain, const char* column) { return domains.get(domain, str(column)); }

// Whether the user part is a number the exchange handles itself when an
// extension dials it; the position of the matching emergency number goes
// to emergency.
bool is_local_code_number(int domain, const str& user, int& emergency) {
    // The caller must make sure that user is not empty before this first character is read.
    // emergency is written only on a match in the e911 list, so it must come in as -1.
    if (user.at(0) == '*') return true;
    for (const char* column : {"code_govm", "code_wakeup", "code_credit"})
        if (user == domain_code(domain, column) && !user.empty()) return true;
    if (begins_with(user, domain_code(domain, "code_intercom"))) return true;
    if (begins_with(user, domain_code(domain, "code_callcell"))) return true;
    std::vector<str> numbers = words_of(domain_code(domain, "e911"));
    for (size_t i = 0; i < numbers.size(); i++)
        if (numbers[i] == user) {
            emergency = (int)i;
            return true;
        }
    return false;
}

// "number" <scheme:number@domain> with the scheme of the caller's URI.
str local_address(int cobj, int domain, const str& number) {
    sip_address from(cobjs.get(cobj, call_column::from));
    str scheme = from.uri().get_scheme();
    sip_uri uri;
    uri.set_scheme(scheme.empty() ? str("sip") : scheme);
    uri.set_user(number);
    uri.set_host(get_domain_name(domain));
    sip_address address(uri);
    address.set_display_name(number);
    return address.print_name_addr();
}

// A value for a mail subject or body line: no CR, LF or other control byte
// (the caller's From user part is chosen by the far end).
str without_controls(const str& text) {
    str out;
    for (int i = 0; i < text.length(); i++) {
        unsigned b = text.at(i);
        if (b >= 0x20 && b != 0x7f) out += char(b);
    }
    return out;
}

void send_dialog_cid(int cobj, int primary, const str& address) {
    srv_set_dialog_cid(legs.get(primary, call_column::id), address, cobjs.get(cobj, call_column::from), false);
}

// The dialled number is the domain's emergency number at that position.
str emergency_call(int caller, int cobj, int primary, int domain, const str& user, int index) {
    str from_user = sip_address(cobjs.get(cobj, call_column::from)).uri().get_user();
    str subject = without_controls(str::format("%s is calling %s!", from_user, user));
    str when = format_local_timestamp((uint32_t)timestamp::now().to_seconds(), get_domain_time_zone(domain));
    str body = without_controls(str::format("Account %s is calling the emergency number %s at %s/%s/%s %s",
                                            get_user_address(caller), user, when.word(0, ' '),
                                            when.word(1, ' '), when.word(2, ' '), when.word(3, ' ')));
    // Sent before the destination is chosen, so the administrator is told even when the extension
    // has no edest setting.
    admin_email_due.notify(s_email_emergency_call, subject, body, str());
    std::vector<str> destinations = words_of(get_extension_setting(caller, str("edest")));
    str destination;
    // edest is matched to e911 by position. With e911 "911 112" and edest "100 101", dialling 112
    // has index 1 and goes to 101; with edest "100" alone it falls back to the first entry, 100.
    if ((size_t)index < destinations.size())
        destination = destinations[index];
    else if (!destinations.empty())
        destination = destinations[0];
    str address;
    if (!destination.empty()) {
        log_app(4, str::format("Calling emergency number %s from extension %s", destination, from_user));
        address = local_address(cobj, domain, destination);
        send_dialog_cid(cobj, primary, address);
    }
    // The priority is set whether or not a replacement was found. An empty result makes route keep
    // the number as dialled.
    cobjs.set(cobj, call_column::priority, str("911"), true, true);
    return address;
}

// The speed-dial number of the caller's own entry, else of the domain-wide
// one; empty when neither has a number.
str speed_dial_number(int caller, int domain, const str& user) {
    int row = adrbook.find3(str("domain"), decimal(domain), str("speed"), user, str("user"), decimal(caller));
    // A domain-wide entry is one whose user column is empty; it is asked only when the caller has
    // no entry of their own for this number.
    if (!row) row = adrbook.find3(str("domain"), decimal(domain), str("speed"), user, str("user"), str());
    return row ? adrbook.get(row, str("number")) : str();
}

// The account whose number follows the code, or 0.
int code_target(int domain, const str& user, const str& code, str& target_text) {
    // The rest of the number after the code, so code "*90" and user "*90123" give "123". A bare
    // code has no target.
    target_text = user.substr(code.length());
    return target_text.empty() ? 0 : find_user(domain, target_text, false);
}

// Handles the code; true when routing is done. new_address receives the
// address to go on with, if any.
bool route_code(int caller, int cobj, int primary, int domain, const str& user, const str& dialled, int emergency,
                str& new_address) {
    // True is returned only after a handler was started here. An unknown target or a refused
    // permission returns false with new_address empty, and route then tries the number as a
    // feature code.
    str code_intercom = domain_code(domain, "code_intercom");
    str code_callcell = domain_code(domain, "code_callcell");
    str target_text;
    if (user == domain_code(domain, "code_return") || user == domain_code(domain, "code_redial")) {
        bool is_return = user == domain_code(domain, "code_return");
        new_address = get_extension_setting(caller, str(is_return ? "call_return" : "call_redial"));
        cobjs.set(cobj, call_column::to, new_address, true, true);
        send_dialog_cid(cobj, primary, new_address);
    } else if (begins_with(user, code_intercom)) {
        int target = code_target(domain, user, code_intercom, target_text);
        if (target) {
            if (account_permits_call(caller, target, str("picom"), false)) {
                cobj_set_ivr(cobj, 0, c_type_attendant);
                start_intercom_call(cobj, target_text);
                return true;
            }
            log_app(5, str::format("No permission to intercom to %s", dialled));
        }
    } else if (begins_with(user, code_callcell)) {
        int target = code_target(domain, user, code_callcell, target_text);
        if (target) {
            // Calling one's own cell phone needs no permission; calling another account's does.
            if (target == caller || account_permits_call(caller, target, str("pcc"), true)) {
                cobj_set_ivr(cobj, 0, c_type_attendant);
                start_cell_phone_call(cobj, target_text);
                return true;
            }
            log_app(5, str::format("No permission to call the cell phone to %s", dialled));
        }
    } else {
        str number = speed_dial_number(caller, domain, user);
        if (!number.empty()) {
            new_address = local_address(cobj, domain, number);
            cobjs.set(cobj, call_column::to, new_address, true, true);
            send_dialog_cid(cobj, primary, new_address);
        }
        // Checked after the speed dial, so that an emergency destination replaces a speed-dial
        // number stored under the same digits.
        if (emergency >= 0) {
            str address = emergency_call(caller, cobj, primary, domain, user, emergency);
            if (!address.empty()) new_address = address;
        }
    }
    return false;
}

// The types of local accounts and the handlers that take their calls, in
// the order they are compared.
struct type_route {
    const char* users_type;
    bool service_account;  // cobjs.iu names the destination account
    const char* call_type;
};
// A type missing from this table ends in 404 in hand_over. Extensions are the one entry that
// leaves the call object without a destination account.
const type_route type_routes[] = {
    {"extensions", false, "attendant"}, {"attendants", true, "attendant"},  {"callingcards", true, "extcall"},
    {"hunts", true, "hunt"},            {"conferences", true, "conference"}, {"orbits", true, "orbit"},
    {"hoots", true, "hoot"},            {"acds", true, "acd"},              {"srvflags", true, "srvflag"},
    {"ivrnodes", true, "ivrnode"},
};

void hand_over(int caller, int cobj, const sip_uri& destination, int account, int domain) {
    if (!account) {
        // With no local account the number may still address a mailbox through its prefix; this is
        // tried before the call goes outside, where it is carried on behalf of the caller.
        int box = mailbox_prefix_owner(domain, destination.get_user());
        if (box) {
            cobj_set_ivr(cobj, box, c_type_mailbox);
            cobj_set_diversion(cobj, box, str("unconditional"));
            start_mailbox_call(cobj);
            return;
        }
        cobj_set_ivr(cobj, caller, c_type_extcall);
        start_external_call(cobj, destination.print());
        return;
    }
    if (caller) {
        // The call goes to a local account, so a CO line held by the caller is not needed for it
        // and is given back.
        int line = colines.find(str("user"), decimal(caller));
        if (line) coline_unseize(line);
    }
    str type = users.get(account, str("type"));
    for (const type_route& route : type_routes) {
        if (type != route.users_type) continue;
        cobj_set_ivr(cobj, route.service_account ? account : 0, str(route.call_type));
        start_call_handler(cobj, account, str(route.users_type));
        return;
    }
    cobj_terminate(cobj, 404, c_not_found);
}

void route(int caller, int cobj, const sip_uri& destination_in, const str& dialled) {
    int primary = cobj_primary_leg(cobj);
    // The loop test comes before legs are dropped or columns changed, so a call over the limit is
    // ended without being routed again.
    if (cobj_check_loop(cobj)) {
        cobj_terminate(cobj, 482, c_loop_detected);
        return;
    }
    cobj_drop_other_legs(cobj, primary);
    srv_set_moh_file(legs.get(primary, call_column::id), str(), 0, -4);
    sip_uri destination = destination_in;
    str user = destination.get_user();
    int domain = caller ? get_user_domain(caller) : 0;
    int emergency = -1;
    // The order of the tests matters: user must be known to be non-empty before
    // is_local_code_number reads its first character, and without a caller there is no domain to
    // take codes from.
    bool code = caller && !user.empty() && is_local_code_number(domain, user, emergency) && is_extension(caller);
    // An emergency number dialled by no extension is an ordinary number.
    if (!code) emergency = -1;
    if (!code) {
        if (!dialled.empty() && caller && is_extension(caller))
            set_extension_setting(caller, str("call_redial"), dialled);
    } else {
        str new_address;
        if (route_code(caller, cobj, primary, domain, user, dialled, emergency, new_address)) return;
        if (!new_address.empty()) {
            // A replacement address goes straight on to the account lookup and is not tried as a
            // feature code.
            destination = sip_address(new_address).uri();
        } else if (emergency < 0) {
            if (cobj_dial_feature_code(cobj, primary, caller, domain, user)) return;
        }
    }
    int account = 0, account_domain = 0;
    // An emergency call skips the account lookup, so account stays 0 and hand_over takes its
    // branch for numbers without a local account. The caller's domain is still needed there for
    // the mailbox prefix.
    if (emergency < 0)
        find_user_by_uri(destination, account, account_domain);
    else
        account_domain = domain;
    hand_over(caller, cobj, destination, account, account_domain);
}

}  // namespace

bool cobj_check_loop(int cobj) {
    int limit = number_or_zero(get_setting(s_max_loop));
    int count = number_or_zero(cobjs.get(cobj, call_column::loop));
    // The count is compared before it is raised. With max_loop 3 the counts 0, 1, 2 and 3 pass,
    // which makes four routings, and the fifth is refused. An empty or unreadable setting counts
    // as 0 and allows one routing.
    if (count > limit) {
        log_app(5, str("Too many redirection loops"));
        return true;
    }
    cobjs.set(cobj, call_column::loop, decimal(count + 1), true, true);
    return false;
}

void cobj_route_to_destination(int caller, int cobj, const sip_uri& destination, const str& dialled) {
    // A call object that no longer has a row is left alone; there is nothing to route or
    // terminate.
    if (!cobjs.has_row(cobj)) return;
    if (nested_routings >= max_nested_routings) {
        log_app(5, str("Too many redirection loops"));
        cobj_terminate(cobj, 482, c_loop_detected);
        return;
    }
    nested_routings++;
    route(caller, cobj, destination, dialled);
    nested_routings--;
}
