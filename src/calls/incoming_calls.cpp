#include "calls/incoming_calls.h"

#include "config/call_columns.h"
#include "calls/call_objects.h"
#include "calls/call_progress.h"
#include "calls/call_queries.h"
#include "calls/caller_identification.h"
#include "calls/destination_routing.h"
#include "calls/call_events.h"
#include "calls/call_listeners.h"
#include "calls/dialog_queries.h"
#include "calls/extension_capacity.h"
#include "calls/leg_termination.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/log.h"
#include "link/dialog_setup_commands.h"
#include "link/dialog_timer_commands.h"
#include "link/dialog_state_command.h"
#include "link/media_topology_commands.h"
#include "calls/call_diversion.h"
#include "sip/constants.h"

namespace {

template <typename... A>
void log_line(int facility, int level, const char* format, const A&... args) {
    if (log_enabled(facility, level)) write_log(facility, level, str::format(format, args...), str::null);
}

// A refusal of the new INVITE: only the code and the reason, before any row.
void reject(const str& call_id, int code, const str& reason) {
    srv_set_dialog_state(0, call_id, str(), false, false, false, str(), false, code, reason, str(), false);
}

// The limit cell as a number; a text that is no number admits nothing
// rather than everything.
int limit_of(const str& text) {
    str t = text.trim(str::lws);
    return t.is_integer() ? t.to_int() : 0;
}

// Step 5: the domain of the call, by the first rule that applies.
int call_domain(const incoming_identity& id) {
    if (id.caller) {
        log_line(LOG_SIP, 8, "Set the To domain based on From user %s", get_user_address(id.caller));
        return get_user_domain(id.caller);
    }
    if (id.loopback) {
        int d = find_domain(id.destination.get_host());
        log_line(LOG_SIP, 8, "Loopback: Set the To domain to %s", get_domain_name(d));
        return d;
    }
    if (id.trunk && id.callee) {
        log_line(LOG_SIP, 8, "Set the To domain based on To user %s", get_user_address(id.callee));
        return get_user_domain(id.callee);
    }
    if (id.trunk) {
        log_line(LOG_SIP, 8, "Set the To domain based on trunk %s", trunks.get(id.trunk, str("name")));
        return trunks.get(id.trunk, str("domain")).to_int();
    }
    return 0;
}

// An INVITE with Replaces from a local account takes over the call whose
// dialog it names.
void take_over_replaced_call(const dialog_state_query& event, int caller, int cobj, int leg, int domain) {
    str replaced = event.replaces.word(0, ';').trim(str::lws);
    int r = find_leg_by_cid(domain, replaced);
    if (!r) {
        cobj_terminate(cobj, 404, c_not_available);
        return;
    }
    int rc = legs.cell(r, call_column::ref).to_int();
    if (cobjs.get(rc, call_column::type) == c_type_acd) {
        int p = pickup_call_source(caller, leg, get_user_name(cobjs.cell(rc, call_column::iu).to_int()), true);
        if (!p) {
            cobj_terminate(cobj, 404, c_not_available);
            return;
        }
        cobj_drop_other_legs(rc, p);
        cobj_adopt_leg(rc, leg, p);
        return;
    }
    str state = legs.get(r, call_column::state);
    int target = 0;
    if (state == c_onhold || state == c_alerting) target = cobj_other_leg(rc, r);
    else if (state == c_holding) target = r;
    if (!target) {
        cobj_terminate(cobj, 404, c_not_available);
        return;
    }
    cobj_join_replacing_leg(target, leg, true);
    dialog_response_event answer;
    answer.call_id = event.call_id;
    answer.code = 200;
    answer.explanation = c_ok;
    cobj_on_dialog_response(answer);
}

}  // namespace

bool check_call_limits(int domain, int n) {
    str max = get_setting(s_max_calls);
    if (!max.empty()) {
        int rows = cobjs.row_count();
        if (rows + n > limit_of(max)) {
            log_line(LOG_GENERAL, 7, "System has already %d calls, rejecting additional %d calls because of maximum %s",
                     rows, n, max);
            return false;
        }
    }
    str domain_max = domains.get(domain, str("max_calls"));
    if (domain_max.empty()) return true;
    int count = cobjs.count(call_column::domain, decimal(domain));
    if (count + n > limit_of(domain_max)) {
        log_line(LOG_GENERAL, 7, "Domain %s has already %d calls, rejecting additional %d calls because of maximum %s",
                 get_domain_name(domain), count, n, domain_max);
        return false;
    }
    return true;
}

int find_leg_by_cid(int domain, const str& sip_call_id) {
    if (sip_call_id.empty()) return 0;
    for (int leg : legs.select(call_column::cid, sip_call_id, 2147483647, 0, false)) {
        int cobj = legs.cell(leg, call_column::ref).to_int();
        if (cobj && cobjs.cell(cobj, call_column::domain).to_int() == domain) return leg;
    }
    return 0;
}

