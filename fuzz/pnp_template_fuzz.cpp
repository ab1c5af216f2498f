// Any text as a provisioning template over a fixed configuration: two
// accounts of two domains, address-book rows, buttons, multicast groups and
// parameters that refer to themselves and to each other. Nothing crashes or
// stalls, the output stays within its bound, and the plain expander cuts the
// same text without trouble.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <unistd.h>

#include "config/schema.h"
#include "config/table.h"
#include "config/pnp_entries.h"
#include "provisioning/pnp_template.h"

namespace {

int add_account(int domain, const char* name) {
    int e = extensions.create_row(false);
    extensions.set(e, str("password"), str("p<&>'\""), false, false);
    extensions.set(e, str("buddies"), str("40 41"), false, false);
    int u = users.create_row(false);
    users.set(u, str("type"), str("extensions"), false, false);
    users.set(u, str("id"), decimal(e), false, false);
    users.set(u, str("domain"), decimal(domain), false, false);
    int a = user_alias.create_row(false);
    user_alias.set(a, str("name"), str(name), false, false);
    user_alias.set(a, str("user"), decimal(u), false, false);
    user_alias.set(a, str("domain"), decimal(domain), false, false);
    users.set(u, str("alias"), decimal(a), false, false);
    return u;
}

std::vector<int> accounts;

void setup() {
    static bool done = false;
    if (done) return;
    done = true;
    for (const table_def& d : table_defs) register_columns(d);
    char dir[] = "/tmp/tolvard-pnp-template-fuzz-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) abort();
    for (const char* name : {"home.example", "other.example"}) {
        int d = domains.create_row(false);
        domains.set(d, str("name"), str(name), false, false);
        int a = domain_alias.create_row(false);
        domain_alias.set(a, str("name"), str(name), false, false);
        domain_alias.set(a, str("domain"), decimal(d), false, false);
    }
    accounts = {add_account(1, "41"), add_account(2, "42")};
    for (int i = 0; i < 3; i++) {
        int r = adrbook.create_row(false);
        adrbook.set(r, str("domain"), str("1"), false, false);
        adrbook.set(r, str("user"), i ? decimal(accounts[0]) : str(), false, false);
        adrbook.set(r, str("first"), str("F<"), false, false);
        adrbook.set(r, str("speed"), str("*1"), false, false);
    }
    const char* parms[][2] = {{"self", "{parameter self}x"}, {"a", "{parameter b}"}, {"b", "{loop-start}{parameter a}"},
                              {"n", "7"}, {"big", "{loop-start}{loop-start}"}};
    for (auto& p : parms) {
        int r = pnp_parms.create_row(false);
        pnp_parms.set(r, str("name"), str(p[0]), false, false);
        pnp_parms.set(r, str("value"), str(p[1]), false, false);
    }
    pnp_entry_map m;
    pnp_entry x;
    x.encoding = "xml";
    m[str("f.xml")] = x;
    pnp_entries.set(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    setup();
    str text(data, (int)size);
    std::map<str, str> attributes{{str("ip"), str("\x7f\x00\x00\x01", 4)}, {str("mac"), str("0004F2000001")},
                                  {str("model"), str("</x>&")}};
    str out = expand_pnp_template(text, str("f.xml"), str("xml"), accounts, attributes, 1);
    if (out.length() > pnp_max_output) abort();
    std::map<str, str> plain{{str("a"), str("A")}, {str(""), str("E")}};
    expand_template(text, plain);
    return 0;
}
