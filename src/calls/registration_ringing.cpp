/*
 * Turns a list of registered devices into outbound legs of an existing call object and queues one
 * dialog start for each. Values common to all devices are gathered first in one
 * start_dialog_values, and the loop then overwrites just the parts that differ per device before
 * each use. The leg row is created ahead of its command, and both carry the same fresh Call-ID,
 * which ties them together. The call object must exist on entry, otherwise no leg is made.
 */
#include "calls/registration_ringing.h"

#include <algorithm>

#include "config/call_columns.h"
#include "config/call_ids.h"
#include "calls/call_objects.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "calls/call_listeners.h"
#include "config/table.h"
#include "link/dialog_setup_commands.h"
#include "sip/address.h"
#include "sip/uri.h"

namespace {

// The name-addr with its URI user part in the domain's local dialling form.
str local_form(const str& text, int domain) {
    sip_address address(text);
    str user = address.uri().get_user();
    if (!user.empty()) {
        str local = to_local_number(domain, user);
        // The URI is touched only when the number really changes; display name and host stay as
        // parsed.
        if (local != user) address.uri().set_user(local);
    }
    return address.print_name_addr();
}

}  // namespace

std::vector<int> cobj_ring_registrations(const std::vector<int>& registration_ids, int cobj, int primary_leg,
                                         const str& from, const str& to, int identity, int extension, bool secure,
                                         const str& alert_info, const str& picture, bool analyse_dtmf) {
    std::vector<int> result;
    if (registration_ids.empty() || !cobjs.has_row(cobj)) return result;
    int domain = cobjs.cell(cobj, call_column::domain).to_int();
    start_dialog_values v;
    v.alert_info = alert_info;
    v.identity = identity ? get_user_name_addr(identity, str()) : str();
    v.codec_lock = get_setting(s_codec_lock) == "true";
    v.from = local_form(from, domain);
    v.to = local_form(to, domain);
    v.codec = get_extension_setting(extension, str("codecs"));
    v.other_side = legs.get(primary_leg, call_column::id);
    v.secure = secure;
    v.picture = picture;
    v.analyse_dtmf = analyse_dtmf;
    str type = cobjs.get(cobj, call_column::type);
    str ext = str::format("%d", extension);
    std::vector<int> ordered = registration_ids;
    // Sorting makes equal ids neighbours, which unique needs, so a device listed twice rings once:
    // 7, 3, 7 becomes 3, 7.
    std::sort(ordered.begin(), ordered.end());
    ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
    // No account has this id, so the first device triggers the lookup even when its fuser is 0.
    int credentials_of = -1;
    for (int registration : ordered) {
        // A row gone since the caller chose it has no contact to call.
        if (!registrations.has_row(registration)) continue;
        v.call_id = make_call_id();
        v.uri = registrations.get(registration, str("contact"));
        v.registration = registrations.get(registration, str("callid"));
        int fuser = registrations.get(registration, str("fuser")).to_int();
        // The devices of one extension usually share their account: its
        // name and password are looked up once.
        if (fuser != credentials_of) {
            credentials_of = fuser;
            // A registration left by a deleted account: no credentials at all.
            v.username = fuser ? get_user_name(fuser) : str();
            // Without a user name the password stays empty too, and both overwrite what the
            // previous device left in v.
            v.password = v.username.empty() ? str() : get_extension_setting(fuser, str("password"));
        }
        int leg = leg_create(false, str(), v.call_id, v.from, v.to, cobj, secure);
        srv_start_dialog(v);
        // These three cells are set without being saved one by one; save_row below writes them
        // together.
        legs.set(leg, call_column::ext, ext, false, false);
        legs.set(leg, call_column::pic, picture, false, false);
        legs.set(leg, call_column::type, type, false, false);
        legs.save_row(leg, true);
        result.push_back(leg);
    }
    // Skipped when every chosen registration had vanished, because then no leg was added.
    if (!result.empty()) account_calls_changed.notify(extension);
    return result;
}
