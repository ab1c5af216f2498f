// Accounts imported and updated from a posted CSV text: the input is split
// at its first NUL byte into an import text and an update text, both run by
// a domain administrator's session of one domain while a second domain holds
// an account. Whatever the input, nothing crashes, every account belongs to
// the session's domain, and the other domain's account keeps its cells.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/accounts.h"
#include "config/lookup.h"
#include "config/schema.h"
#include "config/table.h"
#include "web/http_session.h"
#include "webpages/account_csv_import.h"

namespace {

void set_up_once() {
    static bool done = false;
    if (done) return;
    done = true;
    for (const table_def& d : table_defs) register_columns(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 14) return 0;
    set_up_once();
    for (const table_def& d : table_defs) d.t->clear();

    int other = create_domain(str("other.example"), str());
    http_session there(0);
    there.set_variable(str("domain"), str::format("%d", other));
    int kept = create_user(there, {str("40")}, str("extensions"));
    int domain = create_domain(str("fuzz.example"), str());
    if (other <= 0 || domain <= 0 || kept <= 0) abort();
    users.set(kept, str("id"), str::format("%d", extensions.create_row(true)), true, true);
    extensions.set(users.get(kept, str("id")).to_int(), str("first_name"), str("Kept"), true, true);

    std::string input(reinterpret_cast<const char*>(data), size);
    size_t nul = input.find('\0');
    std::string import = input.substr(0, nul);
    std::string update = nul == std::string::npos ? std::string() : input.substr(nul + 1);

    http_session session(1);
    session.set_variable(str("domain"), str::format("%d", domain));
    import_accounts_csv(str(import.data(), (int)import.size()), session);
    update_accounts_csv(str(update.data(), (int)update.size()), session);

    for (int u = users.first_row_id(); u; u = users.next_row_id(u))
        if (u != kept && users.get(u, str("domain")).to_int() != domain) abort();
    if (users.get(kept, str("domain")).to_int() != other) abort();
    if (!(extensions.get(users.get(kept, str("id")).to_int(), str("first_name")) == "Kept")) abort();
    return 0;
}
