// The incoming side of a leg's dialog: every request the SIP server hands a
// leg, the two exchanges with the call-control half before an inbound call
// is answered (the dialog policy with the digest check, then the dialog
// state), the responses to the INVITE the leg received, CANCEL, BYE,
// OPTIONS and NOTIFY, and the state codes with which the control half
// drives the leg.
//
// Everything here runs with srv_run_mutex held.
#include <deque>
#include <list>
#include <utility>

#include "config/settings.h"
#include "core/log.h"
#include "core/random.h"
#include "link/admin_notices.h"
#include "link/call_setup_events.h"
#include "link/dialog_events.h"
#include "media/call_port.h"
#include "media/leg_operations.h"
#include "media/leg_incoming.h"
#include "media/sdp_negotiation.h"
#include "sip/constants.h"
#include "sipserver/access_list.h"
#include "sipserver/digest_challenge.h"
#include "sipserver/digest_check.h"
#include "sipserver/pending_packet.h"
#include "sipserver/registrar.h"

namespace {

leg_sender current_sender = send_packet;

const str blanks_and_tabs(" \t");
const str reason_not_implemented("Not Implemented");
const str reason_call_disconnected("Call Disconnected");
const str subject_bye_no_media("User disconnects call ");

// A response built straight from a request (not through the open request
// of the leg): 100 Trying, 482, 415 before the request was accepted.
void answer_directly(const sip_packet& request, int code, const str& reason) {
    sip_packet response(code, reason, request);
    leg_send_packet(response);
}

// The items of every header of that name (long or compact form), split at
// commas and trimmed of blanks and tabs.
std::vector<str> header_items(const sip_packet& message, const str& name, const str& compact) {
    std::vector<str> items;
    for (const str& value : message.get_headers(name, compact, true, ','))
        items.push_back(value.trim(blanks_and_tabs));
    return items;
}

// The item up to its first ";", trimmed.
str item_name(const str& item) {
    int semicolon = item.find(";");
    return (semicolon < 0 ? item : item.left(semicolon)).trim(blanks_and_tabs);
}

// True when one of the blank-separated words of the Privacy value, cut at
// its first ";", is "id".
bool privacy_requests_id(const str& value) {
    int semicolon = value.find(";");
    str words = semicolon < 0 ? value : value.left(semicolon);
    int n = words.length();
    int i = 0;
    while (i < n) {
        while (i < n && (words.at(i) == ' ' || words.at(i) == '\t')) i++;
        int start = i;
        while (i < n && words.at(i) != ' ' && words.at(i) != '\t') i++;
        if (i > start && words.substr(start, i - start) == "id") return true;
    }
    return false;
}

// The display name in double quotes and a blank when there is one, then the
// URI in angle brackets: tag and header parameters dropped.
str name_addr_only(const sip_address& address) {
    str out;
    const str& name = address.display_name();
    if (!name.empty()) {
        out += '"';
        for (int i = 0; i < name.length(); i++) {
            char c = name.at(i);
            if (c == '"' || c == '\\') out += '\\';
            if (c != '\r' && c != '\n') out += c;
        }
        out += "\" ";
    }
    out += '<';
    out += address.uri().print();
    out += '>';
    return out;
}

// True when the request is a retransmission of one that already waits: it
// is answered again but not kept twice, or its replay would answer it twice
// (two challenges with two nonces).
bool already_waiting(const std::list<sip_packet>& queue, const sip_packet& request) {
    for (const sip_packet& waiting : queue)
        if (request.is_retransmission_of(waiting)) return true;
    return false;
}

}  // namespace

leg_sender set_leg_sender(leg_sender sender) {
    leg_sender old = current_sender;
    current_sender = sender ? sender : send_packet;
    return old;
}

void leg_send_packet(const sip_packet& message) { current_sender(message); }

bool is_empty_packet(const sip_packet& message) {
    return message.is_request ? message.first_token.empty() : message.status == 0;
}

bool request_matches(const sip_packet& received, const sip_packet& sent) {
    if (is_empty_packet(sent) || !sent.is_request) return false;
    return received.cseq == sent.cseq && received.first_token == sent.first_token &&
           received.from.tag() == sent.from.tag();
}

// --- requests ------------------------------------------------------------------

