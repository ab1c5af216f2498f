// Stand-in until caller screening is built: an exact match in cells.
#include "config/table.h"
#include "voice/caller_screening.h"

int find_account_by_cell(int domain, const str& number) {
    if (number.empty()) return 0;
    for (int32_t row : cells.select(str("number"), number, 1 << 20, 0, false)) {
        int account = cells.get(row, str("user")).to_int();
        if (users.get(account, str("domain")).to_int() == domain) return account;
    }
    return 0;
}
