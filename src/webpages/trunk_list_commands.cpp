// The trunk commands of the page templates: the trunk list, the trunk form
// and rates loaders, and the trunk text.
#include "admin/trunk_fields.h"
#include "admin/trunk_form.h"
#include "admin/trunk_list.h"
#include "admin/trunk_text.h"
#include "config/table.h"
#include "trunkcalls/rates.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "webpages/page_commands.h"
#include "webpages/page_conditions.h"
#include "webpages/trunk_actions.h"
#include "webpages/value_references.h"

namespace {

int variable_id(const http_session& s, const str& name) {
    str v = s.get_variable(name);
    return v.is_integer() ? v.to_int() : 0;
}

// The body of a script string: js_octal_escape's bytes and the backslash,
// so that the script gives back exactly the stored text.
str script_string(const str& text) {
    str out;
    for (int i = 0; i < text.length(); i++) {
        unsigned char c = text.at(i);
        if (c < 32 || c == '"' || c == '<' || c == '>' || c == '&' || c == '\'' || c == '\\')
            out += octal_escape_byte(c);
        else
            out += char(c);
    }
    return out;
}

}  // namespace

int run_trunk_list_command(http_request& request, http_session& s, const str& command, std::string_view name,
                           const str& page) {
    str& out = request.body;
    if (name == "trunk_list") {
        out += html_trunk_list(s.rights, variable_id(s, str("domain")), page, command_word(command, 1),
                               is_page_condition_true(request, str("trunks")));
    } else if (name == "load_trunk") {
        load_trunk_form(s, s.get_variable(command_word(command, 1)));
    } else if (name == "load_rates") {
        int trunk = variable_id(s, command_word(command, 1));
        // Another domain's rates are not this page's to show.
        if (trunk > 0 && trunks.has_row(trunk) && is_own_trunk(s, trunk))
            s.set_variable(str("rates"), export_rates(trunk));
    } else if (name == "trunk_txt") {
        int trunk = variable_id(s, str("trunk"));
        if (trunk > 0 && is_own_trunk(s, trunk)) out += script_string(export_trunk_text(trunk));
    } else {
        return -1;
    }
    return 0;
}