void call_port::learn_peer_capabilities(const sip_packet& message) {
    for (const str& item : header_items(message, c_supported, str("k"))) {
        if (item.equals_nocase("callerid")) peer_callerid = true;
        if (item.equals_nocase(c_100rel)) peer_100rel = true;
        if (item.equals_nocase("from-change")) peer_from_change = true;
    }
    for (const str& item : header_items(message, c_allow_events, str("u")))
        if (item_name(item).equals_nocase(c_telephone_event)) peer_telephone_event = true;
    bool updates = get_setting(s_support_update) != "false";
    for (const str& item : header_items(message, c_allow, str()))
        if (updates && item_name(item).equals_nocase(m_update)) peer_update = true;
    str agent = message.get_header(c_user_agent);
    if (!agent.empty()) peer_user_agent = agent;
}

bool call_port::is_looped_request(const sip_packet& request) const {
    return request_matches(request, last_invite_sent) || request_matches(request, last_request_sent);
}

bool call_port::process_sdp(sip_packet& message) {
    if (!message.sdps.empty()) {
        bool ok = leg_apply_remote_sdp(*this, message.sdps[0], message.transport == transport_tls);
        // The other leg's answer completes this transaction; until then the
        // peer hears that the request is being worked on.
        if (message.is_request && relay_mode != 0) answer_directly(message, 100, c_trying);
        return ok;
    }
    if (!message.is_request && message.status >= 300 && relay_mode == 2) {
        log_sip(5, str("Re-INVITE was rejected"));
        relay_mode = 0;
        for (int other : rtp_destinations) {
            call_port* leg = used_call_port(other);
            if (!leg || leg == this) continue;
            leg->relay_mode = 0;
            if (is_empty_packet(leg->last_invite_received)) continue;
            // The far phone never answered (the local 408 or 503): the offer
            // is refused as when nobody answers it in time. A 408 would end
            // the originator's dialog (RFC 3261 12.2.1.2), and the session as
            // it was goes on.
            if (message.timed_out)
                leg->answer_invite(488, str("Not Acceptable Here"));
            else
                leg->answer_invite(message.status, message.reason);
        }
    }
    return true;
}

