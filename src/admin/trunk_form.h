// The trunk form of the domain pages and the creation of a dial plan by
// name: load_trunk_form copies a trunk row into the page variables the
// form shows, save_trunk_form creates or updates the row from the posted
// fields, add_dial_plan makes an empty dial plan of the session's domain.
// They report through the page variables "dom_name", "dom_exists" and
// "name"; the form handler decides the rights before calling them.
//
// Locking: caller holds main_mutex (web connection thread).
#pragma once

#include <map>

#include "core/str.h"

class http_session;

// Page variable "trunk" = the id text; every field of the trunk form gets
// its column ("reg_global" the column global), "co_lines" and
// "dialog_permission" the trunk's CO lines. reg_pass shows "********" when
// it is set (the form posts that mask back to keep it). A trunk of another
// domain (not for an administrator) or no trunk loads as empty fields.
void load_trunk_form(http_session& session, const str& trunk);

// Creates (empty field "trunk") or updates (field "trunk" = its id) the
// trunk from the posted fields: the trimmed name under the name rule and
// unique in the domain, "pass1" into reg_pass only when it equals "pass2"
// (both missing, as the posted mask arrives: reg_pass kept), first-word
// fields cut, one save with notification, then the CO lines. After a
// creation the field "trunk" holds the new id and the log line "Adding new
// trunk ..." is written (trunk facility, level 7). Another domain's trunk
// is refused for every session but an administrator's.
void save_trunk_form(http_session& session, std::map<str, str>& form);

// A dial plan named name in the session's domain, under the same name rule
// and result variables; no log line.
void add_dial_plan(http_session& session, const str& name);
