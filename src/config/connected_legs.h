// The connected calls of an extension, as the administration pages and the
// publication of an account count them.
//
// Caller holds main_mutex.
#pragma once

// Number of legs rows whose ext is the account and whose connect is not
// empty.
int count_connected_legs(int account);