void call_port::receive_request(sip_packet& request) {
    learn_peer_capabilities(request);
    request_source = request.peer;
    const str& method = request.first_token;

    if (method == m_ack) {
        if (!is_empty_packet(last_invite_received) && request.cseq == last_invite_received.cseq) {
            last_invite_received = sip_packet();
            process_sdp(request);
        }
        return;
    }

    if (is_looped_request(request)) {
        answer_directly(request, 482, c_loop_detected);
        return;
    }

    if (inbound && !policy_known) {
        if (!policy_requested) {
            str caller = request.from.print();
            str preferred = request.get_header(c_preferred_identity);
            if (!preferred.trim(str::lws).empty()) caller = sip_address(preferred).print();
            ctrl_get_dialog_policy(index, format_transport_address(request.transport, request.peer), caller,
                                   request.to.print(), trunk_name);
            policy_requested = true;
        }
        if (!already_waiting(policy_queue, request)) policy_queue.push_back(request);
        if ((int)policy_queue.size() > max_waiting_requests) {
            log_sip(4, str::format("Security has %d pending packets", (int)policy_queue.size()));
            policy_queue.pop_front();
        }
        if (!trying_sent) {
            answer_directly(request, 100, c_trying);
            trying_sent = true;
        }
        return;
    }

    // A repetition of a request that passed the digest check and waits for
    // the dialog state: its nonce is spent, so checking it again would
    // challenge a valid answer. A caller repeats its INVITE whenever the
    // first copy's 100 is slow, which is exactly when the control half is
    // busy; the repetition only gets the 100 again.
    if (already_waiting(state_queue, request)) {
        if (!trying_sent) {
            answer_directly(request, 100, c_trying);
            trying_sent = true;
        }
        return;
    }
    bool refused = false;
    if (challenge_call_request(*this, request, &refused)) {
        if (method == m_invite && !state_requested && !dialog_known) bound_challenged_leg(refused, request);
        return;
    }
    // Its replay from state_queue is not challenged again.
    request.authenticated = true;

    if (dialog_known && method == m_invite) {
        // Retransmissions and stale INVITEs are dropped without an answer,
        // before their description is taken again.
        if (!is_empty_packet(last_invite_received) && request.cseq <= last_invite_received.cseq) return;
        // One INVITE transaction at a time in a dialog (RFC 3261 14.2): a
        // new one while the open one has no final response yet is refused
        // with 500 and a Retry-After of 0 to 10 s; one that crosses this
        // leg's own re-INVITE gets 491. The open INVITE stays as it is. A
        // leg refused or ended (state code 300 or more) answers every INVITE
        // with its final state instead (below).
        if (!is_empty_packet(last_invite_received) && invite_done && state_code < 300 &&
            !(last_final_code >= 200 && (unsigned)last_final_cseq == last_invite_received.cseq)) {
            log_sip(5, str::format("INVITE while another is pending in %s", call_id));
            sip_packet response(500, str("Server Internal Error"), request);
            response.add_header(c_retry_after, str(random_number() % 11, 0));
            leg_send_packet(response);
            return;
        }
        if (own_reinvite_open) {
            log_sip(5, str::format("INVITE crossed our own re-INVITE in %s", call_id));
            answer_directly(request, 491, str("Request Pending"));
            return;
        }
        // The open INVITE before its description is taken: an answer given
        // while it is taken (a T.38 offer) goes to this INVITE.
        last_invite_received = request;
    }

    if (!process_sdp(request)) {
        log_media(5, str("process sdp returned failed"));
        answer_directly(request, 415, c_unsupported_media);
        // The open INVITE has had its final response: the next one of the
        // peer is not a second pending INVITE.
        if (method == m_invite && dialog_known) {
            last_final_code = 415;
            last_final_cseq = (int32_t)request.cseq;
        }
        // An inbound INVITE refused before the control half took the call:
        // the leg is rejected, so the ACK of the 415 releases it.
        if (method == m_invite && !dialog_known && state_code < 300) {
            state_code = 415;
            state_reason = c_unsupported_media;
        }
        return;
    }

    if (dialog_known) {
        receive_in_dialog(request);
        return;
    }

    if (!state_requested) {
        // Only an INVITE that passed the digest check opens the call at the
        // control half. Anything else that gets here has no transaction to
        // belong to: a CANCEL or BYE after a challenge, an OPTIONS before
        // the INVITE was repeated with credentials.
        if (method != m_invite) {
            answer_directly(request, 481, c_does_not_exist);
            // A CANCEL after the challenge is the caller giving up; nothing
            // else will ever end this leg.
            if (method == m_cancel && inbound && !invite_done) release_call_port(index);
            return;
        }
        // An offer no answer could carry audio for is refused before the
        // control half routes the call: otherwise the callee would ring and
        // answer, only for the call to end with 415 at once.
        if (!request.sdps.empty() && offer_lacks_common_codec(*this)) {
            log_media(5, str::format("No codec of the offer is usable for %s", call_id));
            answer_directly(request, 415, c_unsupported_media);
            if (state_code < 300) {
                state_code = 415;
                state_reason = c_unsupported_media;
            }
            return;
        }
        str replaces = request.get_header(c_replaces);
        str identity = request.get_header(c_preferred_identity);
        bool privacy = false;
        for (const str& value : request.get_headers(c_privacy))
            if (privacy_requests_id(value)) privacy = true;
        ctrl_get_dialog_state(index, call_id, name_addr_only(request.from), name_addr_only(request.to),
                              request.request_uri.print(), trunk_name, replaces, leg_current_codec(*this), identity,
                              find_reg_in_of_request(request), privacy,
                              format_transport_address(request.transport, request.peer));
        state_requested = true;
    }
    if (!already_waiting(state_queue, request)) state_queue.push_back(request);
    if ((int)state_queue.size() > max_waiting_requests) {
        log_sip(4, str::format("Security has %d pending packets", (int)state_queue.size()));
        state_queue.pop_front();
    }
    if (!trying_sent) {
        answer_directly(request, 100, c_trying);
        trying_sent = true;
    }
}

