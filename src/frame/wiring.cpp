#include "frame/wiring.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "admin/account_helpers.h"
#include "admin/ajax_requests.h"
#include "admin/call_state_change.h"
#include "admin/call_state_xml.h"
#include "admin/park_orbits_state.h"
#include "admin/state_changes.h"
#include "admin/trunk_setup.h"
#include "calls/call_events.h"
#include "calls/call_listeners.h"
#include "calls/call_objects.h"
#include "calls/dialog_queries.h"
#include "calls/leg_state.h"
#include "codecs/audio_file_events.h"
#include "codecs/codec_table.h"
#include "config/config_events.h"
#include "config/service_events.h"
#include "config/settings.h"
#include "core/log.h"
#include "core/netconf.h"
#include "core/tcp.h"
#include "core/time.h"
#include "cti/config_load.h"
#include "cti/csta_handlers.h"
#include "cti/csta_sessions.h"
#include "cti/device_events.h"
#include "cti/leg_state_reports.h"
#include "cti/soap_over_http.h"
#include "cti/tapi_actions.h"
#include "frame/restart.h"
#include "frame/status_dump.h"
#include "frame/system_commands.h"
#include "groups/acd_statistics.h"
#include "groups/acd_views.h"
#include "groups/agent_groups.h"
#include "groups/call_types.h"
#include "groups/click_to_dial.h"
#include "groups/conference_schedules.h"
#include "groups/page_messages.h"
#include "groups/parked_calls.h"
#include "groups/pickup.h"
#include "groups/service_handover.h"
#include "link/call_control_listeners.h"
#include "link/file_events.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "link/register_commands.h"
#include "media/call_port.h"
#include "media/conference_commands.h"
#include "media/dialog_cid_commands.h"
#include "media/dialog_setup_commands.h"
#include "media/dialog_state_command.h"
#include "media/dialog_timer_commands.h"
#include "media/media_commands.h"
#include "media/media_topology_commands.h"
#include "media/rtp_binding.h"
#include "media/t38_command.h"
#include "messaging/account_events.h"
#include "messaging/account_watchers.h"
#include "messaging/email_service.h"
#include "messaging/instant_message.h"
#include "messaging/maintenance_mail.h"
#include "messaging/messaging_listeners.h"
#include "messaging/notice_services.h"
#include "messaging/registration_notices.h"
#include "messaging/voice_messages.h"
#include "provisioning/wall_clock.h"
#include "security/builtin_certificate.h"
#include "security/x509.h"
#include "sip/constants.h"
#include "sip/printer_sources.h"
#include "sipserver/access_list.h"
#include "sipserver/cpu_load.h"
#include "sipserver/dns_link.h"
#include "sipserver/installed_values.h"
#include "sipserver/local_sip_address.h"
#include "sipserver/message_commands.h"
#include "sipserver/ports.h"
#include "sipserver/register_commands.h"
#include "sipserver/responses.h"
#include "sipserver/trunk_commands.h"
#include "sipserver/usage_stats.h"
#include "trunkcalls/call_charging.h"
#include "trunkcalls/call_record_outputs.h"
#include "trunkcalls/call_records.h"
#include "trunkcalls/colines.h"
#include "trunkcalls/extcall.h"
#include "trunkcalls/mos_graph.h"
#include "voice/account_permissions.h"
#include "voice/attendant.h"
#include "voice/attendant_reset.h"
#include "voice/auto_callback.h"
#include "voice/installed_actions.h"
#include "voice/scheduled_calls.h"
#include "voice/star_codes.h"
#include "voice/voice_listeners.h"
#include "web/upper_handlers.h"
#include "web/web_sessions.h"
#include "webpages/button_forms.h"
#include "webpages/form_handler.h"
#include "webpages/installed_actions.h"
#include "webpages/page_template.h"

