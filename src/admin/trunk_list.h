// The trunk list of the domain pages: one row per trunk of the domain by
// name, with a selection check box named "<type>_<id>", the name (struck
// when disabled) linked to the trunk editor, the registration account and
// outbound proxy, the status and a REGISTER link for registering trunks.
//
// Locking: caller holds main_mutex.
#pragma once

#include "core/str.h"

// rights: the session's rights level; page: the page being expanded (target
// of the REGISTER link); edit_page: the trunk editor ("?trunk=<id>");
// may_edit: whether names are linked. Every stored text is escaped.
str html_trunk_list(int rights, int domain, const str& page, const str& edit_page, bool may_edit);
