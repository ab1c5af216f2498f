// What each star code does: the tests of the dialled text in their fixed
// order, the action of the code that applies, and the state the caller is
// put in.
#include <set>

#include "calls/call_events.h"
#include "calls/call_objects.h"
#include "calls/destination_routing.h"
#include "calls/leg_termination.h"
#include "calls/time_segments.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/extension_settings.h"
#include "config/pattern.h"
#include "config/table.h"
#include "core/log.h"
#include "core/text.h"
#include "core/url_text.h"
#include "groups/agent_groups.h"
#include "groups/agent_membership.h"
#include "groups/call_tap.h"
#include "groups/group_handlers.h"
#include "groups/held_calls.h"
#include "groups/parked_calls.h"
#include "link/dialog_state_command.h"
#include "link/media_commands.h"
#include "messaging/account_events.h"
#include "calls/call_ivr.h"
#include "messaging/maintenance_mail.h"
#include "messaging/voice_messages.h"
#include "sip/address.h"
#include "sip/constants.h"
#include "trunkcalls/dial_plans.h"
#include "voice/auto_callback.h"
#include "groups/starcode.h"

namespace {

// Every change a code makes to the account's own settings is followed by
// its status e-mail.
void set_and_mail(int account, const char* column, const str& value) {
    // The mail does not depend on a change: switching on a setting that is already on still sends
    // one.
    bool changed = set_extension_setting(account, str(column), value);
    // The settings writer already mails a changed hot-desking column.
    if (!(changed && std::string_view(column) == "cfr")) send_extension_status_email(account);
}

}  // namespace

