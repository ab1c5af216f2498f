/*
 * Normalises a form field's name and value before storing them.
 */
#include "web/form_values.h"

void set_form_value(std::map<str, str>& fields, const str& name, const str& value) {
    fields[name.to_lower()] = value.trim(str(" \t\r\n"));
}
