// The dial-plan test of the dial-plan editor page ("ajax.htm" action
// "dialplan_test"): which entry of a plan matches a dialled text first, the
// URI its replacement makes, the trunk it would take and its preference.
//
// Locking: called with main_mutex held; it only reads.
#pragma once

#include "core/str.h"

// The answer document: "<?xml version=\"1.0\"?>\r\n<ResultSet>", the
// result, "</ResultSet>\r\n". The plan is the first of that name in the
// session's domain (for an administrator, rights 0, any domain's when the
// domain has none). The result is "<output />" for a first match on a
// disabled trunk, else <output>, <trunk> and <pref> of the first match; no
// result when nothing matches.
str dialplan_test_answer(const str& domain, const str& dial_plan_name, const str& input, int rights);
