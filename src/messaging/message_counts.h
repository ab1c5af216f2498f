// Counting an account's mailbox messages for the lists of the web pages.
//
// Locking: caller holds main_mutex.
#pragma once

// The account's messages rows other than recordings ("rec") and "msg":
// new_count those whose new column is not "false", old_count the others.
void count_user_messages(int account, int& new_count, int& old_count);
