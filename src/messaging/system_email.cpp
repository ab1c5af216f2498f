// Stand-in for the e-mail spool: mails are kept in memory and logged, not delivered.
#include "messaging/system_email.h"

#include "core/log.h"
#include "core/mutex.h"

namespace {

mutex outbox_mutex;
std::vector<system_email> outbox;   // guarded by outbox_mutex

}  // namespace

void send_system_email(const str& addresses, const str& subject, const str& text, const str& attachment) {
    int n = addresses.length();
    for (int begin = 0; begin <= n;) {
        int end = begin;
        while (end < n && addresses.at(end) != ';') end++;
        str to = addresses.substr(begin, end - begin).trim(str(" \t\r\n"));
        begin = end + 1;
        if (to.empty()) continue;
        if (log_enabled(LOG_EMAIL, 5))
            write_log(LOG_EMAIL, 5, str::format("Email: no e-mail client yet, \"%s\" not sent to %s", subject, to),
                      str::null);
        mutex_holder h(outbox_mutex);
        if (outbox.size() >= 1024) outbox.erase(outbox.begin(), outbox.begin() + 512);
        outbox.push_back(system_email{to, subject, text, attachment});
    }
}

std::vector<system_email> take_system_email_outbox() {
    mutex_holder h(outbox_mutex);
    std::vector<system_email> out;
    out.swap(outbox);
    return out;
}
