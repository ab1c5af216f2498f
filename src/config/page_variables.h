// The rights and page variables of whoever asks for an account operation:
// create_domain and create_user read the asker's rights and report their
// refusals as page variables ("user_exists", "no_more_dom_accounts", ...)
// for the page that shows the outcome. A web session (web/http_session.h)
// is one; the domain import and the start-up repair make one of their own.
//
// Rights: 0 administrator, 1 domain administrator, 2 user, 3 console user,
// 4 none. Locking: the owner's (main_mutex for a web session).
#pragma once

#include <string_view>

#include "core/str.h"
#include "core/str_hash_map.h"

struct page_variables {
    explicit page_variables(int rights_word = 4) : rights(rights_word) {}

    int rights;
    str_hash_map variables;

    // Empty when the variable is not set.
    str get_variable(std::string_view name) const {
        auto it = variables.find(name);
        return it == variables.end() ? str() : it->second;
    }
    str get_variable(const str& name) const { return get_variable(name.view()); }
    str get_variable(const char* name) const { return get_variable(std::string_view(name)); }
    void set_variable(const str& name, const str& value) { variables[name] = value; }
    void remove_variable(const str& name) { variables.erase(name); }
    bool has_variable(const str& name) const { return variables.count(name) != 0; }
};