namespace {

int log_keep_setting() { return get_setting(s_log_keep).to_int(); }
str routing_list_setting() { return get_setting(s_ip_routing_list); }
str builtin_certificate_setting(const str& name) { return get_secret_setting(name); }
bool short_header_setting() { return get_setting(s_short_header).equals_nocase("true"); }
str ip_replacement_list_setting() { return get_setting(s_ip_replacement_list); }
str rtp_binding_of(int length) { return length == 16 ? rtp_binding6 : rtp_binding4; }
// A new call needs both directions of the link: its events reach call
// control, and the commands they make (the callee's leg among them) reach
// the SIP half. Either one falling behind holds every call up.
int call_control_backlog() {
    rtimestamp now = rtimestamp::now();
    return std::max(ctrl_queue_backlog_ms(now), srv_queue_backlog_ms(now));
}

// The instant messages of the link's Message event: the count of
// registrations addressed is not needed there.
void send_instant_message(int from_account, int to_account, const str& type, const str& body, const str& subject) {
    send_pbx_instant_message(from_account, to_account, type, body, subject);
}

// The day's performance e-mail: the usage graphs and the call-quality
// graph of the day that just ended.
void send_day_performance_email(const str& list) {
    send_performance_email(list, draw_cpu_graph(), draw_named_usage_graph(str()), draw_registration_graph(),
                           render_mos_graph(false));
}

// The command handlers of the SIP server and media, by the link message
// each takes (link/link_dispatch.h), in the order of the link's table.
struct link_command {
    const char* name;
    link_handler handler;
};
constexpr link_command link_commands[] = {
    {"SetRegisterPolicy", soap_set_register_policy},
    {"RegisterResponse", soap_register_response},
    {"SetDialogTimeout", soap_set_dialog_timeout},
    {"ClearDialogTimeout", soap_clear_dialog_timeout},
    {"SetDialogPolicy", soap_set_dialog_policy},
    {"SetDialogState", soap_set_dialog_state},
    {"StartDialog", soap_start_dialog},
    {"SetCodecs", soap_set_codecs},
    {"SendRefer", soap_send_refer},
    {"SendReinvite", soap_send_reinvite},
    {"SetDialogCID", soap_set_dialog_cid},
    {"SetListener", soap_set_listener},
    {"SetupTrunk", soap_setup_trunk},
    {"DeleteTrunk", soap_delete_trunk},
    {"ReregisterTrunk", soap_reregister_trunk},
    {"SetDialogCredentials", soap_set_dialog_credentials},
    {"SendNotify", soap_send_notify},
    {"SendNotifyTalk", soap_send_notify_talk},
    {"DeleteFile", soap_delete_file},
    {"FaxDetection", soap_fax_detection},
    {"CallMute", soap_call_mute},
    {"ConfMute", soap_conf_mute},
    {"PlayConferenceAnnoucement", soap_play_conference_annoucement},
    {"StartT38", soap_start_t38},
    {"SetRecording", soap_set_recording},
    {"ChangeRecordFilename", soap_change_record_filename},
    {"SetPlayfile", soap_set_playfile},
    {"SetPlaybackSpeed", soap_set_playback_speed},
    {"SetMohFile", soap_set_moh_file},
    {"ChangeRTPDest", soap_change_rtp_dest},
    {"ConnectCalls", soap_connect_calls},
    {"Reset", soap_reset},
    {"SendMessage", soap_send_message},
    {"DNSRequest", soap_dns_request},
    {"SendPassword", soap_send_password},
    {"SetPassword", soap_set_password},
    {"MoveIVR", soap_move_ivr},
    {"SendAOC", soap_send_aoc},
};

}  // namespace

void install_sip_hooks() {
    printer_hooks h{};
    h.short_header = short_header_setting;
    h.ip_replacement_list = ip_replacement_list_setting;
    h.local_sip_address = get_local_sip_address;
    h.rtp_binding = rtp_binding_of;
    h.web_address = get_web_address;
    set_printer_hooks(h);
}

void install_core_hooks() {
    set_log_keep_source(log_keep_setting);
    set_routing_list_source(routing_list_setting);
    TCP::set_access_check(is_address_allowed);
    timestamp::set_wall_clock(read_wall_clock_ms);
    // Registered before the settings file is read, so the file's values for
    // them are claimed and never dropped by an early save.
    register_secret_setting(str("builtin_certificate"), str(builtin_certificate));
    register_secret_setting(str("builtin_private_key"), str(builtin_private_key));
    certificate::set_builtin_source(builtin_certificate_setting);
    // New calls are refused while the call-control worker is behind.
    set_call_control_backlog_reader(call_control_backlog);
    install_sip_hooks();
}

