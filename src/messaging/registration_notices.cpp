/*
 * Turns registration and settings changes into the messages they call for. A new subscription is
 * dispatched by its event package key, and an empty key stands for a contact, which gets button
 * configurations instead. Most of the sending is done by other messaging functions; the code here
 * picks the function, the account and the row.
 */
#include "messaging/registration_notices.h"

#include "config/identity.h"
#include "config/registrations.h"
#include "config/settings.h"
#include "config/table.h"
#include "messaging/account_events.h"
#include "messaging/email_service.h"

namespace {

const str tag_blanks(" \t\r\n");

// The option tags of both headers, each element compared without its
// surrounding blanks.
int count_buttons_tags(const str& proxy_require, const str& supported) {
    str tags = proxy_require;
    // The comma keeps the last tag of one header apart from the first of the other: "buttons" and
    // "eventlist, Buttons" are joined to three elements, of which two count.
    if (!tags.empty() && !supported.empty()) tags += ',';
    tags += supported;
    int n = 0, begin = 0, length = tags.length();
    // Runs one step past the text so that the last element, which no comma follows, is compared
    // too.
    for (int i = 0; i <= length; i++) {
        if (i == length || tags.at(i) == ',') {
            if (tags.substr(begin, i - begin).trim(tag_blanks).equals_nocase("buttons")) n++;
            begin = i + 1;
        }
    }
    return n;
}

}  // namespace

void send_first_notifications(const register_request& r, const str& key, int from_account, int to_account, int row) {
    if (key == "message-summary") {
        update_mwi(to_account, row);
    } else if (key == "dialog") {
        if (list_has_token(r.supported, str("eventlist")))
            answer_dialog_list_subscribe(from_account, row);
        else
            notify_account_watchers(to_account, row);
    } else if (key == "presence") {
        if (list_has_token(r.supported, str("eventlist")))
            answer_presence_list_subscribe(from_account, row);
        else
            notify_account_watchers(to_account, row);
    } else if (key == "as-feature-event") {
        // A new subscriber gets all four features, while a later change sends only the one
        // concerned.
        send_feature_event_notify(to_account, true, true, true, true, row);
    } else if (key.empty()) {
        for (int n = count_buttons_tags(r.proxy_require, r.supported); n > 0; n--) {
            registrations.set(row, str("buttons"), str::t, false, true);
            push_button_config(row);
        }
    }
}

void announce_extension_presence(int account, const str& column, const str& value) {
    refresh_button_states(account);
    // cfn and cfn_timeout share the last flag, since both describe forwarding on no answer.
    send_feature_event_notify(account, column == "dnd", column == "cfa", column == "cfb",
                              column == "cfn" || column == "cfn_timeout", 0);
}

void mail_registration_status(int account, const str& text) {
    send_admin_email(s_email_regstatus, str::format("Registration status changed for %s", get_user_address(account)),
                     text, str());
}