// An INVITE that has not passed the digest check holds a leg slot for
// nothing but the answer to its challenge. A refusal ends that wait at once
// (its retransmissions and ACK are absorbed by the answer's repetition
// record); an unanswered challenge ends it after a short bound. Otherwise a
// scan or a flood of challenged INVITEs would keep every slot until CANCEL.
// Within that bound too a stranger's flood would take every slot, and the
// exchange's own phones would get 503 until the challenges ran out: the
// legs waiting for an answer hold at most a share of the slots, and the
// next challenge beyond it frees the oldest of them. A caller answers its
// challenge within a round trip, long before a flood has challenged that
// many others; the legs of sources with an accepted registration are not
// counted (the exchange's phones).
namespace {
std::deque<std::pair<int, uint32_t>> challenged_legs;   // slot and its use, oldest first

bool still_challenged(const std::pair<int, uint32_t>& entry) {
    call_port* leg = used_call_port(entry.first);
    return leg && leg->slot_use == entry.second && leg->challenge_timer.is_running() && !leg->state_requested &&
           !leg->dialog_known;
}
}  // namespace

int challenged_legs_waiting() {
    int n = 0;
    for (auto& e : challenged_legs) n += still_challenged(e);
    return n;
}

void call_port::bound_challenged_leg(bool refused, const sip_packet& request) {
    if (refused) {
        log_sip(5, str::format("Challenge refused, leg of %s released", call_id));
        release_call_port(index);
        return;
    }
    if (challenge_timer.is_running()) return;
    challenge_timer.start(sip_thread_queue, rtimestamp::from_seconds(challenge_answer_seconds),
                          callback(challenge_expired, index));
    if (ipadr2regs.has_accepted(registration_transport_key(request.transport, request.peer))) return;
    while (!challenged_legs.empty() && !still_challenged(challenged_legs.front())) challenged_legs.pop_front();
    if ((int)challenged_legs.size() >= max_challenged_legs) {
        // Entries of legs that passed or ended in the meantime go first.
        std::deque<std::pair<int, uint32_t>> live;
        for (auto& e : challenged_legs)
            if (still_challenged(e)) live.push_back(e);
        challenged_legs.swap(live);
    }
    while ((int)challenged_legs.size() >= max_challenged_legs) {
        int oldest = challenged_legs.front().first;
        challenged_legs.pop_front();
        log_sip(5, str::format("Too many challenges waiting for an answer, leg of %s released",
                               call_ports[oldest].call_id));
        release_call_port(oldest);
    }
    challenged_legs.emplace_back(index, slot_use);
}

void call_port::challenge_expired(int slot) {
    call_port* leg = used_call_port(slot);
    if (!leg || leg->state_requested || leg->dialog_known) return;
    log_sip(5, str::format("Challenge not answered, leg of %s released", leg->call_id));
    release_call_port(slot);
}

void call_port::receive_in_dialog(sip_packet& request) {
    const str& method = request.first_token;
    if (method == m_invite) {
        // receive_request has made it the open INVITE already.
        if (is_empty_packet(last_invite_received) || request.cseq > last_invite_received.cseq)
            last_invite_received = request;
        else if (request.cseq < last_invite_received.cseq)
            return;
        receive_reinvite();
        return;
    }
    if (!is_empty_packet(last_request_received) && request.cseq <= last_request_received.cseq) return;
    last_request_received = request;
    if (method == m_cancel) {
        receive_cancel(request);
    } else if (method == m_bye) {
        receive_bye(request);
    } else if (method == m_info) {
        receive_info(request);
    } else if (method == m_refer) {
        receive_refer(request);
    } else if (method == m_prack) {
        receive_prack(request);
    } else if (method == m_update) {
        receive_update(request);
    } else if (method == m_options) {
        receive_options(request);
    } else if (method == m_notify) {
        receive_notify(request);
    } else {
        answer_request(501, reason_not_implemented, request.cseq, request.cseq_method, str(), str());
    }
}

void call_port::receive_reinvite() {
    if (is_failure_code(state_code)) {
        answer_invite(state_code, state_reason);
        invite_done = true;
        return;
    }
    if (!is_success_code(state_code)) {
        invite_done = true;
        return;
    }
    if (!invite_done) {
        // The first INVITE of an inbound leg, replayed after the answer.
        send_connected();
        invite_done = true;
        return;
    }
    receive_established_reinvite();
    invite_done = true;
}

void call_port::receive_cancel(const sip_packet& request) {
    answer_request(200, c_ok, request.cseq, request.cseq_method, str(), str());
    if (connected_time == rtimestamp()) {
        answer_invite(487, c_request_terminated);
        if (state_code < 300) {
            state_code = 487;
            state_reason = c_request_terminated;
        }
    } else {
        leg_send_bye(*this, remote_party.tag());
    }
    ctrl_dialog_hangup(index, hangup_reason_cancel, build_vq_report());
}

