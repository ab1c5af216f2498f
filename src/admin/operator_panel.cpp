/*
 * Builds the XML documents an operator panel asks for and toggles the user's do-not-disturb. Each
 * answer function puts the same prologue and epilogue around its text; those that report state
 * fill it from element builders that read the tables at that moment. Calls go from account_state
 * to pac_calls_xml, which hands each call object to a builder by its type. The two paccalls
 * functions first see to the session's watched accounts; this must come before the wait, because a
 * post reaches a session only through that set.
 */
#include "admin/operator_panel.h"

#include <set>

#include "admin/ajax_answers.h"
#include "admin/state_changes.h"
#include "admin/web_client_state.h"
#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/registration_query.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/xml.h"
#include "groups/acd_selection.h"
#include "groups/acd_views.h"
#include "sip/address.h"
#include "sip/constants.h"
#include "web/http_session.h"
#include "web/web_sessions.h"

namespace {

const char prologue[] = "<?xml version=\"1.0\"?>\r\n<ResultSet>";
const char epilogue[] = "</ResultSet>\r\n";

str x(const str& v) { return xml_escape(v); }

// The id column of a users row is the row number in the table for that account type: callers use
// it for extensions, acds and conferences alike.
int extension_row_of(int account) { return users.get(account, str("id")).to_int(); }

// One account state element ("Me" or "Ex"): names, do-not-disturb,
// voicemail, credit, registration, forwarding, calls and agent groups.
str account_state(const char* element, const str& name, int account, const str& domain, bool defaults) {
    int row = extension_row_of(account);
    str vm = extensions.get(row, str("vm_indicator"));
    str credit = users.get(account, str("credit"));
    // Defaults go only to the user's own "Me" element; a watched extension without a value keeps
    // an empty VM or Credit.
    if (defaults && vm.empty()) vm = str("0/0");
    if (defaults && credit.empty()) credit = str("0");
    int registered = get_user_registrations(account, str()).empty() ? 0 : 1;
    str out = str::format("<%s><Account>%s</Account><F>%s</F><D>%s</D><DND>%s</DND><VM>%s</VM><Credit>%s</Credit>"
                          "<R>%d</R><ParkOrbit>%d</ParkOrbit>",
                          element, x(name), xml_name_text(extensions.get(row, str("first_name"))),
                          xml_name_text(extensions.get(row, str("display_name"))), x(extensions.get(row, str("dnd"))),
                          x(vm), x(credit), registered, 0);
    out += forward_xml(row);
    out += pac_calls_xml(domain, name);
    out += pac_agent_queues_xml(domain, name);
    out += str::format("</%s>", element);
    return out;
}

// Takes raw text and escapes it here, so callers must not escape first or the entities would be
// encoded twice.
str one_call(const str& to, const str& type, const str& state, const str& id, const str& start, const str& trunk,
             bool display) {
    return str::format("<Call><To>%s</To><Type>%s</Type><State>%s</State><Id>%s</Id><Start>%s</Start>"
                       "<Trunk>%s</Trunk><Display>%s</Display></Call>",
                       x(to), x(type), x(state), x(id), x(start), x(trunk), str(display ? "yes" : "no"));
}

str first_leg_trunk(int cobj) { return legs.get(cobjs.get(cobj, str("leg")).to_int(), str("trunk")); }

// The agent of a group call: the name of the call object's "ia" account.
str group_agent(int cobj) {
    int agent = cobjs.get(cobj, str("ia")).to_int();
    return agent ? get_user_name(agent) : str();
}

// The followed accounts of one type: the pieces of the user's "pacusers"
// taken as literal names of the domain.
std::vector<std::pair<str, int>> followed(int account, int domain, const char* type) {
    std::vector<std::pair<str, int>> out;
    for (const str& piece : blank_separated(get_extension_setting(account, str("pacusers")))) {
        // Names that resolve to no account (0) and accounts of another type are dropped, so one
        // pacusers list can mix extensions, groups and rooms while each answer picks its own kind.
        int found = find_user(domain, piece, false);
        if (found && users.get(found, str("type")) == type) out.emplace_back(piece, found);
    }
    return out;
}

}  // namespace

str pacusers_answer(int account, const str& domain, const str& token) {
    str out(prologue);
    int d = domain.to_int();
    if (account != 0) {
        out += account_state("Me", get_user_name(account), account, domain, true);
        watch_map map;
        build_watch_map(d, account, map, str("pacusers"));
        for (auto& entry : map) {
            if (entry.second == 0 || users.get(entry.second, str("type")) != "extensions") continue;
            out += account_state("Ex", entry.first, entry.second, domain, false);
        }
    }
    if (!token.empty()) out += str::format("<Token>%s</Token>", x(token));
    out += epilogue;
    return out;
}

