/*
 * Builds the XML state that a web client polls for: its own account, watched extensions and their
 * calls, conferences and queues. web_client_state_answer is the entry: the token "start" yields a
 * full snapshot and subscribes the session to changes, and any other token waits for a change. The
 * snapshot first turns the account's "pacusers" setting into a watch map from name to account,
 * which then selects the extensions and calls. Section builders return an empty string when they
 * have nothing to report, so their wrapper elements are left out. The session's notification
 * record is shared state, accessed here under notification_mutex.
 */
#include "admin/web_client_state.h"

#include <set>

#include "admin/ajax_answers.h"
#include "admin/state_changes.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/pattern.h"
#include "config/registration_query.h"
#include "config/registrations.h"
#include "config/table.h"
#include "core/xml.h"
#include "groups/acd_selection.h"
#include "groups/acd_views.h"
#include "sip/address.h"
#include "sip/constants.h"
#include "web/http_session.h"
#include "web/web_sessions.h"
#include "core/html_text.h"

namespace {

const str c_users_type("type");

str x(const str& v) { return xml_escape(v); }

// The "id" cell of a users row is the row number in the table belonging to its type: extensions,
// acds or conferences. Callers must therefore know the type before using the result.
int extension_row_of(int account) { return users.get(account, str("id")).to_int(); }

bool registered(int account) { return !get_user_registrations(account, str()).empty(); }

// The opening of an "<extension>" or "<me>" element: the names, the
// do-not-disturb and voicemail columns, credit and registration.
str state_head(const char* element, const str& name, int account, int extension_row) {
    // The element is left open so that callers can append forwarding and queue membership before
    // closing it. Credit comes from the users row, the names and flags from the extensions row.
    return str::format("<%s><account>%s</account><firstName>%s</firstName><lastName>%s</lastName>"
                       "<doNotDisturb>%s</doNotDisturb><voicemail>%s</voicemail><credit>%s</credit>"
                       "<registered>%s</registered>",
                       element, x(name), xml_name_text(extensions.get(extension_row, str("first_name"))),
                       xml_name_text(extensions.get(extension_row, str("display_name"))),
                       x(extensions.get(extension_row, str("dnd"))),
                       x(extensions.get(extension_row, str("vm_indicator"))), x(users.get(account, str("credit"))),
                       str(registered(account) ? "true" : "false"));
}

// The account of the alias of that name in the domain; 0 when none.
int alias_account(int domain, const str& name) {
    int alias = user_alias.find2(str("domain"), str::format("%d", domain), str("name"), name);
    return alias ? user_alias.get(alias, str("user")).to_int() : 0;
}

}  // namespace

// Splits at blanks only, then trims tabs and line ends off each piece. "40 \r\n 41" gives 40 and
// 41 because the middle piece trims to nothing, but "40\t41" stays one entry.
std::vector<str> blank_separated(const str& text) {
    std::vector<str> out;
    int n = text.length(), i = 0;
    while (i < n) {
        while (i < n && text.at(i) == ' ') i++;
        int start = i;
        while (i < n && text.at(i) != ' ') i++;
        str piece = text.substr(start, i - start).trim(str(" \t\r\n"));
        if (!piece.empty()) out.push_back(piece);
    }
    return out;
}

// Returns the second colon-separated piece of what stands before the "@". "sip:40@host" splits
// into "sip" and "40" and gives "40"; "40@host" has only one piece and gives an empty string. A
// run of colons counts as one separator.
str address_user_part(const str& address) {
    int at = address.find("@");
    str before = at < 0 ? address : address.left(at);
    int n = before.length(), i = 0, word = 0;
    while (i < n) {
        while (i < n && before.at(i) == ':') i++;
        int start = i;
        while (i < n && before.at(i) != ':') i++;
        // Reached when only colons were left, so there is no further piece.
        if (i == start) break;
        if (word++ == 1) return before.substr(start, i - start);
    }
    return str();
}

