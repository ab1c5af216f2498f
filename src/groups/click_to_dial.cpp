// Click-to-dial links (see click_to_dial.h).
#include "groups/click_to_dial.h"

#include "config/identity.h"
#include "web/form_decoding.h"

str click_to_dial_url(int account, const str& number, bool personal) {
    if (personal) return str::format("%s?dest=%s", "pac_remote_call.htm", url_encode(number));
    // The account's SIP URI without its scheme: user, "@" and domain.
    str uri = get_user_uri(account, 0);
    int colon = uri.find(":");
    if (colon >= 0) uri = uri.substr(colon + 1);
    str base = web_base_url();
    if (base == "-") return str::format("%s?user=%s&dest=%s", "remote_call.htm", url_encode(uri), url_encode(number));
    return str::format("%s/%s?user=%s&dest=%s", base, "remote_call.htm", url_encode(uri), url_encode(number));
}