// The first test that applies decides, so the order matters. Whole-text tests for a feature come
// before its prefix test: with an agent login code of *64, dialling *64 logs in to all groups,
// while *64700 fails the whole-text test and later reaches the prefix test with "700" as the rest.
str starcode::run_code(const str& dialled, bool skip_pin) {
    const int acct = account;
    auto code = [&](const char* column) { return domains.get(domain, str(column)); };
    // An empty code never matches.
    auto is = [&](const char* column) {
        str c = code(column);
        return !c.empty() && dialled == c;
    };
    str rest;
    auto begins = [&](const char* column) {
        str c = code(column);
        if (c.empty() || dialled.length() < c.length() || dialled.left(c.length()) != c) return false;
        // Written only on a match. After a failed test, rest still holds what an earlier
        // successful test left there, so it may be used only behind a test that returned true.
        rest = dialled.substr(c.length());
        return true;
    };

    if (dialled.empty()) return str("unavail");
    if (is("code_trace")) return send_last_cdr_email(acct) ? str("trace") : str("unavail");
    // When no caller can be listed, the text is not refused here but runs on through the later
    // tests, and ends as "unavail" if none of them applies. The trace code above returns at once
    // either way.
    if (is("code_white") && list_last_caller(acct, c_white)) return str("white");
    if (is("code_black") && list_last_caller(acct, c_black)) return str("black");
    if (is("code_bcide")) {
        set_and_mail(acct, "block_cid", str::t);
        return str("bcide");
    }
    if (is("code_bcidd")) {
        set_and_mail(acct, "block_cid", str::f);
        return str("bcidd");
    }
    // Only opens the hot-desking dialogue; no setting changes until further keys arrive.
    if (is("code_cfr")) return str("cfr1");
    if (is("code_cfad")) {
        set_and_mail(acct, "cfa", str());
        return str("cfad");
    }
    if (is("code_cfbd")) {
        set_and_mail(acct, "cfb", str());
        return str("cfbd");
    }
    if (is("code_cfnd")) {
        set_and_mail(acct, "cfn", str());
        return str("cfnd");
    }

    // Do-not-disturb; one code for both toggles.
    bool off = is("code_dndd"), on = is("code_dnde");
    // Both tests are true only when the domain uses the same code for on and off. The present
    // setting then decides: with dnd at "true", off becomes true and on false, so the code
    // switches it off.
    if (off && on) {
        bool now_on = get_extension_setting(acct, str("dnd")) == "true";
        off = now_on;
        on = !now_on;
    }
    if (off) {
        set_and_mail(acct, "dnd", str::f);
        if (count_extension_legs(acct) == 0) check_auto_callback(acct);
        return str("dndd");
    }
    if (on) {
        set_and_mail(acct, "dnd", str::t);
        return str("dnde");
    }

    // Agent codes for every agent group.
    bool in = is("code_agent_login"), out = is("code_agent_logout");
    // With a shared code, an extension that is already an agent is logged out and any other is
    // logged in.
    if (in && out) {
        bool agent = is_acd_agent(acct);
        in = !agent;
        out = agent;
    }
    if (in) {
        if (!acd_agent_login_all(acct)) return str("unavail");
        send_extension_status_email(acct);
        log_app(5, str::format("Agent %s logged in", get_user_address(acct)));
        return str("agent_login");
    }
    if (out) {
        if (!acd_agent_logout_all(acct)) return str("unavail");
        send_extension_status_email(acct);
        log_app(5, str::format("Agent %s logged out", get_user_address(acct)));
        return str("agent_logout");
    }

    // Agent codes for one agent group; a name that is no account goes on.
    in = begins("code_agent_login");
    // Kept aside because the logout test overwrites rest when it matches too. The logout's rest is
    // used only if the login code did not match.
    str queue = rest;
    out = begins("code_agent_logout");
    if (in || out) {
        if (!in) queue = rest;
        int group = find_user(domain, queue, false);
        if (group) {
            // Here the toggle looks at membership of this one group, so an agent of other groups
            // is still logged in to it.
            if (in && out) {
                bool member = acd_has_agent(acct, group);
                in = !member;
                out = member;
            }
            if (in) {
                log_app(5, str::format("Agent %s trying to log in to %s", get_user_name(acct), queue));
                if (!acd_agent_login(acct, group)) return str("unavail");
                send_extension_status_email(acct);
                return str("agent_login");
            }
            log_app(5, str::format("Agent %s trying to log out of %s", get_user_name(acct), queue));
            if (!acd_agent_logout(acct, group)) return str("unavail");
            send_extension_status_email(acct);
            return str("agent_logout");
        }
    }

    if (is("code_intercom")) return str("ie");
    // The bare code was taken by the line above, so a match here means that something follows the
    // code, which is refused.
    if (begins("code_intercom")) return str("not_allowed");
    if (is("code_clrvm")) {
        // The settings writer tells the telephones when the value changed;
        // an unchanged (already empty) indication is told again here.
        if (!set_extension_setting(acct, str("vm_indicator"), str())) update_mwi(acct, 0);
        return str("clrvm");
    }
    // This state is never played: on_code sees it and hands the call object to the mailbox, as it
    // does for "mailbox_rec".
    if (is("code_govm")) return str("mailbox");
    // Gets the whole dialled text instead of the rest, since it may have to store the complete
    // code while it asks for the PIN.
    if (begins("code_rec")) return greeting_code(dialled, skip_pin);
    if (is("code_banoe")) {
        set_and_mail(acct, "anonymous", str::t);
        return str("banoe");
    }
    if (is("code_banod")) {
        set_and_mail(acct, "anonymous", str::f);
        return str("banod");
    }
    if (is("code_vme")) {
        // Without an address there is nowhere to send the messages, so both settings stay as they
        // are.
        if (get_extension_setting(acct, str("email_address")).empty()) return str("unavail");
        set_extension_setting(acct, str("vmail_option"), c_vmail_read);
        set_extension_setting(acct, str("email_vmail"), c_vmail_attach);
        return str("vme");
    }
    if (is("code_vmd")) {
        set_extension_setting(acct, str("vmail_option"), c_vmail_keep);
        set_extension_setting(acct, str("email_vmail"), c_vmail_none);
        return str("vmd");
    }

    if (begins("code_cfaa")) {
        if (get_extension_setting(acct, str("predir")).empty()) return str("not_allowed");
        // Keeps the group's name for the rest of the dialogue. It is empty when the bare code was
        // dialled, and that case skips the checks below. A named group must exist and be an
        // attendant, agent group or hunt group.
        second = rest;
        if (rest.empty()) return str("cfaa");
        int group = find_user(domain, rest, false);
        if (!group) return str("not_exist");
        str type = users.get(group, str("type"));
        return type == "attendants" || type == "acds" || type == "hunts" ? str("cfaa") : str("not_allowed");
    }
    // The whole-text off codes were tested earlier, so an off code that starts with this one still
    // works: with *72 for on and *720 for off, dialling *720 ends the forwarding and does not set
    // it to 0.
    if (begins("code_cfae")) {
        if (rest.empty()) return str("cfae");
        // One leading minus sign is dropped, so -700 is stored as 700.
        entry = rest.at(0) == '-' ? rest.substr(1) : rest;
        // Forwarding to the own extension would lead the call back to itself, so it is taken as
        // switching forwarding off and answered with the off state.
        if (find_user(domain, entry, false) == acct) {
            set_and_mail(acct, "cfa", str());
            return str("cfad");
        }
        set_and_mail(acct, "cfa", entry);
        return str("cfae2");
    }
    if (begins("code_cfbe")) {
        // With no number behind the code, this state waits for one to be keyed in. With a number,
        // it is stored at once and also kept in entry for the state that follows. The no-answer
        // code below works the same way.
        if (rest.empty()) return str("cfbe");
        entry = rest;
        set_and_mail(acct, "cfb", rest);
        return str("cfbe2");
    }
    if (begins("code_cfne")) {
        if (rest.empty()) return str("cfne");
        entry = rest;
        set_and_mail(acct, "cfn", rest);
        return str("cfne2");
    }
    if (begins("code_park")) {
        // Only an extension whose orbits setting is "*" is asked for an orbit. Otherwise park_call
        // gets the empty text and the orbit it returns is the one named to the caller.
        if (rest.empty() && get_extension_setting(acct, str("orbits")) == "*") return str("pe");
        int orbit = park_call(acct, rest);
        if (!orbit) return str("park_failed");
        entry = get_user_name(orbit);
        return str("park");
    }
    if (is("code_retrieve")) return str("re");
    if (begins("code_conf")) return conference_code(rest);
    if (begins("code_transfer")) {
        // Set by transfer_code when the held call has no far party; the text is then tried against
        // the remaining codes as if the transfer code had not matched.
        bool go_on = false;
        str s = transfer_code(rest, go_on);
        if (!go_on) return s;
    }
    if (is("code_c2")) return cell_phone_code();
    if (tap_code(dialled)) return str("tap");
    if (begins("code_wakeup")) return wakeup_code(rest);
    if (is("code_credit")) return str("credit");
    if (begins("code_cleanup")) return cleanup_code(rest);
    return str("unavail");
}

