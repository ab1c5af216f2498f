/*
 * Works out who places an incoming call and which account it is meant for, filling one
 * incoming_identity that the steps pass along and rewrite in turn. identify_incoming_call first
 * settles the caller as a local account, the loopback trunk or an ordinary trunk, and the matching
 * step then rewrites the addresses. The callee is looked up from the rewritten To and the
 * destination is built from the rewritten request URI, so formatting has to come first. For a
 * trunk call without a local caller the trunk's rules run last and have the final word on callee
 * and destination.
 */
#include "calls/caller_identification.h"

#include "config/account_names.h"
#include "calls/call_queries.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/table.h"
#include "core/log.h"
#include "core/rewrite.h"
#include "link/dialog_setup_commands.h"
#include "link/dialog_state_command.h"
#include "sip/address.h"
#include "sip/constants.h"

namespace {

// The level is tested before the text is formatted, so a disabled message costs no formatting; the
// arguments themselves are still evaluated by the caller.
template <typename... A>
void log_line(int facility, int level, const char* format, const A&... args) {
    if (log_enabled(facility, level)) write_log(facility, level, str::format(format, args...), str::null);
}

const str c_phone_param("user");

bool begins_with_plus(const str& s) { return s.length() > 0 && s.at(0) == '+'; }

// "user=phone" when the URI has no user parameter; the user part in global
// form by cc and ac.
void format_uri(sip_uri& uri, const str& cc, const str& ac) {
    if (!uri.has_param(c_phone_param)) uri.set_param(c_phone_param, str("phone"));
    str u = uri.get_user();
    str g = convert_to_global_number(cc, ac, u);
    // The user part is written back only when the conversion changed it, so a number already in
    // global form keeps its URI untouched.
    if (g != u) uri.set_user(g);
}

// A header address of a trunk call: tel rule, plus step, global form; the
// number compared with the plus-step text, not the received one.
str format_trunk_address(const str& text, const str& cc, const str& ac, bool tel, bool plus, str* number) {
    sip_address a(text);
    if (tel && !a.uri().has_param(c_phone_param)) a.uri().set_param(c_phone_param, str("phone"));
    str u = a.uri().get_user();
    // With the plus step a received "4930123" is converted as "+4930123", so its leading digits
    // are read as a country code and not as a local number.
    str n = plus && !begins_with_plus(u) ? str("+") + u : u;
    str g = convert_to_global_number(cc, ac, n);
    if (g != n) a.uri().set_user(g);
    // The caller's number is the converted text even when the address itself was left as it stood.
    if (number) *number = g;
    return a.print_name_addr();
}

// Step 7: the extension logged in at the caller's phone takes the call's
// part, except for the domain's emergency numbers and the hot-desking code.
void apply_hot_desking(incoming_identity& id) {
    // No hot-desking extension at this phone leaves the phone's own account as the caller.
    // caller_domain is not changed in either case.
    int desk = find_hot_desk_extension(id.caller_domain, get_user_name(id.caller));
    if (!desk) return;
    sip_address to(id.to);
    int to_domain = find_domain(to.uri().get_host());
    str tu = to.uri().get_user();
    // The emergency list is that of the caller's domain, so it counts only when the To address
    // lies in that same domain.
    bool emergency = to_domain == id.caller_domain && is_domain_emergency_number(id.caller_domain, tu);
    if (emergency || tu == domains.get(to_domain, str("code_cfr"))) return;
    log_line(LOG_APP, 8, "Calling from Hot Desking extension %s", get_user_name(id.caller));
    id.caller = desk;
}

// Step 9: the loopback trunk's numbers in the form of the request URI's
// domain.
void format_loopback(incoming_identity& id) {
    sip_address from(id.from);
    // Set before the domain lookup, so that the number is known even when the request URI's host
    // is no local domain and the addresses stay as received.
    id.caller_number = from.uri().get_user();
    log_line(LOG_APP, 8, "Call from a loopback trunk");
    sip_uri uri(id.uri);
    int domain = find_domain(uri.get_host());
    if (!domain) return;
    str cc = domains.get(domain, str("country_code"));
    str ac = domains.get(domain, str("area_code"));
    format_uri(from.uri(), cc, ac);
    id.caller_number = from.uri().get_user();
    id.from = from.print_name_addr();
    log_line(LOG_GENERAL, 9, "Incoming: formatted From is = %s", id.from);
    sip_address to(id.to);
    format_uri(to.uri(), cc, ac);
    id.to = to.print_name_addr();
    log_line(LOG_GENERAL, 9, "Incoming: formatted To is = %s", id.to);
    // From, To and the request URI all use the codes of the one domain named by the request URI,
    // since the loopback trunk has no trunks row to take a domain from.
    format_uri(uri, cc, ac);
    id.uri = uri.print();
    log_line(LOG_GENERAL, 9, "Incoming: formatted URI is = %s", id.uri);
}

// Step 11: a call from trunk T.
void format_trunk_call(const dialog_state_query& event, incoming_identity& id) {
    int t = id.trunk;
    int td = trunks.get(t, str("domain")).to_int();
    str cc = domains.get(td, str("country_code"));
    str ac = domains.get(td, str("area_code"));
    bool tel = trunks.get(t, str("tel")) != "false";
    str style = trunks.get(t, str("glob"));
    // These two styles override the domain's own codes: country code 1 and no area code, wherever
    // the trunk's domain is.
    if (style == "nanpa" || style == "nanpa2") {
        cc = "1";
        ac = str();
    }
    bool plus = style == "noplus";
    log_line(LOG_GENERAL, 8, "Trunk %s@%s has country code %s, area code %s", trunks.get(t, str("name")),
             get_domain_name(td), cc.empty() ? str("not set") : cc, ac.empty() ? str("not set") : ac);
    id.from = format_trunk_address(id.from, cc, ac, tel, plus, &id.caller_number);
    log_line(LOG_GENERAL, 9, "Incoming: formatted From is = %s", id.from);
    id.to = format_trunk_address(id.to, cc, ac, tel, plus, nullptr);
    log_line(LOG_GENERAL, 9, "Incoming: formatted To is = %s", id.to);
    // The request URI always says "user=phone", whatever tel says.
    sip_uri uri(id.uri);
    format_uri(uri, cc, ac);
    // The host becomes the trunk's domain name, so the destination built later from this URI names
    // a local domain whatever host the far end wrote.
    uri.set_host(get_domain_name(td));
    id.uri = uri.print();
    log_line(LOG_GENERAL, 9, "Incoming: formatted URI is = %s", id.uri);
    set_trunk_dialog_credentials(event.call_id, event.trunk);
    str from_user = trunks.get(t, str("from_user"));
    // A trunk with from_user acts for a local account. When that account is found, id.caller is
    // set, and identify_incoming_call then treats the call as one from that user and skips
    // apply_trunk_rules.
    if (!from_user.empty()) {
        log_line(LOG_TRUNK, 8, "Trunk: Changing the user to %s", from_user);
        id.caller = find_user(td, from_user, false);
        id.diversion_reason = "unconditional";
    }
}

// A dial_extension word is a rule when it is no account name, longer than
// three characters, and its own first character cuts it into a non-empty
// pattern and replacement.
bool is_rule_word(const str& w) {
    // The shortest possible rule has four characters, such as "!a!b": separator, pattern,
    // separator, replacement. The length test also makes sure that there is a first character to
    // read.
    if (is_valid_account_name(w) || w.length() <= 3) return false;
    char sep = (char)w.at(0);
    return !w.word(0, sep).empty() && !w.word(1, sep).empty();
}

// Step 16: the trunk's destination rules decide the called account.
void apply_trunk_rules(const dialog_state_query& event, incoming_identity& id) {
    int t = id.trunk;
    int td = trunks.get(t, str("domain")).to_int();
    bool global = trunks.get(t, str("global")) == "true";
    bool epid = trunks.get(t, str("use_epid")) == "true";
    str rules = trunks.get(t, str("dial_extension"));
    str dest, number, fallback;
    bool sips = false;
    // Every word is looked at once; the list is finite, so is the loop.
    for (int i = 0; dest.empty(); i++) {
        // Words are tried from left to right until one gives a destination. In "!123!45!t!67" the
        // separator is "!", the pattern 123, the replacement 45, the flags "t" and the fallback
        // account 67.
        str w = rules.word(i, ' ');
        if (w.empty()) break;
        char sep = (char)w.at(0);
        fallback = w.word(3, sep);
        // A plain account name needs no match, so it ends the search and words after it are not
        // reached.
        if (!is_rule_word(w)) {
            number = w;
            dest = w;
            break;
        }
        bool from_to = false;
        str flags = w.word(2, sep);
        for (int k = 0; k < flags.length(); k++) {
            if (flags.at(k) == 't') from_to = true;
            if (flags.at(k) == 's') sips = true;
        }
        // Flag "t" takes the number from the To address as it was received, not from the formatted
        // id.to; otherwise the request URI's number is used.
        str source = from_to ? sip_address(event.to).uri().get_user() : id.destination.get_user();
        number = source;
        // The rule is matched against the global form, while number keeps the source text for the
        // EPID lookup. An empty result sends the loop on to the next word.
        dest = regex_replace_simple(to_global_number(td, source), w);
    }
    int x = 0;
    if (!dest.empty()) {
        // An EPID match wins over the rule's result, which is looked up only when x is still 0. An
        // empty number is not searched for.
        if (epid) {
            log_line(LOG_SIP, 7, "Looking for EPID %s", number);
            x = number.empty() ? 0 : users.find(str("epid"), number);
        }
        if (!x) x = find_user(td, dest, global);
        // The fallback belongs to the word that ended the loop and is tried only after both other
        // lookups failed.
        if (!x && !fallback.empty()) {
            log_line(LOG_SIP, 7, "User not found for account %s in domain %s", dest, get_domain_name(td));
            x = find_user(td, fallback, global);
        }
    } else {
        // No rule gave a destination, so the request URI's own number decides. The EPID search
        // uses it as it stood, the account search its global form.
        number = id.destination.get_user();
        str g = to_global_number(td, number);
        if (g != number) id.destination.set_user(g);
        if (epid) {
            log_line(LOG_SIP, 7, "Looking for EPID %s", number);
            x = number.empty() ? 0 : users.find(str("epid"), number);
        }
        if (!x) x = find_user(td, g, global);
    }
    const char* scope = global ? "Global" : "Domain";
    if (!x) {
        log_line(LOG_SIP, 5, "%S trunk %s@%s could not identify user for %s", scope, trunks.get(t, str("name")),
                 get_domain_name(td), id.destination.get_user());
        // With dialplan "true" the destination stays, so the call can still go on to a number that
        // is no local account; otherwise it is emptied, which means no destination.
        if (trunks.get(t, str("dialplan")) != "true") id.destination.clear();
        // The rules' result replaces what the To address named.
        id.callee = 0;
        id.callee_domain = 0;
        return;
    }
    id.destination.set(get_user_uri(x, 0));
    // The scheme is changed after set, because set replaces the whole URI.
    if (sips) id.destination.set_scheme(str("sips"));
    id.callee = x;
    id.callee_domain = get_user_domain(x);
    log_line(LOG_SIP, 5, "%S trunk %s@%s sends call to %s in domain %s", scope, trunks.get(t, str("name")),
             get_domain_name(td), id.destination.get_user(), get_domain_name(id.callee_domain));
}

}  // namespace