void call_port::receive_bye(const sip_packet& request) {
    answer_request(200, c_ok, request.cseq, request.cseq_method, str(), str());
    check_media_before_bye(rtimestamp::now());
    leg_send_rtcp_bye(*this, reason_call_disconnected);
    disconnect_reason = "AN";
    ctrl_dialog_hangup(index, hangup_reason_bye, build_vq_report());
}

void call_port::check_media_before_bye(rtimestamp now) {
    if (!media_started) return;
    if (rtp_destinations.size() != 1) return;
    int other_index = *rtp_destinations.begin();
    call_port* other = used_call_port(other_index);
    if (!other || other == this || other->last_media_time == rtimestamp()) return;
    int64_t ms = now.ms_since(other->last_media_time);
    if (ms <= 5000) return;
    if (log_enabled(LOG_APP, 6))
        write_log(LOG_APP, 6,
                  str::format("The call port %d local sdp mode %s, remote sdp mode %s, other port %d local sdp mode "
                              "%s, remote sdp mode %s",
                              index, leg_local_direction(*this), leg_remote_direction(*this), other_index,
                              leg_local_direction(*other), leg_remote_direction(*other)),
                  str::null);
    str body = str::format(
        "One side of the call between %s and %s did not receive media for %d.%d s and the other side of the call "
        "disconnected the call. The address of the other side was %s (User-Agent=%s). You may use this email as "
        "hint for a potential problem. The SIP messages are attached.\r\n\r\n",
        local_party.uri().print(), remote_party.uri().print(), (int)(ms / 1000), (int)(ms % 1000 / 100),
        ip_to_text(other->request_source.address, false), other->peer_user_agent);
    str attachment =
        str::format("\n\n%s\n\n==============================\n\n%s\n\n", sip_trace, other->sip_trace);
    ctrl_admin_email(get_setting_name(s_email_bye_no_media), subject_bye_no_media, body, attachment);
    if (log_enabled(LOG_SIP, 6)) write_log(LOG_SIP, 6, attachment, str::null);
}

void call_port::receive_options(const sip_packet& request) {
    answer_request(200, c_ok, request.cseq, request.cseq_method, str(), str());
}

void call_port::receive_notify(const sip_packet& request) {
    answer_request(200, c_ok, request.cseq, request.cseq_method, str(), str());
}

// --- responses -------------------------------------------------------------------

void call_port::set_response_contact(sip_packet& response) const {
    str user;
    int at = credential_user.find("@");
    if (at >= 0 && at + 1 < credential_user.length())
        user = response.to.uri().get_user();
    else if (!credential_user.empty())
        user = credential_user;
    else
        user = response.to.uri().get_user();
    sip_uri uri = leg_contact_uri();
    uri.set_user(user);
    response.contact.clear();
    response.contact.push_back(sip_address(uri));
}

bool call_port::is_repeated_final_response(int code) {
    if (code < 200) return false;
    // One final response per INVITE: once one went out on this CSeq, any
    // other final code is a repetition too (a CANCEL that crosses a 486
    // must not add a 487).
    if (last_final_code >= 200 && (unsigned)last_final_cseq == last_invite_received.cseq) return true;
    last_final_code = code;
    last_final_cseq = (int32_t)last_invite_received.cseq;
    return false;
}

void call_port::add_invite_response_headers(sip_packet& response, int code) const {
    response.add_header(c_supported, c_supported_list);
    response.add_header(c_allow_events, c_allow_events_list);
    response.add_header(c_allow, c_allow_list);
    response.add_header(c_accept, c_application_sdp);
    response.add_header(c_user_agent, server_user_agent());
    if (peer_100rel && code > 100 && code < 200) {
        response.add_header(c_require, c_100rel);
        response.add_header(c_rseq, str("1"));
    }
    if (!picture.empty()) response.add_header(c_call_info, str::format("<%s>;purpose=icon", picture));
}

// A final response is repeated until its ACK for 64 x T1 (the server's
// default of 32 s, RFC 3261 13.3.1.4 and 17.2.1): the ring time is over once
// it is sent. A reliable provisional response waits for its PRACK within the
// INVITE's own time-out, which allows for the ringing.
int call_port::invite_response_timeout(int code) const { return code >= 200 ? 0 : (int)invite_timeout; }

