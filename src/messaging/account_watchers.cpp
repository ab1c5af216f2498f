/*
 * Publishes an account's state in a fixed order: its buttons first, then its subscriptions, then
 * either an extension's active-call count or an ACD queue's directory, and finally the
 * call_state_changed listeners. The dialog records are collected once per call and feed both the
 * lamp comparison and the documents sent. With registration 0 an unchanged set of lamps suppresses
 * those documents, while a named registration gets them regardless.
 */
#include "core/text.h"
#include "messaging/account_watchers.h"

#include <climits>
#include <vector>

#include "config/connected_legs.h"
#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/registration_query.h"
#include "config/table.h"
#include "core/log.h"
#include "messaging/account_events.h"
#include "messaging/button_state.h"
#include "messaging/dialog_documents.h"
#include "messaging/dialog_records.h"
#include "messaging/event_delivery.h"
#include "messaging/messaging_listeners.h"
#include "messaging/presence_documents.h"

constinit listeners<void()> call_state_changed;

namespace {

// Any event other than "presence" is answered with a dialog-info document. The shared texts are
// built when the first watcher of their kind comes up, so an account with only presence watchers
// never pays for the dialog XML.
void publish_to_subscriptions(int account, const std::vector<int>& watchers, const std::vector<dialog_record>& records) {
    // Built at most once per publication, shared by every subscription.
    str presence, dialogs, entity;
    bool presence_built = false, dialogs_built = false;
    for (int r : watchers) {
        str event = registrations.get(r, str("event"));
        if (event == "presence") {
            if (!presence_built) {
                presence = presence_document(account, records);
                presence_built = true;
            }
            send_user_notify(account, r, event, str("application/pidf+xml"), presence);
        } else {
            if (!dialogs_built) {
                for (const dialog_record& rec : records) dialogs += dialog_record_xml(rec);
                entity = get_user_uri(account, 0);
                dialogs_built = true;
            }
            // The version counts per subscription, so the outer document is made anew for each
            // watcher around the shared dialogs text. A stored dv of 4 is written back as 5 and
            // sent as 5, and the next publication continues from there.
            int version = registrations.get(r, str("dv")).to_int() + 1;
            registrations.set(r, str("dv"), decimal(version), false, false);
            send_user_notify(account, r, event, str("application/dialog-info+xml"),
                             dialog_info_document(version, entity, dialogs));
        }
    }
}

}  // namespace

void notify_account_watchers(int account, int registration) {
    note_messaging_request(str::format("notify_account_watchers %d %d", account, registration));
    // Logged too, so the order against the other publications of a call
    // state (CSTA, web, TAPI) can be followed in one place.
    if (log_enabled(LOG_APP, 9)) write_log(LOG_APP, 9, messaging_requests.back(), str::null);
    if (account <= 0) return;
    bool force = registration != 0;
    str a = decimal(account);
    for (int b : buttons.select(str("user"), a, INT_MAX, 0, false)) push_button_state(b, force);

    std::vector<int> watchers;
    if (registration != 0) {
        if (registrations.has_row(registration)) watchers.push_back(registration);
    } else {
        watchers = get_user_registrations(account, str("dialog"));
        for (int r : get_user_registrations(account, str("presence"))) watchers.push_back(r);
    }
    if (watchers.empty()) {
        clear_lamps(account);
    } else {
        std::vector<dialog_record> records = collect_dialog_records(account);
        // A new subscriber has not seen the state yet, so a named registration skips the
        // comparison.
        if (registration != 0 || !lamps_unchanged(records, account)) {
            store_lamps(records, account);
            publish_to_subscriptions(account, watchers, records);
        }
    }

    if (is_extension(account)) {
        if (int profile = get_button_profile(account); profile > 0) {
            // Profile buttons whose user is "0" are not found by the select on this account above,
            // so the "cell" ones are pushed here.
            for (int b : buttons.select2(str("profile"), decimal(profile), str("user"), str("0"), INT_MAX, 0, false))
                if (buttons.get(b, str("type")) == "cell") push_button_state(b, force);
        }
        int n = count_connected_legs(account);
        // Compares with the count of the previous publication and therefore has to run before the
        // new one is stored: going from 2 to 0 notifies, staying at 0 does not.
        if (n == 0 && get_extension_setting(account, str("active_calls")).to_int() != 0) account_callback_due.notify(account);
        set_extension_setting(account, str("active_calls"), decimal(n));
    } else if (is_acd(account)) {
        int queue = users.get(account, str("id")).to_int();
        std::vector<str> names = split_to_list(acds.get(queue, str("im")), ' ');
        if (!names.empty()) {
            int domain = get_user_domain(account);
            str directory;
            // Fetched once, then the same text goes to every device of each user named in the
            // queue's "im" list; names that find no user are skipped.
            acd_directory_source(directory, domain, account);
            for (const str& name : names) {
                int watcher = find_user(domain, name, false);
                if (watcher <= 0) continue;
                for (int device : get_user_registrations(watcher, str()))
                    send_event_notify(device, str("application/vakoxml"), directory, str("xml"));
            }
        }
    }
    call_state_changed.notify();
}

void answer_account_subscribe(int account, int registration) { notify_account_watchers(account, registration); }
