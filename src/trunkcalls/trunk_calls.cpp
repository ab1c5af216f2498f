/*
 * Places an outgoing call for an account by asking the dial plan where the number leads and then
 * starting the matching kind of leg. dial works out the local and global forms of the number and
 * hands the call to trunk_call, loopback_call or local_account_call. A trunk call first passes the
 * rate and credit check, then takes a CO line, and only then creates its leg and starts the
 * dialog. When no line is free, trunk_call goes back into dial with a higher start preference, so
 * the two functions recurse along the dial plan. The small result numbers pass unchanged from the
 * helpers to the caller of cobj_dial_number.
 */
#include "trunkcalls/trunk_calls.h"

#include <cstdint>
#include <vector>

#include "config/call_columns.h"
#include "config/call_ids.h"
#include "calls/call_objects.h"
#include "calls/call_queries.h"
#include "calls/destination_routing.h"
#include "calls/extension_capacity.h"
#include "calls/registration_ringing.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/registration_query.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "config/translation.h"
#include "core/log.h"
#include "core/text.h"
#include "link/dialog_setup_commands.h"
#include "link/dialog_timer_commands.h"
#include "messaging/email_service.h"
#include "config/ringtone_entries.h"
#include "sip/address.h"
#include "sip/uri.h"
#include "trunkcalls/colines.h"
#include "trunkcalls/dial_plans.h"
#include "trunkcalls/money.h"
#include "trunkcalls/number_styles.h"
#include "trunkcalls/rates.h"