void cobj_join_replacing_leg(int target, int leg, bool answer) {
    if (!legs.has_row(target) || !legs.has_row(leg)) return;
    int cobj = legs.cell(leg, call_column::ref).to_int();
    int old = legs.cell(target, call_column::ref).to_int();
    if (old == cobj) return;
    legs.set(target, call_column::ref, decimal(cobj), true, true);
    // The replaced dialog and whatever else the old call held end; a
    // ringing one is cancelled as answered elsewhere.
    std::vector<int32_t> rest = legs.select(call_column::ref, decimal(old), 2147483647, 0, false);
    if (rest.empty()) cobj_remove(old);
    for (int other : rest) leg_terminate(old, other, 1487, c_request_terminated);
    str target_id = legs.get(target, call_column::id);
    if (answer && !is_connected_state(legs.get(target, call_column::state))) {
        // The replaced leg was still ringing: its caller has heard only
        // ring-back so far. The caller is answered here, its ring timer
        // (which would send it on to a mailbox) cleared and its ring-back
        // stopped, and both ends are connected.
        srv_clear_dialog_timeout(target_id);
        connect_legs(target_id, legs.get(leg, call_column::id), true, false);
        cobj_set_state(cobj, c_connected);
        return;
    }
    srv_connect_calls(target_id, legs.get(leg, call_column::id));
    if (answer)
        srv_set_dialog_state(leg, legs.get(leg, call_column::id), str(), false, false, false, str(), false, 200, c_ok,
                             str(), false);
    cobj_set_state(cobj, c_connected);
}

void cobj_on_incoming_call(const dialog_state_query& event) {
    // Without the leg's number nothing can be answered or kept.
    if (event.call_id.empty()) {
        log_line(LOG_APP, 3, "Incoming call %s without Call-ID ignored", event.sip_id);
        return;
    }
    incoming_identity id;
    if (!identify_incoming_call(event, id)) return;
    if (id.destination.is_empty()) {
        reject(event.call_id, 404, c_not_found);
        return;
    }
    bool secure = id.destination.get_scheme() == c_sips;
    int line = 0;
    if (id.trunk && !allocate_coline(id.trunk, str("o"), line, 0, id.coline_name)) {
        reject(event.call_id, 500, c_line_unavailable);
        return;
    }
    int domain = call_domain(id);
    if (!domain) {
        log_line(LOG_SIP, 2, "Call Reject: Could not identify domain for the call %s", event.call_id);
        reject(event.call_id, 404, c_not_found);
        return;
    }
    if (!check_call_limits(domain, 1)) {
        log_line(LOG_GENERAL, 2, "Call Reject: Too many calls (domain %s)", get_domain_name(domain));
        reject(event.call_id, 503, c_service_unavailable);
        return;
    }
    if (id.caller && !extension_can_take_call(id.caller, false, false)) {
        log_line(LOG_APP, 5, "Call Reject: Too many calls for extension %s", get_user_name(id.caller));
        reject(event.call_id, 503, c_service_unavailable);
        return;
    }

    int cobj = cobjs.create_row(false);
    cobjs.set(cobj, call_column::from, id.from, false, false);
    cobjs.set(cobj, call_column::to, id.to, false, false);
    cobjs.set(cobj, call_column::id, event.sip_id, false, false);
    cobjs.set(cobj, call_column::domain, decimal(domain), false, false);
    int leg = leg_create(true, event.call_id, event.sip_id, id.from, id.to, cobj, secure);
    cobjs.set(cobj, call_column::leg, decimal(leg), false, false);
    if (!id.caller_number.empty()) legs.set(leg, call_column::cr, id.caller_number, false, false);
    cobj_set_state(cobj, c_idle);
    if (id.caller) {
        legs.set(leg, call_column::ext, decimal(id.caller), false, false);
        legs.set(leg, call_column::cu, decimal(id.caller), false, false);
        cobjs.set(cobj, call_column::lang, get_user_audio_language(id.caller, id.caller_domain), false, false);
        srv_set_codecs(event.call_id, get_extension_setting(id.caller, str("codecs")),
                       get_setting(s_codec_lock) == "true");
    } else if (id.trunk) {
        legs.set(leg, call_column::trunk, decimal(id.trunk), false, false);
        legs.set(leg, call_column::type, c_type_trunk, false, false);
        srv_set_codecs(event.call_id, trunks.get(id.trunk, str("codecs")),
                       trunks.get(id.trunk, str("codec_lock")) != "false");
    }
    if (!event.id.empty()) legs.set(leg, call_column::reg, event.id, false, false);
    if (event.privacy) cobjs.set(cobj, call_column::clip, str("true"), false, false);
    if (!id.cmc.empty()) cobjs.set(cobj, call_column::cmc, id.cmc, false, false);
    legs.set(leg, call_column::source, event.transport, false, false);
    if (!id.diversion_reason.empty()) cobj_set_diversion(cobj, id.caller, id.diversion_reason);
    if (line) {
        coline_assign_leg(line, leg);
    } else if (id.caller) {
        // A line that the calling extension holds seized goes with the call;
        // the last such row wins.
        for (int row : colines.select(str("user"), decimal(id.caller), 2147483647, 0, false))
            if (colines.get(row, str("leg")).empty()) cobjs.set(cobj, call_column::tp, decimal(row), true, true);
    }
    legs.save_row(leg, true);
    cobjs.save_row(cobj, true);
    if (log_enabled(LOG_APP, 5))
        write_log(LOG_APP, 5,
                  str::format("Call object %d: call %s from %s to %s, leg %d (%s)", cobj, event.sip_id, id.from,
                              id.to, leg, event.call_id),
                  str::null);

    if (!event.replaces.empty() && id.caller) take_over_replaced_call(event, id.caller, cobj, leg, domain);
    else cobj_route_to_destination(id.caller, cobj, id.destination, id.to);
}
