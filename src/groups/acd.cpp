// The queue handler's life for one event (loading and write-back of its
// call-object columns), its common operations and the entry of a call into
// the queue.
#include "groups/acd.h"

#include "calls/call_events.h"
#include "calls/call_objects.h"
#include "calls/call_recording.h"
#include "calls/destination_routing.h"
#include "calls/leg_termination.h"
#include "calls/time_segments.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/registration_query.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "groups/column_writer.h"
#include "groups/timer_seconds.h"
#include "link/dialog_state_command.h"
#include "link/dialog_timer_commands.h"
#include "link/media_commands.h"
#include "messaging/blacklist_notices.h"
#include "sip/constants.h"
#include "sip/uri.h"
#include "trunkcalls/dial_plans.h"
#include "voice/caller_screening.h"
#include "voice/service_flags.h"
#include "config/phone_number.h"

// Takes a new call into a queue: on_new_call screens the caller, tries the redirects, starts the
// wait timer and plays the welcome. An acd object loads the call's columns in its constructor, its
// methods change the copies in memory, and the destructor writes them back. Setting cobj to 0
// gives the call away and turns the write-back off. Agent lists are words split at blanks and
// tabs; acd_agent_list puts the escalation agents after the primary ones.
std::vector<str> acd_agent_list(int queue_row, bool escalation) {
    std::vector<str> names = split_to_list(acds.get(queue_row, str("agents")), " \t");
    if (escalation)
        for (const str& w : split_to_list(acds.get(queue_row, str("escagents")), " \t")) names.push_back(w);
    return names;
}

// A leg of 0 means the leg noted in the call's row. Each column is kept twice, as the working
// value and as loaded, so that the destructor can hand both to the writer.
acd::acd(int c, int l) : cobj(c), leg(l) {
    if (leg == 0) leg = cobjs.get(cobj, str("leg")).to_int();
    dialog_id = legs.get(leg, str("id"));
    queue = cobjs.get(cobj, str("iu")).to_int();
    domain = get_user_domain(queue);
    is = loaded_is = cobjs.get(cobj, str("is"));
    if_ = loaded_if = cobjs.get(cobj, str("if"));
    i1 = loaded_i1 = cobjs.get(cobj, str("i1"));
    i2 = loaded_i2 = cobjs.get(cobj, str("i2"));
    i3 = loaded_i3 = cobjs.get(cobj, str("i3"));
    loaded_i4 = cobjs.get(cobj, str("i4"));
    i4 = loaded_i4.to_int();
}

// Changes to the state and the i columns reach the row only here. Code that reads the row during
// the event still finds the loaded values.
acd::~acd() {
    // A call that ended during the event, or was handed to another type,
    // keeps whatever is in its row now.
    if (!cobj || !cobjs.has_row(cobj)) return;
    cobj_column_writer w(cobj, true);
    w.put("is", is, loaded_is);
    w.put("if", if_, loaded_if);
    w.put("i1", i1, loaded_i1);
    w.put("i2", i2, loaded_i2);
    w.put("i3", i3, loaded_i3);
    // i4 is a number: "007" read and 7 kept is no change.
    if (i4 != loaded_i4.to_int()) w.put("i4", decimal(i4), loaded_i4);
}

int acd::queue_row() const { return users.get(queue, str("id")).to_int(); }

// Setting the state it already has does nothing, so the segment is not set again. "ringing"
// selects "dr", "connected" "dt", and any other state "dw".
void acd::set_state(const str& s) {
    if (s == is) return;
    // init, waiting and next share "dw": the call keeps its place in line.
    const char* segment = s == "connected" ? "dt" : s == "ringing" ? "dr" : "dw";
    cobj_set_segment(cobj, str(segment));
    is = s;
}

// An empty destination leaves the call in the queue. Otherwise cobj is 0 on return, so the caller
// must not go on handling the call through this object.
void acd::redirect(const str& destination, const str& reason) {
    if (destination.empty() || !cobj) return;
    sip_uri uri = build_request_uri(destination, get_user_domain(queue));
    cobjs.set(cobj, str("tr"), reason, false, false);
    int c = cobj;
    cobj_set_segment(c, str());
    // The call belongs to the new destination from here on.
    cobj = 0;
    cobj_route_to_destination(queue, c, uri, str());
}

// The queue's own music counts only if its row exists and belongs to no domain or to this one: an
// owner of "3" is accepted in domain 3 alone. In all other cases the domain's music is used.
str acd::music_source() {
    int m = acds.get(queue_row(), str("moh")).to_int();
    if (m > 0 && mohs.has_row(m)) {
        str owner = mohs.get(m, str("domain"));
        if (owner.empty() || owner.to_int() == domain) return mohs.get(m, str("string"));
    }
    return get_domain_moh(domain);
}

