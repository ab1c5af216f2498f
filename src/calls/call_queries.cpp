#include "calls/call_queries.h"

#include "config/identity.h"
#include "config/table.h"
#include "core/file.h"
#include "messaging/account_events.h"
#include "sip/constants.h"

str get_ringback_file(int account) {
    str own = users.get(account, str("rf"));
    if (!own.empty() && file_not_empty(own)) return own;
    if (account > 0) {
        str of_domain = domains.get(get_user_domain(account), str("rb"));
        if (!of_domain.empty() && file_not_empty(of_domain)) return of_domain;
    }
    return c_file_ringback;
}

bool is_domain_emergency_number(int domain, const str& number) {
    str list = domains.get(domain, str("e911"));
    if (list.empty() || number.empty()) return false;
    // Runs of blanks count as one separator; the list ends at its first
    // line end. Each pass takes one word, so the loop ends with the text.
    for (int i = 0;; i++) {
        str word = list.word(i, ' ');
        if (word.empty()) return false;
        if (word == number) return true;
    }
}

bool is_emergency_number(int domain, const str& number) {
    return number == "911" || is_domain_emergency_number(domain, number);
}

void coline_assign_leg(int coline, int leg) {
    if (coline <= 0 || !colines.has_row(coline)) return;
    colines.set(coline, str("user"), str(), false, false);
    colines.set(coline, str("ts"), str(), false, false);
    colines.set(coline, str("leg"), str(leg, 0), false, false);
    int account = users.find2(str("id"), str(coline, 0), str("type"), str("colines"));
    if (account > 0) notify_account_watchers(account, 0);
}