namespace {

// Fills the session's watched accounts from the user and its watch map
// when the set is still empty; a set already there is kept.
void watch_once(http_session* s, int account, const str& domain) {
    if (!s) return;
    {
        mutex_holder h(notification_mutex);
        // The user's own account goes into each set stored below, so a filled set is never empty
        // and later polls stop here.
        if (!s->notify->watched_accounts.empty()) return;
    }
    std::set<int> watched{account};
    watch_map map;
    build_watch_map(domain.to_int(), account, map, str("pacusers"));
    for (auto& entry : map)
        if (entry.second) watched.insert(entry.second);
    mutex_holder h(notification_mutex);
    s->notify->watched_accounts = watched;
    // Lists the session for posts that arrive between its polls; the call asserts that
    // notification_mutex is held.
    watch_session_nolock(s->notify, domain.to_int());
}

}  // namespace

str paccalls_answer(int account, const str& domain, const str& session_id) {
    http_session* s = find_http_session(session_id);
    watch_once(s, account, domain);
    // The token is copied before the wait because main_mutex is given up there and the session
    // behind s may be gone afterwards; s must not be used below that call.
    str token = s ? s->form_token() : str();
    // The returned text is dropped, since a full answer follows. The call matters for its effects:
    // it holds the request until a wake or the timeout unless content is already pending, and it
    // takes the pending content unless the request was superseded.
    wait_for_state_change(ajax_poll_wait_ms, domain.to_int(), account, session_id);
    // main_mutex was given up meanwhile: the answer is built from the
    // tables as they are now.
    return pacusers_answer(account, domain, token);
}

str paccalls_answer_now(int account, const str& domain, const str& session_id) {
    http_session* s = find_http_session(session_id);
    watch_once(s, account, domain);
    return pacusers_answer(account, domain, s ? s->form_token() : str());
}

// Walks the call objects of the whole domain and lets each builder decide whether name takes part;
// one that finds no part returns empty text. The Calls element appears only when at least one
// builder wrote something.
str pac_calls_xml(const str& domain, const str& name) {
    bool display = get_setting(s_pac_call_info) == "true";
    int d = domain.to_int();
    str out;
    for (int c : cobjs.select(str("domain"), domain, 2147483647, 0, false)) {
        str type = cobjs.get(c, str("type"));
        if (type == c_type_acd) out += pac_acd_call_xml(c, d, name, display);
        else if (type == c_type_hunt) out += pac_hunt_call_xml(c, d, name, display);
        else out += pac_call_xml(type, c, d, name, display);
    }
    return out.empty() ? out : str("<Calls>") + out + str("</Calls>");
}

// Serves the calls that are neither agent group nor hunt group calls. The account takes part when
// a leg of the call has it as ext, and the first such leg supplies the state and id.
str pac_call_xml(const str& type, int cobj, int domain, const str& name, bool display) {
    str state = cobjs.get(cobj, str("state"));
    if (state.empty() || state == "idle") return str();
    str caller = address_user_part(cobjs.get(cobj, str("from")));
    str callee = address_user_part(cobjs.get(cobj, str("to")));
    int account = find_user(domain, name, false);
    int leg = 0;
    for (int l : legs.select(str("ref"), decimal(cobj), 2147483647, 0, false))
        if (legs.get(l, str("ext")).to_int() == account) {
            leg = l;
            break;
        }
    if (leg == 0) return str();
    bool inbound = legs.get(leg, str("inbound")) == "true";
    // On an inbound leg the account is the calling side, so the other party is the callee. When 40
    // calls 41, the panel of 40 shows To 41, and the panel of 41, whose leg is not inbound, shows
    // To 40.
    return one_call(inbound ? callee : caller, type, legs.get(leg, str("state")), legs.get(leg, str("id")),
                    cobjs.get(cobj, str("ss")), first_leg_trunk(cobj), display);
}

// Unlike pac_call_xml this matches by name, not by leg: name must be the caller, the callee or the
// agent. State, id and trunk come from the object's own leg, so each participant sees the same
// ones.
str pac_hunt_call_xml(int cobj, int domain, const str& name, bool display) {
    (void)domain;
    str state = cobjs.get(cobj, str("state"));
    if (state.empty() || state == "idle") return str();
    str caller = address_user_part(cobjs.get(cobj, str("from")));
    str callee = address_user_part(cobjs.get(cobj, str("to")));
    str agent = group_agent(cobj);
    if (name != caller && name != callee && name != agent) return str();
    str to = (name == callee || name == agent) ? caller : callee;
    int leg = cobjs.get(cobj, str("leg")).to_int();
    return one_call(to, c_type_hunt, legs.get(leg, str("state")), legs.get(leg, str("id")),
                    cobjs.get(cobj, str("ss")), legs.get(leg, str("trunk")), display);
}

