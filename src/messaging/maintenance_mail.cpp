// Maintenance e-mail stand-in: each e-mail is only written down in messaging_requests until the e-mail client is built.
#include "messaging/maintenance_mail.h"

#include <vector>

#include "core/log.h"
#include "messaging/account_events.h"

namespace {

void note(const str& line) {
    if (messaging_requests.size() >= 1024) messaging_requests.erase(messaging_requests.begin(), messaging_requests.begin() + 512);
    messaging_requests.push_back(line);
    if (log_enabled(LOG_EMAIL, 5))
        write_log(LOG_EMAIL, 5, str::format("Email: no e-mail client yet, %s not sent", line.word(0, ' ')), str::null);
}

}  // namespace

void send_cdr_report_email(int account, int domain, const str& addresses) {
    note(str::format("send_cdr_report_email %d %d %s", account, domain, addresses));
}

void send_domain_status_email(int domain, const str& address) {
    note(str::format("send_domain_status_email %d %s", domain, address));
}

void send_account_cdr_email(int domain, int account, const str& addresses, bool day_end) {
    note(str::format("send_account_cdr_email %d %d %s %d", domain, account, addresses, (int)day_end));
}

void send_performance_email(const str& addresses, const str& cpu_graph, const str& calls_graph,
                            const str& registrations_graph, const str& mos_graph) {
    note(str::format("send_performance_email %s %d %d %d %d", addresses, cpu_graph.length(), calls_graph.length(),
                     registrations_graph.length(), mos_graph.length()));
}

bool send_last_cdr_email(int account) {
    note(str::format("send_last_cdr_email %d", account));
    return false;
}