// Line breaks are dropped first, then the text is HTML-escaped. XML predefines no nbsp entity and
// a parser would reject it, so each one is replaced by the numeric reference 160.
str xml_name_text(const str& name) {
    str flat;
    for (int i = 0; i < name.length(); i++) {
        unsigned char c = name.at(i);
        if (c != '\r' && c != '\n') flat += str((const char*)&c, 1);
    }
    str escaped = html_escape(flat);
    str out;
    for (;;) {
        int p = escaped.find("&nbsp;");
        if (p < 0) break;
        out += escaped.left(p);
        out += "&#160;";
        // The entity is 6 characters long. Finished text moves to out, so the next search sees
        // only the remainder.
        escaped = escaped.substr(p + 6);
    }
    out += escaped;
    return out;
}

// Adds to the map without clearing it. The account itself is left out, so callers that need it
// must add it themselves.
void build_watch_map(int domain, int account, watch_map& map, const str& setting) {
    std::vector<str> patterns = blank_separated(get_extension_setting(account, setting));
    if (patterns.empty()) return;
    for (int row : users.select(str("domain"), str::format("%d", domain), 2147483647, 0, false)) {
        if (row == account || users.get(row, c_users_type) != "extensions") continue;
        str name = get_user_name(row);
        for (const str& p : patterns) {
            if (!match_number_pattern(name, p)) continue;
            // The permission is asked for only after a pattern has matched, and once per user: it
            // does not depend on the pattern, so the loop ends whether it is granted or not.
            if (may_watch_dialog(row, account)) map[name] = row;
            break;
        }
    }
}

// Each forwarding column that is set becomes one element: cfb holding 41 gives a busy element
// containing 41. The result belongs inside the element that state_head left open.
str forward_xml(int extension_row) {
    static const char* const items[][2] = {
        {"cfa", "all"}, {"cfr", "redirect"}, {"cfb", "busy"}, {"cfn", "unanswered"}, {"cfd", "unregistered"}};
    str out;
    for (auto& item : items) {
        str v = extensions.get(extension_row, str(item[0]));
        if (!v.empty()) out += str::format("<%s>%s</%s>", item[1], x(v), item[1]);
    }
    return out.empty() ? out : str("<forward>") + out + str("</forward>");
}

// Walks all queues of the domain and compares whole entries, so agent "4" is not found in a list
// holding only "40". extensions_xml calls this once per extension, so the work grows with
// extensions times queues.
str acd_membership_xml(const str& domain, const str& name) {
    str out;
    for (int q : users.select_pair(str("domain"), domain, c_users_type, str("acds"))) {
        int row = extension_row_of(q);
        for (const str& agent : blank_separated(acds.get(row, str("agents"))))
            if (agent == name) {
                out += str::format("<queue>%s</queue>", x(get_user_name(q)));
                // An agent listed twice in a queue still reports that queue once.
                break;
            }
    }
    return out.empty() ? out : str("<acd>") + out + str("</acd>");
}

str extension_xml_head(const str& name, const str& domain, int account, int extension_row) {
    (void)domain;
    return state_head("extension", name, account, extension_row);
}

str me_xml(const str& domain, int account) {
    int row = extension_row_of(account);
    str name = get_user_name(account);
    str out = state_head("me", name, account, row);
    out += forward_xml(row);
    out += acd_membership_xml(domain, name);
    out += "</me>";
    return out;
}

str extensions_xml(const str& domain, const watch_map& map, bool wrap) {
    str out;
    for (auto& entry : map) {
        // The type is read again because the map holds bare account numbers: an entry that is no
        // longer an extension is skipped.
        if (entry.second == 0 || users.get(entry.second, c_users_type) != "extensions") continue;
        int row = extension_row_of(entry.second);
        out += extension_xml_head(entry.first, domain, entry.second, row);
        out += forward_xml(row);
        out += acd_membership_xml(domain, entry.first);
        out += "</extension>";
    }
    // With wrap false the elements are returned bare, without the surrounding list element.
    if (!out.empty() && wrap) out = str("<extensions>") + out + str("</extensions>");
    return out;
}