void acd::play(const str& prompts, bool loop) {
    srv_set_dialog_state(leg, dialog_id, prompts, loop, !loop, false, str(), true, 200, str("Ok"), str(), false);
}

// For "ivr" the call becomes connected only when an announcement is about to play. on_new_call
// deals with an empty contyp and "always" itself.
void acd::mark_connected_for_ivr() {
    if (acds.get(queue_row(), str("contyp")) == "ivr") cobj_set_state(cobj, c_connected);
}

namespace {

// Calls f with each word of the queue row's agent list (and escalation
// agents) until f answers true; true when it did. The list is walked in
// place: a queue of many agents usually answers at its first word.
template <class F>
bool any_agent(int queue_row, bool escalation, F f) {
    for (int pass = 0; pass < (escalation ? 2 : 1); pass++) {
        str list = acds.get(queue_row, str(pass ? "escagents" : "agents"));
        int n = list.length(), at = 0;
        while (at < n) {
            while (at < n && (list.at(at) == ' ' || list.at(at) == '\t')) at++;
            // The word is the range from at up to end. In "41  42" the first is 0 to 2; the blanks
            // move at to 4, and the second is 4 to 6. Trailing blanks leave end equal to at, and f
            // is not called.
            int end = at;
            while (end < n && list.at(end) != ' ' && list.at(end) != '\t') end++;
            if (end > at && f(list.substr(at, end - at))) return true;
            at = end;
        }
    }
    return false;
}

}  // namespace

// Searches for one extension that is not on do-not-disturb and negates the result, so the walk
// stops at the first available agent. Words that are not extensions count as absent, and an empty
// list therefore gives true.
bool acd::all_agents_logged_out(bool escalation) {
    return !any_agent(queue_row(), escalation, [&](const str& word) {
        int a = find_user(domain, word, false);
        if (!is_extension(a)) {
            log_app(5, str::format("Account %s is not an extension", word));
            return false;
        }
        return !is_dnd_for_caller(a, 0);
    });
}

// Looks at registrations only: an agent on do-not-disturb with a registered phone still makes this
// false. As above, an empty list gives true.
bool acd::all_agents_unregistered(bool escalation) {
    return !any_agent(queue_row(), escalation, [&](const str& word) {
        int a = find_user(domain, word, false);
        if (!is_extension(a)) {
            log_app(5, str::format("Account %s is not an extension", word));
            return false;
        }
        return !get_user_registrations(a, str()).empty();
    });
}

namespace {

// The night-service destination of the queue row, empty when no pair of
// flag and night words applies. The search ends at the first pair with an
// empty word.
str night_destination(acd& h, int row) {
    str flags = acds.get(row, str("flag"));
    str nights = acds.get(row, str("night"));
    std::vector<str> f = split_to_list(flags, " \t");
    std::vector<str> n = split_to_list(nights, " \t");
    // Flags and destinations are paired by position, and words beyond the shorter list are
    // ignored. With flags "#l 85" and nights "200 201", 200 is taken when the primary agents are
    // logged out, otherwise 201 if service flag 85 is on.
    for (size_t k = 0; k < f.size() && k < n.size(); k++) {
        // A night word that normalizes to nothing also ends the search, so the pairs after it are
        // not tried.
        str d = normalize_phone_number(h.domain, n[k]);
        if (f[k].empty() || d.empty()) break;
        str flag = f[k].to_lower();
        if (flag == "#l") {
            if (!h.all_agents_logged_out(false)) continue;
            log_app(8, str::format("ACD: primary agents are logged out. Send calls to %s", d));
        } else if (flag == "#e") {
            if (!h.all_agents_logged_out(true)) continue;
            log_app(8, str::format("ACD: All agents are logged out. Send calls to %s", d));
        } else if (flag == "#r") {
            if (!h.all_agents_unregistered(true)) continue;
            log_app(8, str::format("ACD: All agents are unregistered. Send calls to %s", d));
        } else if (flag == "#t") {
            // No condition is tested here, so pairs after a "#t" are never reached.
            log_app(8, str::format("ACD: Night service always is set. Send calls to %s", d));
        } else {
            // Looked up as it was written, not in the lower-case form used for the # words.
            int account = find_user(h.domain, f[k], false);
            if (users.get(account, str("type")) != "srvflags") {
                log_app(3, str::format("ACD: Account %s is not a Service Flag", f[k]));
                continue;
            }
            if (srvflag_state(account) != "true") continue;
            log_app(8, str::format("ACD: Night service is active. Send calls to %s", d));
        }
        return d;
    }
    return str();
}

}  // namespace

