#include "config/config_events.h"

constinit listeners<void(int)> domain_trunk_touched;
constinit listeners<void(int)> domain_accounts_changed;
constinit listeners<void(int)> button_profile_orphaned;
constinit listeners<void(int)> conference_schedule_orphaned;
constinit listeners<void(int, const str&, const str&)> wakeup_changed;
constinit installed<bool(int)> fill_star_codes([](int) { return false; });

constinit listeners<void(int, bool)> agent_login_set;
constinit listeners<void(int, const str&, const str&)> extension_presence_changed;
constinit listeners<void(int)> message_indicator_changed;
constinit listeners<void(int)> extension_status_mail_due;

constinit listeners<void(const register_request&, const str&, int, int, int)> subscription_created;
constinit listeners<void(int, bool)> device_registration_changed;
constinit listeners<void(int)> registration_state_changed;
constinit listeners<void(timestamp, int, int)> registration_count_changed;
constinit listeners<void(int, const str&)> registration_mail_to_admin;
constinit installed<void(const str&, unsigned, int, const str&, int)> send_register_response(
    [](const str&, unsigned, int, const str&, int) {});
constinit installed<void(bool, const str&, const str&, const str&, const str&, const str&, const str&)>
    send_register_policy([](bool, const str&, const str&, const str&, const str&, const str&, const str&) {});
constinit installed<void(const str&, const str&)> send_registration_password([](const str&, const str&) {});

constinit listeners<void()> codec_preference_changed;
constinit installed<void(const str&)> apply_xml_configuration([](const str&) {});
constinit installed<void()> restart_after_restore([] {});
