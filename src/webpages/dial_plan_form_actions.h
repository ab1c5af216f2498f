// The dial-plan actions of the form handler: choosing, saving and deleting
// plans and entries, and replacing a plan's entries from text.
//
// Caller holds main_mutex (the form handler on the web connection's thread).
#pragma once

#include "webpages/form_handler.h"

// "savedial": name and global (global only for an administrator) of the
// posted plan of the session domain, then the entries of the plan chosen
// with "dialplanedit" when it is the posted one: from field "csv" when it is
// not empty, else from the editor rows.
void save_dial_plan_form(http_session& session, const form_fields& form, bool administrator, int session_domain);
