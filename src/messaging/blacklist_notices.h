// The e-mails about a caller refused by a black list: to the called
// extension's owner, or to the domain's administrator.
//
// Caller holds main_mutex.
#pragma once
#include "core/str.h"

void send_extension_blacklist_email(int account, int cobj, const str& number);
void send_domain_blacklist_email(int cobj, const str& number, int domain);
