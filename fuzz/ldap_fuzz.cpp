// The LDAP message loop of a connection on the LDAP port: segments (each
// first byte gives the length of the next) fed to one connection without
// socket, unbound and then bound through a real account's password, so bind,
// search and unbind all run. A run ends where the connection thread would
// close.
#include <cstddef>
#include <cstdint>

#include "config/schema.h"
#include "config/table.h"
#include "web/http_request.h"
#include "web/ldap.h"

namespace {

void set_up() {
    static bool done = false;
    if (done) return;
    done = true;
    for (const table_def& d : table_defs) register_columns(d);
    int d = domains.create_row(false);
    domains.set(d, str("name"), str("d"), false, false);
    int a = domain_alias.create_row(false);
    domain_alias.set(a, str("name"), str("d"), false, false);
    domain_alias.set(a, str("domain"), str::format("%d", d), false, false);
    int e = extensions.create_row(false);
    extensions.set(e, str("web_pass"), str("p"), false, false);
    extensions.set(e, str("first_name"), str("Jo"), false, false);
    int u = users.create_row(false);
    users.set(u, str("type"), str("extensions"), false, false);
    users.set(u, str("id"), str::format("%d", e), false, false);
    users.set(u, str("domain"), str::format("%d", d), false, false);
    int ua = user_alias.create_row(false);
    user_alias.set(ua, str("name"), str("1"), false, false);
    user_alias.set(ua, str("user"), str::format("%d", u), false, false);
    user_alias.set(ua, str("domain"), str::format("%d", d), false, false);
    users.set(u, str("alias"), str::format("%d", ua), false, false);
    int r = adrbook.create_row(false);
    adrbook.set(r, str("domain"), str::format("%d", d), false, false);
    adrbook.set(r, str("first"), str("Jane"), false, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    set_up();
    http_request r(3, false);
    size_t i = 0;
    while (i < size) {
        size_t n = data[i++];
        if (n > size - i) n = size - i;
        if (n == 0) continue;
        r.on_input(str(data + i, (int)n));
        i += n;
        if (r.input.length() > (int)r.input_limit || r.close_after_send) break;
        // Every answer is a whole element.
        str out = r.detached_output;
        unsigned tag = 0;
        str value;
        while (!out.empty())
            if (!ber_read(out, tag, value)) __builtin_trap();
        r.detached_output = str();
    }
    str copy(data, (int)size);
    unsigned tag = 0;
    str value;
    int before = copy.length();
    if (ber_read(copy, tag, value) && value.length() + copy.length() > before) __builtin_trap();
    return 0;
}