str call_xml(int cobj, int leg, int party_a, int party_b, const str& from, const str& to, const watch_map& map) {
    bool ours = false;
    for (auto& entry : map)
        if (entry.second != 0 && (entry.second == party_a || entry.second == party_b)) ours = true;
    if (!ours) return str();
    return str::format("<Call><id>%s</id><type>%s</type><to>%s</to><from>%s</from><state>%s</state>"
                       "<start>%s</start><trunk>%s</trunk><display>yes</display></Call>",
                       x(legs.get(leg, str("id"))), x(cobjs.get(cobj, str("type"))), x(to), x(from),
                       x(legs.get(leg, str("state"))), x(cobjs.get(cobj, str("ss"))), x(legs.get(leg, str("trunk"))));
}

str calls_xml(const str& domain, const watch_map& map) {
    int d = domain.to_int();
    str out;
    for (int c : cobjs.select(str("domain"), domain, 2147483647, 0, false)) {
        str from = address_user_part(cobjs.get(c, str("from")));
        str to = address_user_part(cobjs.get(c, str("to")));
        int a = alias_account(d, from);
        str type = cobjs.get(c, str("type"));
        // For queue and hunt group calls the second party is the account in the "ia" cell, not the
        // owner of the dialled number. The number shown as destination stays the dialled one.
        int b = (type == c_type_acd || type == c_type_hunt) ? cobjs.get(c, str("ia")).to_int() : alias_account(d, to);
        // Because build_watch_map leaves out the asking account, a call of its own appears in the
        // snapshot only when the other party is watched.
        out += call_xml(c, 0, a, b, from, to, map);
    }
    return out.empty() ? out : str("<Calls>") + out + str("</Calls>");
}

str conference_participants_xml(int domain, int conference_account) {
    str out;
    for (int c : cobjs.select(str("domain"), str::format("%d", domain), 2147483647, 0, false)) {
        if (cobjs.get(c, str("type")) != c_type_conference) continue;
        sip_address to(cobjs.get(c, str("to")));
        str number = format_number_for_display(domain, to.uri().get_user());
        // A conference call belongs to this room when its dialled number, brought into display
        // form, resolves to the room's account.
        if (find_user(domain, number, false) != conference_account) continue;
        for (int l : legs.select(str("ref"), str::format("%d", c), 2147483647, 0, false)) {
            sip_address from(legs.get(l, str("from")));
            // The list is opened by the first participant and shared by all calls into the room,
            // so a room without participants yields nothing, not an empty list.
            if (out.empty()) out += "<list>";
            out += str::format("<participant>%s@%s</participant>",
                               x(format_number_for_display(domain, from.uri().get_user())),
                               x(from.uri().get_host()));
        }
    }
    if (!out.empty()) out += "</list>";
    return out;
}

str conferences_xml(const str& domain, int account) {
    if (account == 0) return str();
    int d = domain.to_int();
    str out;
    for (const str& entry : blank_separated(get_extension_setting(account, str("pacusers")))) {
        int room = find_user(d, entry, false);
        // The same setting also lists extensions and queues, so entries of other types are passed
        // over here. Entries are looked up as they stand, not matched as patterns as in
        // build_watch_map.
        if (!room || users.get(room, c_users_type) != "conferences") continue;
        int row = extension_row_of(room);
        out += str::format("<conference><account>%s</account><displayName>%s</displayName><type>%s</type>", x(entry),
                           x(conferences.get(row, str("name"))), x(conferences.get(row, str("type"))));
        out += conference_participants_xml(d, room);
        out += "</conference>";
    }
    return out.empty() ? out : str("<conferences>") + out + str("</conferences>");
}

