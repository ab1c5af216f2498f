// Automatic callbacks: a caller who found an extension busy or unavailable
// asked to be called back (a row of autocallback: tuser the requester, fuser
// the other account, or 0 / empty with number for an outside number). When
// the parties become free the exchange places the call itself, as a "caller"
// call object of the requester in camp mode.
//
// Caller holds main_mutex.
#pragma once

// The state of the account changed: starts at most one pending request that
// involves it, when the other party is free. First the lowest row whose
// tuser is the account (its fuser without legs), else the first row whose
// fuser is the account (not "active", its tuser without legs).
void check_auto_callback(int account);
// Starts the request of that autocallback row now, or leaves it pending
// while the called party is in do-not-disturb for the requester or has no
// registration. A row naming an account that no longer exists is deleted.
void start_auto_callback(int row);