bool starcode::list_last_caller(int for_account, const str& type) {
    // Takes the newest record of the extension, whatever came of that call. An unknown caller or
    // an empty user part gives no number to list, and entry is left untouched.
    int row = cdre.find_last(str("u"), decimal(for_account));
    if (!row) return false;
    sip_address from(cdre.get(row, str("f")));
    if (is_unknown_destination(from)) return false;
    str number = from.uri().get_user();
    if (number.empty()) return false;
    entry = number;
    // An existing entry for the number only changes its type, so a number moves from white to
    // black or back and is not listed twice.
    int listed = adrbook.find2(str("number"), number, str("user"), decimal(for_account));
    if (listed) {
        adrbook.set(listed, str("type"), type, true, true);
        return true;
    }
    listed = adrbook.create_row(false);
    adrbook.set(listed, str("domain"), users.get(for_account, str("domain")), false, false);
    adrbook.set(listed, str("user"), decimal(for_account), false, false);
    adrbook.set(listed, str("number"), number, false, false);
    adrbook.set(listed, str("display_number"), number, false, false);
    adrbook.set(listed, str("type"), type, true, true);
    return true;
}

str starcode::greeting_code(const str& dialled, bool skip_pin) {
    const int acct = account;
    str code = domains.get(domain, str("code_rec"));
    // The PIN is asked for unless the domain setting is exactly "false", so an unset one also
    // asks, but only if the extension has a PIN. The whole dialled text waits in second so that it
    // can be run again with skip_pin, and entry is emptied to collect the keys.
    if (!skip_pin && domains.get(domain, str("mb_enter_pin")) != "false" &&
        !get_extension_setting(acct, str("mb_pin")).empty()) {
        second = dialled;
        entry = str();
        return str("pin");
    }
    str rest = dialled.substr(code.length());
    // Blocks only the extension's own greetings. Recording for an IVR node, attendant or agent
    // group below works without a mailbox.
    bool mailbox_off = get_extension_setting(acct, str("mb_enable")) == "false";
    if (rest.empty()) return mailbox_off ? str("unavail") : str("mailbox_rec");
    if (rest.at(0) == '*') {
        if (mailbox_off) return str("unavail");
        int n = rest.substr(1).to_int();
        // Personal greetings are numbered 1 to 5, and anything else means 1: *3 behind the code
        // selects greeting 3, *8 selects greeting 1.
        if (n < 1 || n > 5) n = 1;
        std::set<str> with = split_to_set(get_extension_setting(acct, str("personal_greetings")), ' ');
        std::set<str> without = with;
        // Both outcomes are prepared now, the list with this greeting and the list without it.
        // With "1 3" stored and greeting 2 chosen, they are 1, 2, 3 and 1, 3. They are encoded so
        // that each list stays one word of the entry, whose words are separated by spaces.
        with.insert(decimal(n));
        without.erase(decimal(n));
        entry = str::format("%s %d %s %s %s %s", "extensions", users.get(acct, str("id")).to_int(),
                            personal_greeting_path(acct, decimal(n)), "personal_greetings",
                            url_encode(join_set(with)), url_encode(join_set(without)));
        return str("prerec");
    }
    int target = find_user(domain, rest.word(0, '*'), false);
    if (!target) return str("unavail");
    str type = users.get(target, str("type"));
    // Two numbers are in use: target is the row in users and goes into the file name, while row is
    // the row in the type's own table and is where the column is found.
    int row = users.get(target, str("id")).to_int();
    int n = rest.word(1, '*').to_int();
    str file, column, admin;
    if (type == "ivrnodes") {
        file = str::format("recordings/ivr%d.wav", target);
        column = str("wavfile");
        admin = ivrnodes.get(row, str("admin"));
    } else if (type == "attendants") {
        // The number after the star picks the recording, and one out of range falls back to 0. For
        // an attendant, 700*2 gives an att2_ file and column wf2, while 700 or 700*8 gives the
        // main file and wavfile. Agent groups below accept 0 to 9 and always have the number in
        // both names.
        if (n < 0 || n > 5) n = 0;
        file = n ? str::format("recordings/att%d_%d.wav", n, target) : str::format("recordings/att%d.wav", target);
        column = n ? str::format("wf%d", n) : str("wavfile");
        admin = attendants.get(row, str("admin"));
    } else if (type == "acds") {
        if (n < 0 || n > 9) n = 0;
        file = str::format("recordings/acd%d_%d.wav", n, target);
        column = str::format("wavfile%d", n);
        admin = acds.get(row, str("admin"));
    } else {
        return str("unavail");
    }
    // An empty list sets no limit. Otherwise the extension's name must match at least one of the
    // patterns, which are separated by spaces.
    if (!admin.empty()) {
        str name = get_user_name(acct);
        bool admitted = false;
        // At most one word per byte, so the loop ends on any list.
        for (int i = 0; i < admin.length() && !admitted; i++) {
            str word = admin.word(i, ' ');
            if (word.empty()) break;
            admitted = match_number_pattern(name, word);
        }
        if (!admitted) return str("unavail");
    }
    // Same leading words as for a personal greeting: table, row, file and column. The two lists at
    // the end are missing here, as this column holds no list of numbers.
    entry = str::format("%s %d %s %s", type, row, file, column);
    return str("prerec");
}

