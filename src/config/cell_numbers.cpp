#include "config/cell_numbers.h"

#include "config/identity.h"
#include "config/table.h"

namespace {

int cell_owner_in(int domain, const str& number) {
    if (number.empty()) return 0;
    for (int32_t row : cells.select(str("number"), number, 1 << 20, 0, false)) {
        int account = cells.get(row, str("user")).to_int();
        if (account && get_user_domain(account) == domain) return account;
    }
    return 0;
}

}  // namespace

int find_account_by_cell(int domain, const str& number) {
    int owner = cell_owner_in(domain, number);
    if (owner || domains.get(domain, str("seven_digits")) != "true") return owner;
    return cell_owner_in(domain, number.length() > 7 ? number.right(7) : number);
}
