// Waiting page messages of a paging account.
//
// Caller holds main_mutex.
#pragma once

// Delivers the account's next waiting page message when it has no active call.
void start_page_message(int account);