namespace {

void log_line(int facility, int level, const str& text) {
    if (log_enabled(facility, level)) write_log(facility, level, text, str::null);
}

// A value for a mail subject or body: no CR, LF or other control byte (the
// number may come from a request URI chosen by the far end).
str without_controls(const str& text) {
    str out;
    for (int i = 0; i < text.length(); i++) {
        unsigned b = text.at(i);
        // Bytes from 0x80 up are kept, so UTF-8 text survives. A dropped byte leaves no space
        // behind: "12", CR, LF, "34" becomes "1234".
        if (b >= 0x20 && b != 0x7f) out += char(b);
    }
    return out;
}

// The caller's identity is withheld: by the call object's clip, a calling
// card's block_cid, or the account's own block_cid (never for emergency
// numbers, and never for the group and voice-menu accounts).
bool identity_withheld(int cobj, int account, int domain, const str& global) {
    // The tests run in order and the first that applies decides, so the call object's clip is
    // settled before the account type or the number is looked at.
    if (cobjs.get(cobj, call_column::clip) == "true") return true;
    str type = users.get(account, str("type"));
    if (type == "callingcards")
        return callingcards.get(users.get(account, str("id")).to_int(), str("block_cid")) == "true";
    if (type == "acds" || type == "hunts" || type == "attendants" || type == "ivrnodes") return false;
    if (is_emergency_number(domain, global)) return false;
    return get_extension_setting(account, str("block_cid")) == "true";
}

// One call attempt, passed by const reference; changes go into copies. number stays as it was
// dialled, while local and global start empty and are filled by dial. A confirm text that is not
// empty also switches on DTMF analysis for the new dialog.
struct dial_context {
    int cobj;
    int leg;
    int account;
    int domain;
    str number;
    str confirm;
    str local;
    str global;
};

// Charging texts for the new leg: cp is the price with its currency, cd the period and cc the
// upfront amount. They stay empty for a trunk without rates, and the leg's columns are then
// written empty too.
struct charge_columns {
    str cp, cd, cc;
};

// The rate and credit check of a trunk with rates; 0 when the call may go on.
int check_rate(const dial_context& c, int trunk, const str& request_uri, charge_columns& charge) {
    if (!trunk_has_rates(trunk)) return 0;
    // Rates are matched against the local form of the number, so the prefixes in a trunk's table
    // have to be written in that form.
    int rate = find_rate(trunk, c.local);
    if (rate == 0) {
        log_line(LOG_APP, 5, str::format("No rate found for destination %s on trunk %s", request_uri,
                                         trunks.get(trunk, str("name"))));
        return 2;
    }
    charge.cc = rates.get(rate, str("upfront"));
    charge.cd = rates.get(rate, str("period"));
    // A rate row without a period is charged by 60.
    if (charge.cd.empty()) charge.cd = str("60");
    str price = rates.get(rate, str("price"));
    str currency = trunks.get(trunk, str("cur"));
    // The space is added only with a currency: "0.05 USD", or just "0.05" when the trunk has none.
    charge.cp = str::format("%s%s%s", price, str(currency.empty() ? "" : " "), currency);
    // The account must be able to pay the upfront amount plus one price unit before the call
    // starts. With 0.10 upfront and a price of 0.05, has_credit is asked about 0.15.
    if (!has_credit(c.account, decimal_add(charge.cc, price))) {
        log_line(LOG_APP, 5,
                 str::format("Extension %s has not enough credit for destination %s on trunk %s",
                             get_user_name(c.account), request_uri, trunks.get(trunk, str("name"))));
        return 3;
    }
    return 0;
}

// The seconds of the trunk's request timer; 0 (none) for anything but a
// positive number, and at most a day so the milliseconds stay in range.
int request_timeout_ms(int trunk) {
    str text = trunks.get(trunk, str("request_timeout")).trim(' ');
    int seconds = text.to_int();
    // Zero tells trunk_call to set no timer at all, so an empty column must not turn into a
    // timeout of 0 ms.
    if (seconds <= 0) return 0;
    if (seconds > 86400) seconds = 86400;
    return seconds * 1000;
}

// Declared ahead because trunk_call retries through dial, which itself calls trunk_call.
int dial(int& out_leg, const dial_context& c, int start);

// Returns dial's result numbers. out_leg is written only once a leg exists, so after a refusal it
// keeps the 0 that dial put there.
int trunk_call(int& out_leg, const dial_context& c, int trunk, const str& request_uri, int preference) {
    charge_columns charge;
    // Checked before a CO line is taken, so a refused call has no line to give back. A refusal
    // ends the attempt: a missing rate or low credit does not move on to the next dial-plan entry.
    int refused = check_rate(c, trunk, request_uri, charge);
    if (refused) return refused;

    int line = 0;
    // A missing line is treated as code 500, which satisfies "always", "only_5xx" and
    // "except_busy" alike. With another failover mode the result is 4.
    if (!coline_allocate(trunk, str("i"), line, c.account, str())) {
        // The retry starts after this entry's preference, so the chain ends.
        if (trunk_failover_allowed(trunk, 500, c.number)) {
            // The retry works on a copy with an empty confirm, so its leg gets an empty symbol and
            // no DTMF analysis. Whatever the retry returns becomes the result of this call too.
            dial_context next = c;
            next.confirm = str();
            return dial(out_leg, next, preference);
        }
        return 4;
    }

    // The same call id goes to the dialog and to the leg row, which is what ties the two together.
    str call_id = make_call_id();
    bool withheld = identity_withheld(c.cobj, c.account, c.domain, c.global);
    str cobj_from = cobjs.get(c.cobj, call_column::from);
    str diversion = cobjs.get(c.cobj, call_column::diversion);
    if (legs.cell(c.leg, call_column::ext).empty() || !diversion.empty())
        log_line(LOG_SIP, 5, str::format("Using %s as redirect source address", cobj_from));

    trunk_call_address_set a = trunk_call_addresses(trunk, c.account, cobj_from, request_uri);
    // One flag for both the leg and the dialog: the caller's leg must have sec "true", and the
    // trunk's trusted column must not be "true".
    bool secure = legs.get(c.leg, call_column::sec) == "true" && trunks.get(trunk, str("trusted")) != "true";
    // The emergency flag affects only the From address below; To and identity are formatted
    // without it.
    bool emergency = cobjs.get(c.cobj, call_column::priority) == "911";
    str from = trunk_format_address(c.domain, trunk, emergency, a.from, false);
    str to = trunk_format_address(c.domain, trunk, false, a.to, true);
    str identity = trunk_format_address(c.domain, trunk, false, a.identity, false);

    str uri_text = a.request_uri;
    {
        sip_uri uri(uri_text);
        str global = to_global_number(c.domain, uri.get_user());
        str styled = trunk_format_number(trunk, global);
        // The trunk's style is compared with the global form, not with the user part in the URI. A
        // style that leaves the global number unchanged therefore leaves the whole request URI as
        // trunk_call_addresses built it.
        if (styled != global) {
            uri.set_user(styled);
            uri_text = uri.print();
        }
    }

    start_dialog_values v;
    v.call_id = call_id;
    v.uri = str::format("<%s>", uri_text);
    v.from = from;
    v.to = to;
    v.outbound_proxy = a.outbound_proxy;
    v.identity = identity;
    // True here means that the caller's identity is to be withheld.
    v.clip = withheld;
    v.privacy_style = trunks.get(trunk, str("privacy"));
    // Trunks whose "to" mode is "msum" get no diversion, even when the call object has one.
    v.diversion = trunks.get(trunk, str("to")) == "msum" ? str() : diversion;
    v.trunk = decimal(trunk);
    v.other_side = legs.get(c.leg, call_column::id);
    v.secure = secure;
    v.username = trunks.get(trunk, str("reg_user"));
    // The registration account serves as user name when no separate one is set.
    if (v.username.empty()) v.username = trunks.get(trunk, str("reg_account"));
    v.password = trunks.get(trunk, str("reg_pass"));
    v.accept_redirect = trunks.get(trunk, str("redirect")) == "true";
    v.codec = trunks.get(trunk, str("codecs"));
    // On unless the column says "false", so an empty column locks the codec. accept_redirect above
    // works the other way and needs an explicit "true".
    v.codec_lock = trunks.get(trunk, str("codec_lock")) != "false";
    v.analyse_dtmf = !c.confirm.empty();

    // The leg is created before the dialog is started, so out_leg is already set and the row is
    // there when the start command goes out.
    int leg = leg_create(false, str(), call_id, from, to, c.cobj, secure);
    out_leg = leg;
    srv_start_dialog(v);

    // These columns keep what later steps need once this function has returned: cu the account, cr
    // the global number, and cp, cd and cc the charging texts.
    legs.set(leg, call_column::trunk, decimal(trunk), false, true);
    legs.set(leg, call_column::cu, decimal(c.account), false, true);
    legs.set(leg, call_column::cr, c.global, false, true);
    legs.set(leg, call_column::cp, charge.cp, false, true);
    legs.set(leg, call_column::cd, charge.cd, false, true);
    legs.set(leg, call_column::cc, charge.cc, false, true);
    legs.set(leg, call_column::to, to, false, true);
    legs.set(leg, call_column::from, from, false, true);
    legs.set(leg, call_column::inbound, str("false"), false, true);
    legs.set(leg, call_column::symbol, c.confirm, false, true);
    // The preference of the dial-plan entry in use. Given to dial as start, it makes the search go
    // on after this entry, as the retry above does.
    legs.set(leg, call_column::prio, decimal(preference), false, true);
    legs.set(leg, call_column::number, c.number, false, true);
    legs.set(leg, call_column::type, str("trunk"), false, true);

    if (v.accept_redirect)
        log_line(LOG_APP, 5, str::format("Charge user %s for redirecting calls", get_user_name(c.account)));
    // The line was allocated before the leg existed, so it is tied to the leg only now. A line of
    // 0 means the allocation succeeded without naming one.
    if (line != 0) coline_assign_leg(line, leg);
    // The timer is set under the call object's id, not the new leg's call id.
    int ms = request_timeout_ms(trunk);
    if (ms != 0)
        srv_set_dialog_timeout(cobjs.get(c.cobj, call_column::id), decimal(ms),
                               str("request-timeout"), str());
    return 0;
}

// Sends the call back into this system as a new one. No rate check, CO line or request timer
// applies, and the charging columns are not set.
int loopback_call(int& out_leg, const dial_context& c, const str& request_uri) {
    str call_id = make_call_id();
    str from_text = cobjs.get(c.cobj, call_column::from);
    sip_address from(from_text);
    str ani = get_user_ani(c.account);
    // The ANI replaces the user part only when the From address belongs to a user known here. With
    // ANI 3015, a From of 41 at a local domain becomes 3015 at that domain, while an outside
    // caller's address stays as it is.
    if (!ani.empty() &&
        find_user_at_domain(str::format("%s@%s", from.uri().get_user(), from.uri().get_host()), false) != 0) {
        from.uri().set_user(ani);
        from_text = from.print_name_addr();
    }
    sip_address target(request_uri);

    start_dialog_values v;
    v.call_id = call_id;
    v.uri = str::format("<%s>", target.uri().print());
    v.from = from_text;
    v.to = target.print_name_addr();
    v.outbound_proxy = str("sip:loopback");
    v.identity = get_user_name_addr(c.account, str());
    v.clip = identity_withheld(c.cobj, c.account, c.domain, c.global);
    v.privacy_style = str("rfc3325");
    v.diversion = cobjs.get(c.cobj, call_column::diversion);
    v.trunk = str("0");
    v.other_side = legs.get(c.leg, call_column::id);
    v.secure = legs.get(c.leg, call_column::sec) == "true";
    v.codec_lock = false;
    v.analyse_dtmf = !c.confirm.empty();

    int leg = leg_create(false, str(), call_id, v.from, v.to, c.cobj, v.secure);
    out_leg = leg;
    srv_start_dialog(v);
    // The leg is marked "lo" although the dialog was given trunk "0", so code reading the leg can
    // tell a loopback from a numbered trunk.
    legs.set(leg, call_column::trunk, str("lo"), false, true);
    legs.set(leg, call_column::cu, decimal(c.account), false, true);
    // The local form is stored here, where a trunk leg stores the global one.
    legs.set(leg, call_column::cr, c.local, false, true);
    legs.set(leg, call_column::symbol, c.confirm, false, true);
    legs.set(leg, call_column::inbound, str("false"), false, true);
    legs.set(leg, call_column::number, c.number, false, true);
    // Takes over the call object's type instead of "trunk".
    legs.set(leg, call_column::type, cobjs.get(c.cobj, call_column::type), false, true);
    return 0;
}

// Rings an account of the caller's own domain. No out_leg is passed in, so a ringing extension is
// reported as result 0 with out_leg still 0.
int local_account_call(const dial_context& c, const str& name) {
    int account = find_user(c.domain, name, false);
    if (account == 0) return 1;
    if (!is_extension(account)) {
        // A bare name read as a URI would be a host without user, which
        // routing sends back here: the account's own address instead.
        cobj_route_to_destination(c.account, c.cobj, build_request_uri(name, c.domain), str());
        return 5;
    }
    // Registrations are those of the hot-desk user for this account, while the capacity test below
    // is made on the account itself.
    std::vector<int> regs = get_user_registrations(get_hot_desk_user(account), str());
    if (!regs.empty() && extension_can_take_call(account, true, false)) {
        cobj_ring_registrations(regs, c.cobj, c.leg, cobjs.get(c.cobj, call_column::from),
                                cobjs.get(c.cobj, call_column::to), c.account, account, false, ringtone_internal, str(),
                                false);
        return 0;
    }
    log_line(LOG_APP, 5,
             str::format("Could not start call to extension %s because there is no registration or the extension is "
                         "busy",
                         name));
    return 4;
}

// Finds the first dial-plan entry after the preference start and places the call there.
int dial(int& out_leg, const dial_context& c, int start) {
    // Cleared before the first return, so a caller can read out_leg after any result.
    out_leg = 0;
    // A call object already gone would get a leg nothing ever removes.
    if (!cobjs.has_row(c.cobj)) return 1;
    sip_uri uri(c.number);
    dial_context ctx = c;
    str scheme = uri.get_scheme();
    // Only the user part of a SIP URI is converted and its host is kept. Any other text is taken
    // as the number as a whole and gets the domain's own address.
    if (scheme == "sip" || scheme == "sips") {
        str user = uri.get_user();
        ctx.local = to_local_number(c.domain, user);
        ctx.global = to_global_number(c.domain, user);
        uri.set_user(ctx.local);
    } else {
        ctx.local = to_local_number(c.domain, c.number);
        ctx.global = to_global_number(c.domain, c.number);
        uri = build_request_uri(ctx.local, c.domain);
    }
    int coline = cobjs.cell(c.cobj, call_column::tp).to_int();
    dialplan_result r = dialplan_evaluate(c.account, uri, coline, start, c.leg);
    // A trunk result needs a request URI and an existing trunk row. Loopback is tried next, and a
    // request URI that is still left is taken as the name of a local account.
    if (r.trunk != 0 && !r.request_uri.empty() && trunks.has_row(r.trunk))
        return trunk_call(out_leg, ctx, r.trunk, r.request_uri, r.preference);
    if (r.loopback) return loopback_call(out_leg, ctx, r.request_uri);
    if (!r.request_uri.empty()) return local_account_call(ctx, r.request_uri);
    return 1;
}

}  // namespace

