// Button states to the phones: one SIP MESSAGE "application/x-buttons" with
// subject "buttons" from an owner to itself, which reaches every registered
// device of the owner. Each push is also written down in messaging_requests.
#include <algorithm>
#include <climits>
#include <vector>

#include "config/registration_query.h"
#include "config/table.h"
#include "messaging/instant_message.h"
#include "messaging/account_events.h"
#include "messaging/account_watchers.h"
#include "messaging/button_state.h"

namespace {

// A value index lists rows in the order they took the value; the phones
// get the keys in id order.
std::vector<int32_t> in_id_order(std::vector<int32_t> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

void send_buttons_message(int owner, const str& body) {
    send_pbx_instant_message(owner, owner, str("application/x-buttons"), body, str("buttons"));
}

// The accounts whose phones show the profile: the owner of a personal
// profile, else every extension that uses the shared one.
std::vector<int> profile_owners(const str& profile) {
    std::vector<int> owners;
    int personal = button_lists.get(profile.to_int(), str("user")).to_int();
    if (personal != 0) {
        owners.push_back(personal);
        return owners;
    }
    for (int record : in_id_order(extensions.select(str("profile"), profile, INT_MAX, 0, false)))
        owners.push_back(users.find2(str("id"), decimal(record), str("type"), str("extensions")));
    return owners;
}

}  // namespace

void push_button_state(int button, bool force) {
    note_messaging_request(str::format("push_button_state %d %d", button, (int)force));
    str type = buttons.get(button, str("type"));
    if (!force && is_static_button_type(type)) return;
    str profile = buttons.get(button, str("profile"));
    if (profile.empty()) return;
    bool per_owner = is_owner_button_type(type);
    str block;
    if (!per_owner) block = button_state_lines(button, 0);
    for (int owner : profile_owners(profile)) {
        if (owner <= 0) continue;
        for (int r : get_user_registrations(owner, str())) {
            if (registrations.get(r, str("buttons")) != "true") continue;
            send_buttons_message(owner, per_owner ? button_state_lines(button, owner) : block);
        }
    }
}

void push_button_config(int registration) {
    note_messaging_request(str::format("push_button_config %d 0", registration));
    int account = registrations.get(registration, str("fuser")).to_int();
    int profile = get_button_profile(account);
    if (profile == 0) return;
    str body;
    for (int b : in_id_order(buttons.select(str("profile"), decimal(profile), INT_MAX, 0, false))) body += button_state_lines(b, account);
    if (!body.empty()) send_buttons_message(account, body);
}

void refresh_button_states(int account) {
    note_messaging_request(str::format("refresh_button_states %d 0", account));
    int profile = get_button_profile(account);
    if (profile == 0) return;
    for (int b : in_id_order(buttons.select2(str("profile"), decimal(profile), str("user"), str("0"), INT_MAX, 0, false))) {
        str type = buttons.get(b, str("type"));
        if (type == "dnd" || type == "redirect" || type == "cell") push_button_state(b, false);
    }
    for (int b : in_id_order(buttons.select2(str("profile"), decimal(profile), str("type"), str("login"), INT_MAX, 0, false)))
        push_button_state(b, false);
    call_state_changed.notify();
}