str starcode::conference_code(const str& rest) {
    int room = 0;
    // Account 0 gives false, so a failed lookup can be passed in directly. The room's own type is
    // in the conferences table, reached through the id of its users row.
    auto open_room = [](int a) {
        return a && users.get(a, str("type")) == "conferences" &&
               conferences.get(users.get(a, str("id")).to_int(), str("type")) == "open";
    };
    // The bare code takes the first open room that the search returns. A named room that is
    // missing or not open is not replaced by another one.
    if (rest.empty()) {
        for (int a : users.select2(str("domain"), decimal(domain), str("type"), str("conferences"), 2147483647, 0,
                                   false))
            if (open_room(a)) {
                room = a;
                break;
            }
    } else {
        int a = find_user(domain, rest, false);
        if (open_room(a)) room = a;
    }
    if (!room) {
        log_app(5, str("Conference: No suitable conference room found"));
        return str("unavail");
    }
    std::vector<int32_t> own = legs.select(str("ext"), decimal(account), 2147483647, 0, false);
    if (own.empty()) {
        log_app(5, str("Conference: No calls found"));
        return str("unavail");
    }
    for (int l : own) {
        // The list was taken before the loop, and dropping legs for one call may have removed a
        // leg that is still to come. The dialling leg is left out because its call joins last.
        if (l == leg || !legs.has_row(l)) continue;
        int other_call = legs.get(l, str("ref")).to_int();
        int party = cobj_other_leg(other_call, l);
        // A call without a far party has nobody to bring into the room.
        if (!party || other_call == cobj) continue;
        // The call is tied to the far party before the other legs are dropped, so the call object
        // lives on with that party while the extension's own leg ends.
        cobjs.set(other_call, str("leg"), decimal(party), true, false);
        cobj_drop_other_legs(other_call, party);
        str party_id = legs.get(party, str("id"));
        srv_set_dialog_state(party, party_id, str(), false, false, false, str(), false, 200, c_ok, str(), false);
        srv_set_moh_file(party_id, str(), 0, -512);
        cobj_set_ivr(other_call, room, str("conference"));
        conference(other_call, 0).join_adhoc(account);
    }
    // The caller follows once the other parties are in. With no other calls to move, the caller
    // enters the room alone.
    cobj_set_segment(cobj, str());
    cobj_set_ivr(cobj, room, str("conference"));
    conference(cobj, 0).join_adhoc(account);
    // The room's handler owns the call object now, so neither the destructor nor on_code may touch
    // it further.
    cobj = 0;
    return str("trans");
}