void call_port::answer_invite(int code, const str& reason) {
    if (is_empty_packet(last_invite_received)) return;
    if (is_repeated_final_response(code)) return;
    sip_packet response(code, reason, last_invite_received);
    set_response_contact(response);
    report_authentication_result(rtimestamp::now(), last_invite_received.peer.address, true, str());
    add_invite_response_headers(response, code);
    response.timeout = invite_response_timeout(code);
    leg_send_packet(response);
}

void call_port::answer_invite_with_sdp(int code, const str& reason, const sdp& body) {
    if (is_empty_packet(last_invite_received)) return;
    if (is_repeated_final_response(code)) return;
    sip_packet response(code, reason, last_invite_received);
    set_response_contact(response);
    add_invite_response_headers(response, code);
    response.content_type = c_application_sdp;
    response.sdps.push_back(body);
    stamp_sdp_version(response.sdps.back());
    response.timeout = invite_response_timeout(code);
    leg_send_packet(response);
}

void call_port::answer_request(int code, const str& reason, unsigned cseq, const str& cseq_method,
                               const str& header_name, const str& header_value) {
    if (is_empty_packet(last_request_received)) return;
    if (last_request_received.cseq != cseq || last_request_received.cseq_method != cseq_method) return;
    sip_packet response(code, reason, last_request_received);
    set_response_contact(response);
    response.add_header(c_user_agent, server_user_agent());
    if (!header_name.empty()) response.add_header(header_name, header_value);
    leg_send_packet(response);
    if (code >= 200) last_request_received = sip_packet();
}

// --- state codes from the control half ----------------------------------------------

void call_port::set_state_code(int code, const str& reason) {
    bool elsewhere = false;
    // The test against the present state uses the code meant, so that a
    // 1180 after the answer cannot take the leg back to ringing.
    if (code > 1000) {
        code -= 1000;
        elsewhere = true;
    }
    // No status at all (a SetDialogState without StateCode) changes nothing.
    if (code < 100) return;
    if (state_code >= 300) return;
    if (state_code >= 200 && code < 200) return;
    if (elsewhere) completed_elsewhere = true;

    int previous = state_code;
    state_code = code;
    state_reason = reason;

    if (!state_queue.empty()) {
        // Taken out first: a replayed request may end and release the leg.
        auto waiting = std::move(state_queue);
        state_queue.clear();
        str id = call_id;
        int slot = index;
        for (sip_packet& request : waiting) {
            if (is_free() || index != slot || call_id != id) return;
            receive_request(request);
        }
        if (is_free() || index != slot || call_id != id) return;
        // A queued CANCEL has ended the call in between (487).
        if (state_code != code) return;
    }

    if (code == previous) return;
    if (code >= 300) {
        leg_disconnect(*this, hangup_reason_bye);
    } else if (code < 200) {
        if (!inbound) {
            leg_update_codecs(*this);
            leg_write_media_lines(*this);
            invite_time = rtimestamp::now();
            service_access_result = "NR";
            leg_send_invite(*this);
            return;
        }
        send_answer();
        if (available_codecs.empty()) {
            log_media(5, str::format("Available codec list is empty for %s", call_id));
            state_code = 415;
            state_reason = c_unsupported_media;
            leg_disconnect(*this, hangup_reason_bye);
        }
    } else if (inbound) {
        send_connected();
    }
}

void call_port::send_connected() {
    connected_time = rtimestamp::now();
    send_answer();
    if (available_codecs.empty()) {
        state_code = 415;
        state_reason = c_unsupported_media;
        log_media(5, str::format("send_connected: available codec list is empty for %s", call_id));
        leg_disconnect(*this, hangup_reason_bye);
    }
}

void call_port::send_answer() {
    if (available_codecs.empty()) leg_update_codecs(*this);
    if (available_codecs.empty()) return;
    leg_write_media_lines(*this);
    leg_send_media_update(*this);
}

sip_uri call_port::leg_contact_uri() const {
    if (!contact_uri.is_empty()) return contact_uri;
    sip_uri uri;
    uri.set_scheme(c_sip);
    uri.set_host(str("{x-pre-adr}"));
    uri.set_port(str("{x-pre-port}"));
    uri.set_param(c_transport, str("{x-pre-trans}"));
    return uri;
}
