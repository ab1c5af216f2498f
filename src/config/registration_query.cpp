#include "config/registration_query.h"

#include "config/account_index.h"
#include "config/config_events.h"
#include "config/accounts.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/registrations.h"
#include "config/table.h"
#include "core/html_text.h"

namespace {


// html_escape leaves double quotes alone; an attribute value needs them
// escaped too.
str attribute_escape(const str& text) {
    str e = html_escape(text);
    if (!e.contains('"')) return e;
    str out;
    for (int i = 0; i < e.length(); i++) {
        if (e.at(i) == '"')
            out += "&#34;";
        else
            out += (char)e.at(i);
    }
    return out;
}

}  // namespace

bool registration_time_expired(int64_t remaining) {
    if (remaining < 0) return true;
    int minimum, maximum;
    registration_expiry_limits(minimum, maximum);
    // No expiry the registrar grants lies further ahead than this: the row
    // was written before the monotonic clock started again.
    return remaining > (int64_t)maximum + 15;
}

bool registration_remaining_seconds(int registration, rtimestamp now, int64_t& seconds) {
    if (registration <= 0 || !registrations.has_row(registration)) return false;
    str date = registrations.get(registration, str("date"));
    if (date.empty()) return false;
    rtimestamp expiry((int64_t)timestamp::from_hex(date).value);
    seconds = expiry.seconds_since(now);
    return true;
}

bool registration_alive(int registration, rtimestamp now) {
    if (registration <= 0 || !registrations.has_row(registration)) return false;
    int64_t remaining = 0;
    if (!registration_remaining_seconds(registration, now, remaining)) return true;   // empty date
    if (!registration_time_expired(remaining)) return true;
    delete_registration(registration);
    return false;
}

std::vector<int> get_user_registrations(int account, const str& event) {
    std::vector<int> out;
    rtimestamp now = rtimestamp::now();
    str id = decimal(account);
    for (int row : registrations.select2(str("tuser"), id, str("event"), event, all_rows, 0, false))
        if (registration_alive(row, now)) out.push_back(row);
    for (int row : regidx.select2(str("user"), id, str("event"), event, all_rows, 0, false)) {
        int reg = regidx.get(row, str("reg")).to_int();
        if (registration_alive(reg, now)) out.push_back(reg);
    }
    return out;
}

void send_password_to_registrations(int account) {
    str password = get_extension_setting(account, str("password"));
    rtimestamp now = rtimestamp::now();
    for (int row : registrations.select(str("tuser"), decimal(account), all_rows, 0, false))
        if (registration_alive(row, now)) send_registration_password(registrations.get(row, str("callid")), password);
}

void delete_user_registrations(int account) { delete_registrations_by_column(str("tuser"), decimal(account)); }

str registration_table_html(int account, const str& link, const str& contact_title, const str& user_agent_title,
                            const str& expiry_title, const str& type_title, const str& account_title,
                            const str& check_sync_title) {
    std::vector<int32_t> rows = registrations.select(str("fuser"), decimal(account), all_rows, 0, false);
    if (rows.empty()) return str();
    rtimestamp now = rtimestamp::now();
    str out("<table id=\"reg_table\"><TBODY>\r\n");
    bool header = false;
    for (int row : rows) {
        int64_t remaining = 0;
        bool dated = registration_remaining_seconds(row, now, remaining);
        if (dated && (remaining < 1 || registration_time_expired(remaining))) {
            delete_registration(row);
            continue;
        }
        if (!header) {
            out += str::format("<tr class=\"header5Text\"><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td>",
                               type_title, account_title, contact_title, user_agent_title, expiry_title);
            out += check_sync_title.empty() ? str("<td></td></tr>\r\n")
                                            : str::format("<td>%s</td></tr>\r\n", check_sync_title);
            header = true;
        }
        str event = registrations.get(row, str("event"));
        int tuser = registrations.get(row, str("tuser")).to_int();
        out += "<tr><td>";
        out += event.empty() ? str("REGISTER") : html_escape(event);
        out += "</td><td>";
        if (tuser != 0) out += html_escape(get_user_name(tuser));
        out += str::format("</td><td>%s (%s)</td><td>%s</td><td>%s</td>",
                           html_escape(registrations.get(row, str("contact"))),
                           html_escape(registrations.get(row, str("adr"))),
                           html_escape(registrations.get(row, str("user_agent"))),
                           dated ? str::format("%d", (int)remaining) : str());
        if (check_sync_title.empty())
            out += "<td></td></tr>\r\n";
        else
            out += str::format("<td><a href=\"%s?checksync=%d\">check-sync</a></td></tr>\r\n", attribute_escape(link),
                               row);
    }
    out += "</TBODY></table>\r\n";
    return out;
}