// Matches participants as the hunt version does, but the idle and connected tests read the "is"
// column instead of "state".
str pac_acd_call_xml(int cobj, int domain, const str& name, bool display) {
    (void)domain;
    str queue_state = cobjs.get(cobj, str("is"));
    if (queue_state.empty() || queue_state == "idle") return str();
    str caller = address_user_part(cobjs.get(cobj, str("from")));
    str callee = address_user_part(cobjs.get(cobj, str("to")));
    str agent = group_agent(cobj);
    if (name != caller && name != callee && name != agent) return str();
    str to;
    // With caller 40, group 600 and agent 41, the panel of 41 shows "40", while that of 40 shows
    // "600(41)" once connected and plain "600" before that.
    if (name == callee || name == agent) to = caller;
    else if (queue_state == "connected") to = str::format("%s(%s)", callee, agent);
    else to = callee;
    int leg = cobjs.get(cobj, str("leg")).to_int();
    return one_call(to, c_type_acd, legs.get(leg, str("state")), legs.get(leg, str("id")),
                    cobjs.get(cobj, str("ss")), legs.get(leg, str("trunk")), display);
}

str pac_agent_queues_xml(const str& domain, const str& name) {
    int d = domain.to_int();
    str out;
    for (int q : users.select2(str("domain"), domain, str("type"), str("acds"), 2147483647, 0, false)) {
        int row = extension_row_of(q);
        str queue_name = user_alias.get(users.get(q, str("alias")).to_int(), str("name"));
        for (const str& piece : blank_separated(acds.get(row, str("agents")))) {
            if (piece != name) continue;
            str status;
            acd_agent_status(status, row, piece, d);
            out += str::format("<ACD><Q>%s</Q><S>%s</S></ACD>", x(queue_name), x(status));
            // One entry per group, even if its agent list names the agent twice.
            break;
        }
    }
    return out.empty() ? out : str("<AS>") + out + str("</AS>");
}

void pac_waiting_xml(int group_account, str& answer) {
    std::vector<str> callers;
    acd_waiting_callers(callers, group_account);
    // Leaves answer untouched when nobody waits, so no empty Waiting element is sent.
    if (callers.empty()) return;
    answer += "<Waiting>";
    for (const str& c : callers) answer += str::format("<C>%s</C>", x(c));
    answer += "</Waiting>";
}

str pacqueue_answer(int account, const str& domain) {
    str out(prologue);
    int d = domain.to_int();
    if (account != 0) {
        for (auto& group : followed(account, d, "acds")) {
            int row = extension_row_of(group.second);
            str element = str::format("<Acd><N>%s</N>", x(group.first));
            pac_waiting_xml(group.second, element);
            for (const str& agent : blank_separated(acds.get(row, str("agents")))) {
                str status;
                acd_agent_status(status, row, agent, d);
                element += str::format("<Agent><A>%s</A><S>%s</S></Agent>", x(agent), x(status));
            }
            element += "</Acd>";
            out += element;
        }
    }
    out += epilogue;
    return out;
}

str pac_conference_list_xml(int domain, int room) {
    str out;
    for (int c : cobjs.select(str("domain"), decimal(domain), 2147483647, 0, false)) {
        if (cobjs.get(c, str("type")) != c_type_conference) continue;
        sip_address to(cobjs.get(c, str("to")));
        // The called number is brought into the domain's display form before the lookup; the call
        // counts only when the result resolves to this room's account.
        if (find_user(domain, format_number_for_display(domain, to.uri().get_user()), false) != room) continue;
        // Opened at the first matching call and closed once after the loop, so several calls to
        // one room share a single List.
        if (out.empty()) out += "<List>";
        for (int l : legs.select(str("ref"), decimal(c), 2147483647, 0, false)) {
            sip_address from(legs.get(l, str("from")));
            out += str::format("<P>%s@%s</P>", x(format_number_for_display(domain, from.uri().get_user())),
                               x(from.uri().get_host()));
        }
    }
    if (!out.empty()) out += "</List>";
    return out;
}

str pacconf_answer(int account, const str& domain) {
    str out(prologue);
    int d = domain.to_int();
    if (account != 0) {
        for (auto& room : followed(account, d, "conferences")) {
            int row = extension_row_of(room.second);
            out += str::format("<Conf><N>%s</N><D>%s</D><T>%s</T>", x(room.first), x(conferences.get(row, str("name"))),
                               x(conferences.get(row, str("type"))));
            out += pac_conference_list_xml(d, room.second);
            out += "</Conf>";
        }
    }
    out += epilogue;
    return out;
}

str pacdnd_answer(int account) {
    if (account != 0) {
        // Anything other than "true", an empty value included, counts as off and is switched on.
        // The answer does not carry the new state, only an empty ResultSet.
        bool on = get_extension_setting(account, str("dnd")) == "true";
        set_extension_setting(account, str("dnd"), str(on ? "false" : "true"));
    }
    return str(prologue) + str(epilogue);
}
