// MailboxFile posts and the newest call record of an account (see
// mailbox_services.h).
#include "messaging/mailbox_services.h"

#include <climits>
#include <vector>

#include "config/table.h"

int find_last_cdre_row(int account) {
    if (account <= 0) return 0;
    // Through the column's index: only the account's own rows are visited,
    // in the order they got the value, so the highest id is searched for.
    int newest = 0;
    for (int32_t row : cdre.select(str("u"), str::format("%d", account), INT_MAX, 0, false))
        if (row > newest) newest = row;
    return newest;
}