int trunk_row_of(const str& text) {
    // Nine digits at most: 999999999 fits a 32-bit int, while a ten-digit text such as 9999999999
    // would not.
    if (text.empty() || text.length() > 9) return 0;
    for (int i = 0; i < text.length(); i++)
        if (text.at(i) < '0' || text.at(i) > '9') return 0;
    return text.to_int();
}

// The order of the cuts matters. From "sip:a;b@Host:5060;lr" the scheme goes first, then
// everything up to the last "@", leaving "Host:5060;lr", then the parameters, then the port,
// giving "Host". Cutting at ";" first would have stopped inside the user part. Headers are removed
// before the search for "@", as their values may hold one.
str literal_uri_host(const sip_uri& uri) {
    str s = uri.print();
    int colon = s.find(":");
    if (colon < 0) return str();
    s = s.substr(colon + 1);
    int q = s.find("?");
    if (q >= 0) s = s.left(q);
    // The user part may hold ";" but never an unescaped "@".
    for (int at = s.find("@"); at >= 0; at = s.find("@")) s = s.substr(at + 1);
    int semi = s.find(";");
    if (semi >= 0) s = s.left(semi);
    // A bracketed IPv6 host has colons of its own, so it must be handled before the port is cut:
    // "[::1]:5060" gives "::1". Without a closing bracket the result is empty.
    if (s.length() > 0 && s.at(0) == '[') {
        int close = s.find("]");
        return close >= 0 ? s.substr(1, close - 1) : str();
    }
    int port = s.find(":");
    return port >= 0 ? s.left(port) : s;
}

