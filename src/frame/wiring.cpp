#include "frame/wiring.h"

#include <algorithm>

#include "admin/star_codes.h"
#include "admin/state_changes.h"
#include "admin/trunk_setup.h"
#include "calls/call_events.h"
#include "calls/call_objects.h"
#include "calls/dialog_queries.h"
#include "calls/leg_state.h"
#include "codecs/audio_file_events.h"
#include "codecs/codec_table.h"
#include "config/config_events.h"
#include "config/settings.h"
#include "cti/config_load.h"
#include "cti/device_events.h"
#include "frame/restart.h"
#include "frame/usage_stats.h"
#include "groups/agent_groups.h"
#include "groups/conference_schedules.h"
#include "groups/acd_statistics.h"
#include "groups/acd_views.h"
#include "groups/click_to_dial.h"
#include "groups/page_messages.h"
#include "groups/service_handover.h"
#include "link/register_commands.h"
#include "messaging/account_events.h"
#include "messaging/messaging_listeners.h"
#include "messaging/registration_notices.h"
#include "trunkcalls/call_record_outputs.h"
#include "trunkcalls/extcall.h"
#include "voice/auto_callback.h"
#include "voice/scheduled_calls.h"
#include "voice/voice_listeners.h"
#include "web/web_pages.h"
#include "webpages/button_forms.h"
#include "core/log.h"
#include "core/netconf.h"
#include "core/tcp.h"
#include "core/time.h"
#include "cti/tapi_action_hooks.h"
#include "frame/cpu_load.h"
#include "frame/ports.h"
#include "frame/restart.h"
#include "messaging/instant_message.h"
#include "link/call_control_listeners.h"
#include "link/file_events.h"
#include "link/link_frame.h"
#include "media/rtp_binding.h"
#include "messaging/frame_hooks.h"
#include "messaging/notice_services.h"
#include "provisioning/wall_clock.h"
#include "security/builtin_certificate.h"
#include "security/x509.h"
#include "sip/printer_hooks.h"
#include "sipserver/access_list.h"
#include "sipserver/installed_values.h"
#include "sipserver/local_sip_address.h"
#include "sipserver/responses.h"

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
    stored_file_text.install([](const str& name) { return web_pages::get_file_text(name); });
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
    update_cid_listeners.add(cobj_update_cid);
    leg_state_listeners.add(leg_set_state);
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
}

void wire_subsystems() {
    static bool done = false;
    if (done) return;
    done = true;
    install_core_hooks();
    install_listeners();
}
