// Stand-in until button state delivery is built: the profile lookup is complete, each button push is only written down in messaging_requests.
#include "config/lookup.h"
#include "config/table.h"
#include "messaging/account_events.h"
#include "messaging/button_state.h"

int get_button_profile(int account) {
    int row = button_lists.find(str("user"), str::format("%d", account));
    if (row > 0) return row;
    return get_extension_setting(account, str("profile")).to_int();
}

void push_button_state(int button, bool force) {
    note_messaging_request(str::format("push_button_state %d %d", button, (int)force));
}
