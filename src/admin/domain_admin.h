// The removal of an alias chosen in the accounts list. The per-domain
// account index and the domain-wide removals are config's
// (config/account_index.h), included here for the pages that use both.
//
// Locking: caller holds main_mutex.
#pragma once

#include "config/account_index.h"

// One checked alias of the accounts list: the whole account when it is the
// primary alias and the domain's delete_alias is "true", else the alias.
void delete_selected_alias(int alias);
