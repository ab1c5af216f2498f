// The one vocabulary of a trunk's settings: for every column of table
// trunks that the trunk form, the trunk text and the creation request
// write, its form field, its key in the trunk text and whether only its
// first word is kept. The form (trunk_form.h), the text (trunk_text.h) and
// the creation request (trunk_admin.h) all read this table.
//
// No state; any thread.
#pragma once

#include "core/str.h"

struct trunk_field {
    const char* column;      // column of trunks; also the creation request's variable
    const char* form_field;  // the form field and page variable
    const char* label;       // key of the trunk text; null: not part of the text
    bool first_word;         // form and request keep the text up to the first blank
};

// In the order of the trunk text: name, type, to, reg_pass, dir, dis,
// global ... dialplan (use_epid after use_uuid, without a label).
extern const trunk_field trunk_fields[];
extern const int trunk_field_count;

// The text up to the first blank, blanks at its start skipped.
str trunk_first_word(const str& value);

// The name rule of trunks and dial plans: not empty, and every byte a
// letter "a" to "z" or "A" to "Z", a digit, a blank, "-", "_", "+" or ".".
bool is_valid_trunk_name(const str& name);

// Whether the session may touch the trunk: administrators any row; other
// sessions only an existing row whose domain cell is the session's domain.
class http_session;
bool is_own_trunk(const http_session& session, int trunk);