// Appends to the caller's text and leaves it untouched when nobody is waiting.
void waiting_calls_xml(int queue_account, str& out) {
    std::vector<str> callers;
    acd_waiting_callers(callers, queue_account);
    if (callers.empty()) return;
    out += "<waitingCalls>";
    for (const str& c : callers) out += str::format("<call>%s</call>", x(c));
    out += "</waitingCalls>";
}

str queues_xml(const str& domain, int account) {
    if (account == 0) return str();
    int d = domain.to_int();
    str out;
    for (const str& entry : blank_separated(get_extension_setting(account, str("pacusers")))) {
        int queue = find_user(d, entry, false);
        if (!queue || users.get(queue, c_users_type) != "acds") continue;
        // The entry is shown as written in the setting. The queue appears even if it has neither
        // callers nor agents.
        out += str::format("<queue><account>%s</account>", x(entry));
        waiting_calls_xml(queue, out);
        int row = extension_row_of(queue);
        str agents;
        for (const str& agent : blank_separated(acds.get(row, str("agents")))) {
            str status;
            // Takes the row in acds, not the queue's account number; the two are different
            // numberings.
            acd_agent_status(status, row, agent, d);
            agents += str::format("<agent><account>%s</account><status>%s</status></agent>", x(agent), x(status));
        }
        if (!agents.empty()) out += str("<agents>") + agents + str("</agents>");
        out += "</queue>";
    }
    return out.empty() ? out : str("<queues>") + out + str("</queues>");
}

str park_orbits_xml(const str& domain, const watch_map& map) {
    (void)domain;
    (void)map;
    return str();
}

// Account 0 yields only the envelope with the response type and, if given, the token. Otherwise
// the watch map must be built before the calls and extensions, which are filtered by it.
str full_state_answer(int account, const str& domain, const str& token) {
    str out("<?xml version=\"1.0\"?>\r\n<resultSet><responseType>full</responseType>");
    if (!token.empty()) out += str::format("<responseToken>%s</responseToken>", x(token));
    if (account != 0) {
        out += me_xml(domain, account);
        watch_map map;
        build_watch_map(domain.to_int(), account, map, str("pacusers"));
        out += calls_xml(domain, map);
        out += extensions_xml(domain, map, true);
        out += conferences_xml(domain, account);
        out += queues_xml(domain, account);
        out += park_orbits_xml(domain, map);
    }
    out += "</resultSet>\r\n";
    return out;
}

str partial_state_answer(int account, const str& domain, const str& session_id) {
    (void)account;
    (void)domain;
    http_session* s = find_http_session(session_id);
    // The copied shared_ptr keeps the record alive for the rest of this call, even if the session
    // lets go of it. A session that is not found passes on a null record and an empty token.
    std::shared_ptr<session_notification> state = s ? s->notify : nullptr;
    str token = s ? s->form_token() : str();
    mutex_holder h(notification_mutex);
    return partial_state_answer_nolock(state.get(), token);
}

str web_client_state_answer(int account, const str& domain, const str& session_id, const str& token) {
    http_session* s = find_http_session(session_id);
    if (!s) return str();
    int d = domain.to_int();
    if (token != "start") return wait_for_state_change(ajax_poll_wait_ms, d, account, session_id);
    // Starts with the asking account because build_watch_map omits it; otherwise its own changes
    // would not be among the watched ones.
    std::set<int> watched{account};
    watch_map map;
    build_watch_map(d, account, map, str("pacusers"));
    for (auto& entry : map) watched.insert(entry.second);
    str answer = full_state_answer(account, domain, s->form_token());
    // Taken after the answer is built, so the table reads run outside this lock. The updates below
    // share one hold, so partial_state_answer, which takes the same mutex, sees all of them or
    // none.
    mutex_holder h(notification_mutex);
    s->notify->watched_accounts = watched;
    s->notify->last_answer = rtimestamp(state_change_clock());
    // What was pending is in the full answer; from here on posts are kept.
    s->notify->notification.clear();
    watch_session_nolock(s->notify, d);
    return answer;
}