str starcode::transfer_code(const str& rest, bool& go_on) {
    if (rest.empty()) {
        log_app(5, str("Transfer: No destination behind the code"));
        return str("unavail");
    }
    int held = latest_held_leg(account);
    if (!held) return str("unavail");
    sip_uri destination = build_request_uri(rest, domain);
    int other_call = legs.get(held, str("ref")).to_int();
    // With extension A holding B, the held call is cut down to B and then routed to the
    // destination. A's star-code call is a separate call object and stays up to hear the result.
    int party = cobj_other_leg(other_call, held);
    if (!party) {
        go_on = true;
        return str();
    }
    cobjs.set(other_call, str("leg"), decimal(party), true, false);
    cobj_drop_other_legs(other_call, party);
    cobj_route_to_destination(account, other_call, destination, str());
    return str("trans");
}

str starcode::cell_phone_code() {
    str prefix = domains.get(domain, str("code_callcell"));
    if (get_extension_setting(account, str("cell_dis")).empty() || prefix.empty()) return str("unavail");
    int held = latest_held_leg(account);
    // A held leg that has a trunk is refused, so only a call held on a leg without one can be
    // moved to the cell phone.
    if (!held || !legs.get(held, str("trunk")).empty()) return str("unavail");
    int other_call = legs.get(held, str("ref")).to_int();
    int party = cobj_other_leg(other_call, held);
    if (!party) return str("unavail");
    cobjs.set(other_call, str("leg"), decimal(party), true, false);
    cobj_drop_other_legs(other_call, party);
    // The destination is the domain's prefix followed by the extension's own name: prefix 99 and
    // extension 701 give 99701. Routing then treats it like a dialled number.
    sip_uri destination = build_request_uri(str::format("%s%s", prefix, get_user_name(account)),
                                            users.get(account, str("domain")).to_int());
    cobj_route_to_destination(account, other_call, destination, str());
    return str("trans");
}

