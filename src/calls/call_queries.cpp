/*
 * Answers from the stored rows each time and keeps no state of its own. The ring-back lookups go
 * from the narrowest setting to a fixed default, and the emergency checks compare whole words
 * exactly. The two CO-line functions write the line's row first and then notify the account tied
 * to it, so a listener that reads the row finds the new values.
 */
#include "calls/call_queries.h"

#include "calls/call_listeners.h"
#include "config/identity.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/file.h"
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

int ring_response_code(int leg) {
    if (!legs.has_row(leg)) return 183;
    int trunk = legs.get(leg, str("trunk")).to_int();
    // The trunk's own value is final: anything but "true" gives 183 and the global setting is not
    // asked.
    if (trunk) return trunks.get(trunk, str("ring180")).equals_nocase(str("true")) ? 180 : 183;
    if (legs.get(leg, str("ext")).to_int()) return get_setting(s_ring180).equals_nocase(str("true")) ? 180 : 183;
    return 183;
}

bool is_domain_emergency_number(int domain, const str& number) {
    str list = domains.get(domain, str("e911"));
    if (list.empty() || number.empty()) return false;
    // Runs of blanks count as one separator; the list ends at its first
    // line end. Each pass takes one word, so the loop ends with the text.
    for (int i = 0;; i++) {
        str word = list.word(i, ' ');
        if (word.empty()) return false;
        // Whole words only: with the list "112 999", "112" matches but "11" and "1129" do not.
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
    // The id is matched together with the type, so an account of another type with the same id is
    // not notified.
    int account = users.find2(str("id"), str(coline, 0), str("type"), str("colines"));
    if (account > 0) account_calls_changed.notify(account);
}

void coline_unseize(int line) {
    if (!colines.has_row(line)) return;
    colines.set(line, str("user"), str(), false, false);
    colines.set(line, str("ts"), str(), false, false);
    int account = users.find2(str("id"), str::format("%d", line), str("type"), str("colines"));
    if (account != 0) account_calls_changed.notify(account);
}
