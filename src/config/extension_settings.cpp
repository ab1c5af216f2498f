#include "config/extension_settings.h"

#include <vector>

#include "config/config_events.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/phone_number.h"
#include "config/registration_query.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/log.h"
#include "core/text.h"

namespace {

// Upper case, hexadecimal digits only.
str clean_mac(const str& item) {
    str out;
    for (int i = 0; i < item.length(); i++) {
        unsigned c = item.at(i);
        if (c >= 'a' && c <= 'f') c -= 'a' - 'A';
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) out += (char)c;
    }
    return out;
}

// Step before the write for "mac": checks the addresses against the other
// domains, gives the value to store and rebuilds the account's macs rows.
// False when an address is bound in another domain (nothing changed then).
bool prepare_mac(int account, str& value) {
    std::vector<str> items;
    if (!value.empty() && value != "*" && value != "?") {
        int domain = get_user_domain(account);
        for (const str& raw : split_to_list(value, ' ')) {
            str mac = clean_mac(raw);
            // An item without a single hex digit would bind the empty
            // address, which every device without a known address has.
            if (mac.empty()) continue;
            for (int m : macs.select(str("adr"), mac, 2147483647, 0, false)) {
                int owner = macs.get(m, str("user")).to_int();
                if (owner == account || !users.has_row(owner)) continue;
                if (get_user_domain(owner) != domain) {
                    if (log_enabled(LOG_GENERAL, 3))
                        write_log(LOG_GENERAL, 3, str::format("MAC %s already used in different domain", mac),
                                  str::null);
                    return false;
                }
            }
            items.push_back(mac);
        }
        str joined;
        for (const str& m : items) {
            if (!joined.empty()) joined += ' ';
            joined += m;
        }
        value = joined;
    }
    str id = decimal(account);
    macs.delete_rows(str("user"), id);
    for (const str& mac : items) {
        int row = macs.create_row(false);
        macs.set(row, str("adr"), mac, false, false);
        macs.set(row, str("user"), id, true, true);
    }
    return true;
}

void rebuild_cells(int account, const str& value) {
    str id = decimal(account);
    int domain = get_user_domain(account);
    cells.delete_rows(str("user"), id);
    for (const str& item : split_to_list(value, ' ')) {
        int row = cells.create_row(false);
        cells.set(row, str("number"), normalize_phone_number(domain, item), false, false);
        cells.set(row, str("user"), id, true, true);
    }
}

// "730", "0730" and "7:30" all become "7:30".
str normalize_wakeup(const str& value) {
    if (value.empty()) return value;
    str hour, minute;
    if (!value.word(1, ':').empty()) {
        hour = value.word(0, ':');
        minute = value.word(1, ':');
    } else if (value.length() == 3) {
        hour = value.left(1);
        minute = value.right(2);
    } else {
        hour = value.left(2);
        minute = value.right(2);
    }
    return str::format("%d:%02d", hour.to_int(), minute.to_int());
}

// Columns that follow the calls: "active_calls" (connected legs at the last
// publication, written at every answer and hang-up) and "avail" (the moment
// the account became free, for the longest-idle choices of the group
// calls). No call survives a restart and "avail" is emptied at every start,
// so both are kept in memory only: a file write per call would hold up the
// call-control worker and the disk for nothing. A later durable change of
// the row carries them along, harmlessly.
bool is_run_time_column(const str& column) { return column == "avail" || column == "active_calls"; }

}  // namespace

bool set_extension_setting(int account, const str& column, const str& value) {
    if (column == "agent_login") {
        agent_login_set.notify(account, value.equals_nocase("true"));
        return false;
    }
    int record = account > 0 ? users.get(account, str("id")).to_int() : 0;
    // No record or no such column: nothing could be stored, so nothing is
    // announced either.
    if (record <= 0 || extensions.column_index(column) < 0) return false;

    str old_value = extensions.get(record, column);
    str new_value = value;

    if (column == "mac") {
        if (!prepare_mac(account, new_value)) return false;
    } else if (column == "cell_dis") {
        rebuild_cells(account, new_value);
    } else if (column == "wakeup") {
        new_value = normalize_wakeup(new_value);
        wakeup_changed.notify(account, old_value, new_value);
    }

    if (new_value == old_value) return false;
    if (is_run_time_column(column))
        extensions.set_in_memory(record, column, new_value);
    else
        extensions.set(record, column, new_value, true, true);

    if (column == "password") {
        send_password_to_registrations(account);
    } else if (column == "cfr") {
        extension_status_mail_due.notify(account);
    } else if (column == "vm_indicator") {
        message_indicator_changed.notify(account);
    } else if (column == "cfa" || column == "cfb" || column == "cfn" || column == "cfn_timeout" || column == "dnd") {
        extension_presence_changed.notify(account, column, new_value);
    }
    return true;
}