bool starcode::tap_code(const str& dialled) {
    struct tap_kind {
        const char* code;
        const char* column;
        const char* mode;
        const char* not_found;
        const char* denied;
        const char* no_call;
    };
    static const tap_kind kinds[] = {
        {"code_barge", "barge", "barge", "Call barge in to %s failed, user not found",
         "Call barge in to %s failed, permission denied", "Call barge in: No call found"},
        {"code_teach", "teach", "teach", "Teach to %s failed, user not found", "Teach to %s failed, permission denied",
         "Teach: No call found"},
        {"code_listen", "listen", "listen", "Listen to %s failed, user not found",
         "Listen to %s failed, permission denied", "Listen: No call found"},
    };
    // Each failure goes on with the next kind, then with the codes after.
    for (const tap_kind& k : kinds) {
        str c = domains.get(domain, str(k.code));
        if (c.empty() || dialled.length() < c.length() || dialled.left(c.length()) != c) continue;
        str rest = dialled.substr(c.length());
        int target = find_user(domain, rest, false);
        if (!target) {
            log_app(5, str::format(k.not_found, rest));
            continue;
        }
        if (!extension_permits(account, target, str(k.column), false)) {
            log_app(5, str::format(k.denied, rest));
            continue;
        }
        // One leg of the target is enough; if it has several calls, the first one found is tapped.
        int tapped = legs.find(str("ext"), decimal(target));
        if (!tapped) {
            log_app(5, str(k.no_call));
            continue;
        }
        if (tap_call(tapped, leg, str(k.mode))) return true;
    }
    return false;
}

str starcode::wakeup_code(const str& rest) {
    if (rest.empty()) return str("wkw");
    int target = find_user(domain, rest, false);
    if (!target || !is_extension(target) || !extension_permits(account, target, str("cleanup"), false))
        return str("unavail");
    // From here the dialogue acts for the other extension.
    account = target;
    // Written directly because the destructor does not write iu back. Without this, the next event
    // would load the dialling extension again and set its wake-up time.
    cobjs.set(cobj, str("iu"), decimal(target), true, false);
    return str("wkw");
}

str starcode::cleanup_code(const str& rest) {
    int target = rest.empty() ? 0 : find_user(domain, rest, false);
    if (target && is_extension(target)) {
        if (extension_permits(account, target, str("cleanup"), false)) {
            // Holds the users row number, not the name that was dialled, so the confirming key
            // needs no second lookup. A refused target ends in "not_allowed" and does not fall
            // back to the caller's own extension.
            entry = decimal(target);
            return str("cleanup");
        }
        log_app(5, str::format("Cleaning up of extension %s failed, permission denied", rest));
        return str("not_allowed");
    }
    // Nothing is reset before the caller confirms with "#".
    entry = decimal(account);
    return str("cleanup");
}