void resolve_trunk_or_account(int& trunk, int& account) {
    // With at most one of the two set there is nothing to decide. Past this line both are set, and
    // exactly one of them is cleared.
    if (!trunk || !account) return;
    if (!trunks.get(trunk, str("aadr")).empty()) account = 0;
    else trunk = 0;
}

void set_trunk_dialog_credentials(const str& call_id, const str& trunk) {
    int t = trunk_row_of(trunk);
    if (!t) return;
    str user = trunks.get(t, str("reg_user"));
    if (user.empty()) user = trunks.get(t, str("reg_account"));
    srv_set_dialog_credentials(call_id, user, trunks.get(t, str("reg_pass")));
}

bool identify_incoming_call(const dialog_state_query& event, incoming_identity& id) {
    // The output is reset first, so nothing from an earlier use of the structure survives.
    id = incoming_identity();
    id.trunk = trunk_row_of(event.trunk);
    id.loopback = event.trunk == c_trunk_loopback;
    // A non-empty Identity takes precedence over From for finding the account, though id.from
    // still starts out as the From text.
    find_user_by_address(event.identity.empty() ? event.from : event.identity, id.caller, id.caller_domain);
    id.from = event.from;
    id.to = event.to;
    id.uri = event.uri;
    // Other account types cannot place calls here. With the caller cleared, the request must come
    // from a trunk or it is refused below; caller_domain keeps its value.
    if (id.caller && !is_extension(id.caller)) {
        log_line(LOG_APP, 4, "Call from account %s: Not an extension", get_user_name(id.caller));
        id.caller = 0;
    }
    if (id.loopback) id.caller = 0;
    else resolve_trunk_or_account(id.trunk, id.caller);
    if (id.caller) log_line(LOG_APP, 8, "Call from an user %s", get_user_name(id.caller));
    if (id.trunk) log_line(LOG_APP, 8, "Call from a trunk %d", id.trunk);

    if (id.caller) {
        apply_hot_desking(id);
        // Done after hot desking, so that From names the extension logged in at the phone and not
        // the phone's own.
        id.from = get_user_name_addr(id.caller, id.from);
    } else if (id.loopback) {
        format_loopback(id);
    } else if (!id.trunk) {
        log_line(LOG_GENERAL, 5, "Received incoming call without trunk information and user has not been found");
        srv_set_dialog_state(0, event.call_id, str(), false, false, false, str(), false, 404, c_not_found, str(),
                             false);
        return false;
    } else {
        format_trunk_call(event, id);
    }

    // The called account.
    sip_address to(id.to);
    find_user_by_address(id.to, id.callee, id.callee_domain);
    str to_user = to.uri().get_user();
    // A global number names no domain, so it is matched against the aliases as a whole, and only
    // when no local caller is known and the URI says it is a phone number.
    if (!id.callee && !id.caller && begins_with_plus(to_user) && to.uri().get_param(c_phone_param) == "phone") {
        id.callee = get_enabled_account_of_alias(to_user);
        if (id.callee) id.callee_domain = get_user_domain(id.callee);
    }
    log_line(LOG_TRUNK, 8, "To is %s, user %d, domain %d", id.to, id.callee, id.callee_domain);

    // A caller's own domain's emergency numbers never reach a local account.
    if (id.callee && id.caller_domain) {
        str e911 = domains.get(id.caller_domain, str("e911"));
        for (int i = 0; !e911.empty(); i++) {
            str w = e911.word(i, ' ');
            if (w.empty()) break;
            if (w == to_user) {
                log_line(LOG_APP, 3, "Calling user %s conflicts with emergency number", to_user);
                // Without a callee, a call from a local extension goes through the branch for
                // outside numbers below.
                id.callee = 0;
                break;
            }
        }
    }

    id.destination.set(id.uri);
    // Read now, because the trunk rules may replace or clear the destination and the parameter
    // would be lost.
    id.coline_name = id.destination.get_param(str("coline"));

    // A call to the outside gets its To from the caller's address book; a call to a local account
    // gets its From from the callee's. The request number is made global by the same side's
    // domain. With both known, the callee's side is used.
    if (!id.callee && id.caller) {
        id.to = lookup_address_book(id.to, id.caller_domain, id.caller, id.cmc);
        str u = id.destination.get_user();
        str g = to_global_number(id.caller_domain, u);
        if (g != u) id.destination.set_user(g);
        log_line(LOG_APP, 8, "From user %s", get_user_name(id.caller));
    } else if (id.callee) {
        id.to = get_user_name_addr(id.callee, id.to);
        id.from = lookup_address_book(id.from, id.callee_domain, id.callee, id.cmc);
        str u = id.destination.get_user();
        str g = to_global_number(id.callee_domain, u);
        if (g != u) id.destination.set_user(g);
        log_line(LOG_APP, 8, "To user %s", get_user_name(id.callee));
    }

    // Runs last because it overrides the callee found through the To address, even with none when
    // no rule leads to an account.
    if (!id.caller && id.trunk) apply_trunk_rules(event, id);
    return true;
}
