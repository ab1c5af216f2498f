// Stand-in for the mailbox message counter of the messaging work: counts the rows, without the clean-up of lost files.
#include "config/table.h"
#include "messaging/message_counts.h"

void count_user_messages(int account, int& new_count, int& old_count) {
    new_count = old_count = 0;
    if (account <= 0) return;
    for (int r : messages.select(str("user"), str::format("%d", account), 2147483647, 0, false)) {
        str type = messages.get(r, str("type"));
        if (type == "rec" || type == "msg") continue;
        if (messages.get(r, str("new")) == "false") old_count++;
        else new_count++;
    }
}