void install_listeners() {
    static bool done = false;
    if (done) return;
    done = true;

    // Accounts and domains.
    domain_trunk_touched.add(setup_trunk);
    domain_accounts_changed.add(update_button_users);
    button_profile_orphaned.add(delete_button_profile);
    conference_schedule_orphaned.add(delete_scheduled_conference);
    wakeup_changed.add(reschedule_wakeup_call);
    fill_star_codes.install(fill_empty_star_codes);

    // Extension settings. A presence change reaches the phones' buttons
    // and feature events first, then the agent groups, the CSTA monitors
    // and the web clients.
    agent_login_set.add(acd_agent_set_login_all);
    extension_presence_changed.add(announce_extension_presence);
    extension_presence_changed.add(acd_record_dnd_change);
    extension_presence_changed.add(csta_notify_device_change);
    extension_presence_changed.add(post_extension_presence);
    message_indicator_changed.add([](int account) { update_mwi(account, 0); });
    extension_status_mail_due.add(send_extension_status_email);

    // Registrations.
    subscription_created.add(send_first_notifications);
    device_registration_changed.add(
        [](int account, bool added) { csta_notify_device_change(account, str("REGISTER"), added ? str::t : str::f); });
    registration_state_changed.add(post_registration_state);
    registration_count_changed.add(update_registration_usage);
    registration_mail_to_admin.add(mail_registration_status);
    send_register_response.install(srv_register_response);
    send_register_policy.install(srv_set_register_policy);
    send_registration_password.install(srv_set_password);

    // Settings and configuration files.
    codec_preference_changed.add(load_codec_preference);
    apply_xml_configuration.install(
        [](const str& document) { config_load_web_callback(str(), str(), str(), 200, document, str()); });
    restart_after_restore.install(restart_system);

    // codecs: a finished recording becomes the link's FileWritten event.
    recording_written_listeners.add(ctrl_file_written);
    // link: what its event handlers read goes to the call objects, CTI,
    // messaging, groups and the frame.
    dialog_response_listeners.add(cobj_on_dialog_response);
    dialog_hangup_listeners.add(cobj_on_dialog_hangup);
    dialog_eof_listeners.add(cobj_on_dialog_eof);
    dialog_dtmf_listeners.add(cobj_on_dialog_dtmf);
    dialog_timeout_listeners.add(cobj_on_dialog_timeout);
    dialog_hold_listeners.add(cobj_on_dialog_hold);
    dialog_refer_listeners.add(cobj_on_dialog_refer);
    call_end_listeners.add(cobj_terminate);
    cmc_listeners.add(cobj_set_cmc);
    recording_listeners.add(leg_set_recording);
    tapi_action_listeners.add(tapi_handle_action);
    dialog_policy_listeners.add(cobj_on_dialog_policy);
    incoming_call_listeners.add(cobj_on_incoming_call);
    configuration_message_listeners.add(create_initial_configuration);
    button_message_listeners.add(handle_button_message);
    instant_message_listeners.add(send_instant_message);
    admin_email_listeners.add(send_admin_email);
    file_written_listeners.add(on_file_written);
    address_blacklisted_listeners.add(
        [](const str& address, int prefix_length) { add_to_bw_list(address, prefix_length, bw_black); });
    update_cid_listeners.add(cobj_update_cid);
    leg_state_listeners.add(leg_set_state);
    // calls: what the call objects tell the services and the clients that
    // follow the legs (watchers, CSTA, the web clients, TAPI), in the order
    // the call objects publish it.
    account_calls_changed.add([](int account) { notify_account_watchers(account, 0); });
    leg_state_reported.add(csta_report_leg_state);
    web_call_state_changed.add([](int account, int domain, int cobj, int leg, bool inbound) {
        if (state_change_wanted(account, domain))
            post_state_change(account, domain, call_state_xml(account, cobj, leg, inbound), c_calls);
    });
    tapi_leg_state_changed.add(tapi_send_call_state);
    leg_ending.add(write_cdr);
    service_call_removed.add([](int account) {
        if (is_hoot(account)) start_page_message(account);
    });
    call_segment_closed.add(call_type_segment_closed);
    attendant_call_reset.add(attendant_reset_call);
    admin_email_due.add(send_admin_email);
    // calls: the handlers of the call types react to the calls' events.
    call_type_ringing.install(call_type_on_ringing);
    call_type_answered.install(call_type_on_answer);
    call_type_failed.install(call_type_on_failure);
    call_type_hangup.install(call_type_on_hangup);
    call_type_dtmf.install(call_type_on_dtmf);
    call_type_callee_dtmf.install(call_type_on_callee_dtmf);
    call_type_plays_music.install(call_type_on_hold);
    call_type_music_source.install(call_type_music);
    call_type_eof.install(call_type_on_eof);
    call_type_member_eof.install(call_type_on_member_eof);
    call_type_timeout.install(call_type_on_timeout);
    mailbox_marker_eof.install(attendant_mailbox_marker_eof);
    start_call_handler.install(call_type_start);
    start_mailbox_call.install(call_type_start_mailbox);
    start_external_call.install(call_type_start_external);
    start_intercom_call.install(call_type_start_intercom);
    start_cell_phone_call.install(call_type_start_cell_phones);
    start_star_code.install(call_type_start_star_code);
    mailbox_prefix_owner.install(mailbox_prefix_account);
    account_permits_call.install(account_permits);
    // calls: the answers of the services.
    parked_call_source.install(find_parked_call);
    park_held_call.install(park_call);
    pickup_call_source.install(find_pickup_call);
    undirected_pickup_call_source.install(find_undirected_pickup_call);
    allocate_coline.install(coline_allocate);
    recording_message_source.install(create_message);
    confirmation_prompt.install(call_confirmation_prompt);
    charge_step.install(cobj_charge_step);
    // link: the events name a leg by media's link number.
    leg_link_id.install(call_port_link_id);
    // link: the commands it reads are carried out by the SIP server and
    // media. A name the link does not know is a mistake of this table, found
    // by the first start.
    for (const link_command& c : link_commands) {
        if (set_srv_soap_handler(c.name, c.handler)) continue;
        fprintf(stderr, "link command %s unknown\n", c.name);
        abort();
    }
    // messaging: a phone button's agent login and the callbacks waiting for
    // an account that became free reach groups and voice; pages, the
    // message-waiting call to a cell phone and the external voicemail are
    // placed by groups and trunkcalls; its e-mails read groups' and
    // trunkcalls' texts.
    account_callback_due.add(check_auto_callback);
    agent_login_pressed.add(agent_login_by_button);
    agent_logout_pressed.add(agent_logout_by_button);
    acd_directory_source.install(acd_phone_directory_xml);
    page_recorded.add(start_page_message);
    cell_mwi_call_due.add(start_cell_mwi_caller);
    external_voicemail_call.add([](int cobj, int leg, const str& uri) {
        extcall trunk(cobj, leg);
        trunk.start(uri);
    });
    click_to_dial_link_source.install(click_to_dial_url);
    acd_statistics_source.install(acd_compute_statistics);
    extension_cdr_email_due.add(send_extension_cdr_email);
    // voice: the calls the exchange places itself are groups' "caller" call
    // objects; the attendant hands calls to the group accounts' handlers.
    camp_callback_due.add(start_camp_callback);
    wakeup_call_due.add(start_wakeup_caller);
    scheduled_callback_due.add(start_callback_caller);
    group_call_handover.install(hand_call_to_group);
    // sipserver: the new-call CPU limit reads the frame's sample; a
    // "ua-profile" answer names the file servers' ports.
    cpu_load_source.install(get_cpu_load);
    tftp_port_source.install(get_tftp_port);
    http_port_source.install(get_http_port_for_address);
    // The usage statistics' day end: the performance e-mail.
    performance_mail_listeners.add(send_day_performance_email);
    // voice: the attendant's restore code ends in a reboot.
    restore_reboot_action.install(reboot_system);
    // webpages: the system form's host and exchange operations and
    // configuration fetch, and the extended status page's object counts.
    reboot_action.install(reboot_system);
    power_off_action.install(shutdown_system);
    stop_exchange_action.install(stop_pbx);
    restart_exchange_action.install(restart_pbx);
    upgrade_exchange_action.install(upgrade_pbx);
    restart_services_action.install(restart_system_services);
    configuration_request.install(create_initial_configuration);
    object_counts_source.install(dump_object_counts);

    // web: the pages, the "ajax.htm" answers, SOAP and the CSTA requests of
    // a connection are answered above the server; the administration's
    // "csta" action by CTI.
    page_template_expander.install(expand_page_template);
    form_request_handler.install(handle_form);
    ajax_request_handler.install(handle_ajax_request);
    soap_over_http_handler.install(handle_soap_over_http);
    csta_request_handler.install(csta_handle_request);
    csta_connection_closed_listeners.add(csta_connection_closed);
    csta_over_ajax_handler.install(handle_csta_over_ajax);

    // The services: the web clients hear of published account states and
    // of parked calls; the status mail counts the web sessions.
    call_state_changed.add(post_call_state_change);
    park_orbit_changed.add(post_park_orbit_state);
    pac_session_count_source.install(pac_session_count);
    other_session_count_source.install(other_session_count);
}

void wire_subsystems() {
    static bool done = false;
    if (done) return;
    done = true;
    install_core_hooks();
    install_listeners();
}