int cobj_dial_number(int& out_leg, int cobj, int leg, int account, const str& number, const str& confirm,
                     int start) {
    // The domain comes from the call object, not from the account. The local and global forms are
    // left empty for dial to fill.
    dial_context c{cobj, leg, account, cobjs.cell(cobj, call_column::domain).to_int(), number, confirm, str(), str()};
    return dial(out_leg, c, start);
}

bool trunk_failover_allowed(int trunk, int code, const str& number) {
    str mode = trunks.get(trunk, str("failover"));
    // "only_5xx" also covers 408 and codes of 600 and up, and "except_busy" refuses just 486. A
    // 404 thus moves on under "always" and "except_busy" but not under "only_5xx".
    bool allowed = mode == "always" || (mode == "only_5xx" && (code >= 500 || code == 408)) ||
                   (mode == "except_busy" && code != 486);
    // Asking has a side effect: each call that answers true sends a mail, so ask once per failed
    // attempt.
    if (allowed) send_trunk_failover_email(trunk, code, number);
    return allowed;
}

void send_trunk_failover_email(int trunk, int code, const str& number) {
    int domain = trunks.get(trunk, str("domain")).to_int();
    // The texts are in the language of the trunk's domain.
    str language = get_domain_web_language(domain);
    str subject = str::format("%s %s@%s %s %d", translate(str(), str("trunk_fail_subj1"), language),
                              trunks.get(trunk, str("name")), get_domain_name(domain),
                              translate(str(), str("trunk_fail_subj2"), language), code);
    str body = str::format("%s %s %s", translate(str(), str("trunk_fail_body1"), language), number,
                           translate(str(), str("trunk_fail_body2"), language));
    // Control bytes are removed before wrapping; in the other order the line breaks put in by
    // wrap_text would be stripped again.
    send_admin_email(s_email_trunk_failover, without_controls(subject), wrap_text(without_controls(body), 72),
                     str());
}
