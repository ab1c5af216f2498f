// Inside a running conference: the moderator enter and exit rules of a
// scheduled conference, the keypad commands and the caller list e-mail.
#include <map>

#include "calls/call_events.h"
#include "calls/time_segments.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/log.h"
#include "core/time.h"
#include "groups/conference.h"
#include "link/conference_commands.h"
#include "link/media_commands.h"
#include "messaging/email_spool.h"
#include "messaging/email_templates.h"
#include "config/time_zones.h"
#include "config/user_time_zone.h"
#include "sip/address.h"
#include "sip/constants.h"
#include "core/html_text.h"

namespace {


// Pads to two digits: 7 becomes "07".
str two(int n) { return str::format("%02d", n); }

}  // namespace

// For a call that has just entered. A chair starts the recording if one is requested and then sets
// the muting of the whole conference; another member can only cause it to be muted, while no
// moderator is there.
void conference::apply_enter_rule() {
    str rule = mod_enter_rule();
    if (role == "chair") {
        // The file is named after the conference id, which for a scheduled conference is its
        // `mpin`. The schedule list and delete_scheduled_conference find the recording by the same
        // name.
        if (record_requested()) srv_set_recording(dialog_id, i4, conference_recording_file(i4), true, true);
        if (rule == "unmute_enter") {
            log_app(8, str::format("Conference %s is configured to unmute when the moderator enters", i4));
            srv_conf_mute(i4, false);
        } else if (rule == "unmute_explicit") {
            log_app(8, str::format("Conference %s is configured to unmute explicitily by the moderator", i4));
            // Everyone stays muted after the chair has entered, until the unmute-all command in
            // on_keypad lifts it.
            srv_conf_mute(i4, true);
        }
        return;
    }
    if ((rule == "unmute_enter" || rule == "unmute_explicit") && !moderator_present()) {
        log_app(8, str::format("No moderator present in conference %s yet", i4));
        srv_conf_mute(i4, true);
    }
}

// by_key and code only choose the log text; the calls ended are the same.
void conference::end_other_members(bool by_key, const str& code) {
    for (int row : cobjs.select2(str("iu"), decimal(room), str("i4"), i4, all_rows, 0, false)) {
        // Skips the handler's own call: the moderator who pressed the key stays in, and a call
        // that is leaving is not ended from here.
        if (row == cobj) continue;
        cobj_set_segment(row, str());
        cobj_terminate(row, 486, c_busy);
        if (by_key) log_app(8, str::format("Conference call %d cleared up by pressing %s", row, code));
        else log_app(8, str::format("Conference is configured to clear call %d when last moderator exited", row));
    }
}

// Does not check that the last moderator is leaving, so the caller must have established it. Rules
// other than the two named here do nothing.
void conference::apply_exit_rule() {
    str rule = mod_exit_rule();
    if (rule == "mute_all") {
        log_app(8, str::format("Conference %s is configured to mute when last moderator exited", i4));
        srv_conf_mute(i4, true);
    } else if (rule == "hangup_all") {
        log_app(5, str::format("Conference %s is configured to hang up all when the last moderator exited", i4));
        end_other_members(false, str());
    }
}

// Collects keys in i2 and runs a command once the whole buffer equals a configured code. Only the
// first character of digits is used.
void conference::on_keypad(const str& digits) {
    unsigned key = digits.at(0);
    // A star starts the buffer afresh. It is not cleared after a match, so with "*6" configured,
    // "*", "6" runs the command, a further "6" makes "*66", and only a new star allows "*6" again.
    if (key == '*') {
        i2 = str("*");
        return;
    }
    if (key < '0' || key > '9') return;
    i2 += str((char)key, 1);
    // Only the newest characters count; a longer buffer matches nothing a
    // setting holds anyway.
    if (i2.length() > conference_buffer_limit) i2 = i2.right(conference_buffer_limit);
    bool moderator = role == "chair";
    // An empty setting matches nothing, which turns its command off.
    auto matches = [&](int setting, str& value) {
        value = get_setting(setting);
        return !value.empty() && i2 == value;
    };
    str v;
    // The first match wins. For participants the moderator commands are passed over, so a code set
    // both here and for muting ends the calls for a chair but mutes the leg for others.
    if (moderator && matches(s_conf_terminate, v)) {
        log_app(4, str::format("Conference cleared up by pressing %s", v));
        end_other_members(true, v);
    } else if (moderator && matches(s_conf_list, v)) {
        // The list goes to the extension on this leg; without one there is nobody to mail it to.
        int extension = legs.get(leg, str("ext")).to_int();
        if (extension != 0) {
            send_participant_list(extension);
            log_app(8, str::format("Conference: %s is pressed, sending the participnats list", i2));
        }
    } else if (matches(s_conf_mute, v)) {
        log_app(8, str::format("Conference: %s is pressed, mute the leg %s", i2, dialog_id));
        // Acts on this call's dialogue alone, while the moderator's mute-all and unmute-all act on
        // the mixer named by i4.
        srv_call_mute(dialog_id, true);
    } else if (matches(s_conf_unmute, v)) {
        log_app(8, str::format("Conference: %s is pressed, unmute the leg %s", i2, dialog_id));
        srv_call_mute(dialog_id, false);
    } else if (moderator && matches(s_conf_muteall, v)) {
        log_app(8, str::format("Conference: %s is pressed, mute the conf %s users", i2, i4));
        srv_conf_mute(i4, true);
    } else if (moderator && matches(s_conf_unmuteall, v)) {
        log_app(8, str::format("Conference: %s is pressed, unmute the conf %s users", i2, i4));
        srv_conf_mute(i4, false);
    }
}

// Mails one table row per member, the requesting moderator included. A blank address ends it
// before any work is done.
void conference::send_participant_list(int extension) {
    if (get_extension_setting(extension, str("email_address")).trim(' ').empty()) return;
    str zone = get_user_time_zone(extension);
    str rows;
    for (int row : cobjs.select2(str("iu"), decimal(room), str("i4"), i4, all_rows, 0, false)) {
        // `i5` holds the member's entry time as text; it is shown in the recipient's time zone.
        uint64_t entered = timestamp::from_text(cobjs.get(row, str("i5"))).to_seconds();
        local_time t = utc_to_local_time((uint32_t)entered, zone);
        str when = str::format("%s/%s/%s %s:%s:%s", str::format("%04d", t.year), two(t.month), two(t.day),
                               two(t.hour), two(t.minute), two(t.second));
        sip_address from(cobjs.get(row, str("from")));
        // The From user part comes from the network: escaped for the page.
        rows += str::format("<tr><td>%s</td><td>%s</td>\r\n", when, html_escape(from.uri().get_user()));
    }
    email_variables variables;
    variables[str("conference")] = get_user_name(room);
    variables[str("participants")] = rows;
    variables[c_user] = decimal(extension);
    variables[c_lang] = get_user_web_language(extension);
    str subject, body;
    compose_template_email(str("email_confstat.htm"), get_user_domain(extension), variables, subject, body);
    send_user_email(extension, subject, c_text_html_utf8, c_base64, body);
}
