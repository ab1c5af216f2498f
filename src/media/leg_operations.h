// Leg operations that the incoming-call code of the legs calls but that
// other parts of the leg own: the sending side of the dialog (requests,
// INVITE, BYE, ending a leg, the route of an outgoing leg), the offer/answer
// of the session description, the media path (play list, start of sending,
// multicast destinations) and the RTCP BYE.
//
// Each is defined beside the code that owns it (see README.md): the sending
// side in leg_outgoing.cpp, the offer/answer in offer_answer.cpp, the media
// path in media_path_calls.cpp, the RTCP BYE in rtcp_bye_send.cpp. All run
// with srv_run_mutex held.
#pragma once

#include "core/ip.h"
#include "core/str.h"
#include "sip/packet.h"
#include "sip/sdp.h"

class call_port;

// --- sending side of the dialog (leg_outgoing.cpp) ----------------------------
// Completes a request of the leg (From, To, Call-ID, CSeq, route) and sends it.
void leg_send_request(call_port& leg, sip_packet& request);
// Sends the leg's INVITE with local_sdp.
void leg_send_invite(call_port& leg);
// Ends the dialog with a BYE towards the given remote tag.
void leg_send_bye(call_port& leg, const str& remote_tag);
// Ends the leg once: the open INVITE gets the final state code, a connected
// call a BYE, an unanswered outgoing call a CANCEL.
void leg_disconnect(call_port& leg, const str& reason);
// The route of an outgoing leg: target (last) and route entries, outbound
// proxy, the registration the target came from.
void leg_set_route(call_port& leg, const std::vector<sip_address>& list, const str& outbound_proxy,
                   const str& registration);

// --- offer and answer (offer_answer.cpp) ------------------------------------
// Takes the peer's description; false when it cannot be used at all.
bool leg_apply_remote_sdp(call_port& leg, const sdp& remote, bool over_tls);
// Brings available_codecs up to date from the peer's offer and the leg's
// preference.
void leg_update_codecs(call_port& leg);
// Rebuilds the media lines of local_sdp.
void leg_write_media_lines(call_port& leg);
// Sends the state code: nothing for 100, 180 without body when ring180 is
// set, otherwise the code with local_sdp on the open INVITE.
void leg_send_media_update(call_port& leg);
// The leg's codec preference from a list of tokens, and the codec lock.
void leg_set_codecs(call_port& leg, const str& codecs, bool lock);
// The codec the leg has chosen for sending; -1 when none.
int leg_current_codec(const call_port& leg);
// The audio direction of the local and of the remote description.
str leg_local_direction(const call_port& leg);
str leg_remote_direction(const call_port& leg);

// --- media path (media_path_calls.cpp) -------------------------------------
void leg_set_playfile(call_port& leg, const str& list, bool cache);
void leg_start_rtp(call_port& leg);
// The fixed destination of a media-only leg: address, codec of the local
// payload number, sent through the shared multicast sockets.
void leg_set_media_destination(call_port& leg, const ip_address& destination, int payload, const str& cname);

// --- RTCP (rtcp_bye_send.cpp) ----------------------------------------------
void leg_send_rtcp_bye(call_port& leg, const str& reason);
