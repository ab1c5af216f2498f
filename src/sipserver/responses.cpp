#include "sipserver/responses.h"

#include "config/settings.h"
#include "core/log.h"
#include "core/random.h"
#include "link/admin_notices.h"
#include "link/dialog_events.h"
#include "media/call_port.h"
#include "sip/chars.h"
#include "sip/constants.h"
#include "sip/packet.h"
#include "sipserver/installed_values.h"
#include "sipserver/pending_packet.h"
#include "sipserver/trunk.h"

namespace {

// New-call rate ring: the times of the new INVITEs let through within the
// last second. head == tail means empty; it never holds more than 254.
constexpr int ring_size = 256;
rtimestamp invite_times[ring_size];
int ring_head = 0;
int ring_tail = 0;

int ring_count() {
    int n = ring_tail - ring_head;
    return n < 0 ? n + ring_size : n;
}

int no_cpu_load() { return 0; }
// The load the frame installed: the reader's default.
int installed_cpu_load() { return cpu_load_source(); }
cpu_load_reader current_cpu_reader = installed_cpu_load;

int no_backlog() { return 0; }
backlog_reader current_backlog_reader = no_backlog;
// New calls refused since the backlog began; -1 while calls are admitted.
int backlog_refusals = -1;

// The leg's end as the SIP server sees it: DialogHangup with the leg's own
// hang-up reason and its report, then the slot is freed.
void end_leg(int slot) {
    call_port& leg = call_ports[slot];
    str report = leg.build_vq_report();
    ctrl_dialog_hangup(slot, leg.hangup_reason, report);
    release_call_port(slot);
}

// A refusal of an INVITE whose leg is already gone: a fork cancelled while
// its call ended, whose device answered the CANCEL late. The INVITE's
// client transaction still owes its ACK; without one the device repeats
// the refusal for 32 s and keeps its side of the call. Only a response
// whose top Via carries the branch of our own INVITE of that Call-ID and
// CSeq is acknowledged, back to where it came from.
void acknowledge_refusal_without_leg(const sip_packet& response) {
    if (response.timed_out || response.cseq_method != m_invite || response.status < 300 || response.via.empty())
        return;
    sip_packet ack(m_ack, response.from, response.to, response.call_id, m_ack);
    ack.cseq = response.cseq;
    ack.invite_ack = true;
    str branch = find_param_value(response.via[0], "branch", ';');
    if (branch.empty() || str(";branch=") + branch != transaction_branch(ack)) return;
    ack.request_uri = response.to.uri();
    ack.socket_name = response.socket_name;
    ack.discover_lines = target_line(response.transport, response.peer, response.socket_name);
    log_sip(7, str::format("Acknowledging %d for %s, whose leg is gone", response.status, response.call_id));
    send_packet(ack);
}

}  // namespace

constinit installed<int()> cpu_load_source(no_cpu_load);

void travel_backward(sip_packet& response) {
    if (response.via.empty() || response.status == 100) return;
    if (response.cseq_method == m_register) {
        auto t = trunk::find_from_index(trunk::index_callid, response.call_id);
        if (t != srvtrunks.end()) {
            t->second.handle_register_response(response);
            return;
        }
    }
    int slot = response.call_port_index;
    call_port* leg = used_call_port(slot);
    if (!leg) {
        acknowledge_refusal_without_leg(response);
        return;
    }
    str call_id = leg->call_id;
    leg->receive_response(response);
    // The leg may have ended itself while handling the response.
    if (leg->is_free() || leg->call_id != call_id) return;
    if (response.cseq_method == m_invite && response.status >= 300 && leg->connected_time == rtimestamp()) {
        log_sip(5, str::format("INVITE Response %d %s: Terminate %s", response.status, response.reason,
                               response.call_id));
        end_leg(slot);
    } else if (response.cseq_method == m_bye && response.status >= 200) {
        log_sip(5, str::format("BYE Response: Terminate %s", response.call_id));
        leg->record_response_delay();
        end_leg(slot);
    }
}

bool check_invite_rate() { return check_invite_rate_at(rtimestamp::now()); }

bool check_invite_rate_at(rtimestamp now) {
    str setting = get_setting(s_max_udp_invite);
    if (!setting.is_integer()) return false;
    int limit = setting.to_int();
    if (limit == 0) return false;
    while (ring_head != ring_tail && now.ms_since(invite_times[ring_head]) > 999)
        ring_head = ring_head + 1 >= ring_size ? 0 : ring_head + 1;
    int n = ring_count();
    if (n > 253 || n > limit) return true;
    invite_times[ring_tail] = now;
    ring_tail = ring_tail + 1 >= ring_size ? 0 : ring_tail + 1;
    return false;
}

void clear_invite_rate() {
    ring_head = ring_tail = 0;
    for (rtimestamp& t : invite_times) t = rtimestamp();
}

int invite_rate_size() { return ring_count(); }

cpu_load_reader set_cpu_load_reader(cpu_load_reader reader) {
    cpu_load_reader old = current_cpu_reader;
    current_cpu_reader = reader ? reader : installed_cpu_load;
    return old;
}

bool check_cpu_limit() {
    str setting = get_setting(s_performance_limit);
    if (setting.empty()) return false;
    int limit = setting.to_int();
    if (limit < 1 || limit > 99) return false;
    int load = current_cpu_reader();
    if (load <= limit) return false;
    if (log_enabled(LOG_GENERAL, 2))
        write_log(LOG_GENERAL, 2, str("CPU limit exceeded, rejecting incoming call"), str::null);
    ctrl_admin_email(get_setting_name(s_email_cpu_limit), str("CPU Limit"),
                     str::format("CPU meter shows %d, which is over the threshold of %d. Therefore, a new call "
                                 "has been rejected",
                                 load, limit),
                     str());
    return true;
}

backlog_reader set_call_control_backlog_reader(backlog_reader reader) {
    backlog_reader old = current_backlog_reader;
    current_backlog_reader = reader ? reader : no_backlog;
    return old;
}

bool check_call_control_backlog() {
    int behind = current_backlog_reader();
    if (behind < call_control_backlog_limit_ms) {
        if (backlog_refusals >= 0) {
            if (log_enabled(LOG_GENERAL, 2))
                write_log(LOG_GENERAL, 2,
                          str::format("Call control caught up, %d new calls were refused with 503", backlog_refusals),
                          str::null);
            backlog_refusals = -1;
        }
        return false;
    }
    if (backlog_refusals < 0) {
        if (log_enabled(LOG_GENERAL, 2))
            write_log(LOG_GENERAL, 2,
                      str::format("Call control is %d ms behind, new calls are refused with 503", behind), str::null);
        backlog_refusals = 0;
    }
    backlog_refusals++;
    return true;
}

int leg_refusals = -1;

void note_leg_refusal() {
    if (leg_refusals < 0) {
        if (log_enabled(LOG_GENERAL, 2))
            write_log(LOG_GENERAL, 2, str("Every leg is in use, new calls are refused with 503"), str::null);
        leg_refusals = 0;
    }
    leg_refusals++;
}

void note_leg_admitted() {
    if (leg_refusals < 0) return;
    if (log_enabled(LOG_GENERAL, 2))
        write_log(LOG_GENERAL, 2, str::format("A leg is free again, %d new calls were refused with 503", leg_refusals),
                  str::null);
    leg_refusals = -1;
}

int call_control_retry_after() { return 2 + (int)((unsigned)random_number() % 9u); }
