// Whether an account is an IVR node (`users.type` "ivrnodes").
//
// Locking: caller holds main_mutex.
#pragma once

bool is_ivrnode(int account);
