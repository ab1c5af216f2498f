// Stand-in until the black-list e-mails are built: each request is only written down in messaging_requests.
#include "messaging/account_events.h"
#include "messaging/blacklist_notices.h"

void send_extension_blacklist_email(int account, int cobj, const str& number) {
    note_messaging_request(str::format("send_extension_blacklist_email %d %d %s", account, cobj, number));
}

void send_domain_blacklist_email(int cobj, const str& number, int domain) {
    note_messaging_request(str::format("send_domain_blacklist_email %d %s %d", cobj, number, domain));
}