void acd::on_new_call() {
    if (!cobj || !cobjs.has_row(cobj)) return;
    cobj_drop_other_legs(cobj, leg);
    // Clears a timeout left on the dialog from before, ahead of the queue's own "wait" timeout set
    // further down.
    srv_clear_dialog_timeout(dialog_id);
    cobj_set_state(cobj, c_idle);

    str number = caller_global_number(cobj, domain);
    // Comes before the call can be set to connected, so a blacklisted caller is ended with 486
    // while still idle. A caller without a number is not checked.
    if (!number.empty() && adrbook_number_type(0, number, domain) == c_black) {
        log_app(5, str::format("ACD: Caller %s is on black list, dropping the call", number));
        send_domain_blacklist_email(cobj, number, domain);
        cobj_terminate(cobj, 486, c_black_listed);
        return;
    }

    int row = queue_row();
    str contyp = acds.get(row, str("contyp"));
    // An empty setting means "always". Other values leave the call idle for now.
    if (contyp.empty() || contyp == "always") cobj_set_state(cobj, c_connected);
    i1 = str();
    i2 = str();

    int p = acds.get(row, str("prio")).to_int();
    // A missing, zero or negative priority counts as 1.
    if (p < 1) p = 1;
    cobjs.set(cobj, str("priority"), decimal(p), false, false);
    log_app(6, str::format("ACD: Set priority to %s", decimal(p)));

    str destination;
    str primary = acds.get(row, str("primary_logged_out"));
    str all_out = acds.get(row, str("all_logged_out"));
    str unregistered = acds.get(row, str("all_unregistered"));
    // The order decides. The first test looks at the primary agents alone, the next two include
    // the escalation agents. If everyone is logged out and both destinations are set,
    // primary_logged_out wins. The flag and night pairs are read only when none of the three
    // applies.
    if (!primary.empty() && all_agents_logged_out(false)) {
        destination = primary;
        log_app(8, str::format("ACD: primary agents are logged out. Send calls to %s", destination));
    } else if (!all_out.empty() && all_agents_logged_out(true)) {
        destination = all_out;
        log_app(8, str::format("ACD: All agents are logged out. Send calls to %s", destination));
    } else if (!unregistered.empty() && all_agents_unregistered(true)) {
        destination = unregistered;
        log_app(8, str::format("ACD: All agents are unregistered. Send calls to %s", destination));
    } else {
        destination = night_destination(*this, row);
    }

    if (!destination.empty()) {
        log_app(8, str("ACD: Night service"));
        sip_uri uri = build_request_uri(destination, domain);
        int c = cobj;
        // Handed away: this handler writes nothing over the new type's row,
        // and the redirect leaves no end reason.
        cobj = 0;
        cobj_route_to_destination(queue, c, uri, cobjs.get(c, str("to")));
        // Given c and not cobj, which is already 0 here.
        post_welcome(queue, c, is, str("redirected"));
        return;
    }

    str cmc;
    str add_adr = acds.get(row, str("add_adr"));
    int entry = 0;
    if (add_adr.is_integer()) {
        entry = adrbook_entry_for_caller(cobj, 0, domain, add_adr.to_int());
        if (entry) cmc = adrbook.get(entry, str("cmc"));
    }
    // 0 when no address book entry was looked up or found. The destructor writes it to the row
    // with the other columns.
    i4 = entry;
    str add_cmc = acds.get(row, str("add_cmc"));
    if (cmc.empty() && !add_cmc.empty()) {
        str v = make_cmc(cobj, domain, add_cmc);
        if (!v.empty() && entry) adrbook.set(entry, str("cmc"), v, true, false);
    }
    if (!cmc.empty()) cobj_set_cmc(cobj, cmc);

    // Set only after the redirects, so a call sent elsewhere above does not get this time from the
    // queue.
    cobjs.set(cobj, str("ss"), timestamp::now().to_text(), true, false);

    str wait_time = acds.get(row, str("wait_time"));
    if (!wait_time.empty()) {
        // Below 1 second means 1 second; a huge text never wraps the timer.
        int64_t t = parse_seconds_saturating(wait_time);
        // "0" becomes 1 second. An empty wait_time starts no timer at all.
        if (t < 1) t = 1;
        srv_set_dialog_timeout(dialog_id, timer_ms_text(t), str("wait"), str());
    }

    str welcome = acds.get(row, str("wavfile0"));
    if (welcome.empty()) {
        play(str(), false);
        set_state(str("init"));
        // With no welcome to wait for, the call goes on at once as if an announcement had just
        // ended. The state is set first, so on_eof finds "init".
        on_eof();
        return;
    }
    // Done before the welcome starts, so that an "ivr" queue has the call connected while it
    // plays.
    mark_connected_for_ivr();
    srv_set_moh_file(dialog_id, music_source(), 8192, -128);
    play(welcome, false);
    set_state(str("init"));
}
