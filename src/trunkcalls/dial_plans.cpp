#include "trunkcalls/dial_plans.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/call_columns.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/table.h"
#include "core/log.h"
#include "trunkcalls/colines.h"
#include "trunkcalls/dialplan_syntax.h"

namespace {

// Callers ask log_enabled first, so that no text is built for a line the
// log does not take.
// Whether the rule gives a result with some variables: without any, a
// backslash and a letter stand for the letter, never for nothing.
bool could_match(const str& subject, const str& rule) {
    static const regex_replacement_table none;
    return !regex_replace(subject, rule, none).empty();
}

bool plan_exists(int plan) { return plan != 0 && dial_plan.has_row(plan); }

struct entry {
    int row;
    int preference;
};

// The plan's entries by preference read as an integer (anything else 0),
// equal preferences in table order.
std::vector<entry> plan_entries(int plan) {
    std::vector<int32_t> rows = dial_plan_entry.select(str("id"), decimal(plan), INT_MAX, 0, false);
    std::sort(rows.begin(), rows.end());
    int c_preference = dial_plan_entry.column_index(str("preference"));
    std::vector<entry> out;
    out.reserve(rows.size());
    for (int r : rows) out.push_back({r, dial_plan_entry.get_at(r, c_preference).to_int()});
    std::stable_sort(out.begin(), out.end(),
                     [](const entry& a, const entry& b) { return a.preference < b.preference; });
    return out;
}

// Whether the trunk text of an entry names a trunk (or the loopback "*"),
// whose replacement is then a short form to convert.
bool converts_replacement(const str& trunk_text) { return trunk_text.is_integer() || trunk_text == "*"; }

// Rules built from entry texts, keyed by those texts, so an edited entry
// simply finds another key. Bounded: emptied when full. Guarded by
// main_mutex like the tables.
std::unordered_map<std::string, str> rule_cache;
const size_t rule_cache_limit = 4096;

// Column numbers of dial_plan_entry, resolved once per evaluation.
struct entry_columns {
    int trunk = dial_plan_entry.column_index(str("trunk"));
    int pattern = dial_plan_entry.column_index(str("pattern"));
    int replacement = dial_plan_entry.column_index(str("replacement"));
};

str entry_rule(const entry_columns& cols, int row, const str& trunk_text) {
    str pattern = dial_plan_entry.get_at(row, cols.pattern);
    str replacement = dial_plan_entry.get_at(row, cols.replacement);
    bool converts = converts_replacement(trunk_text);
    static std::string key;
    key.clear();
    key += converts ? 'c' : 'w';
    key += pattern.view();
    key += '\0';
    key += replacement.view();
    auto it = rule_cache.find(key);
    if (it != rule_cache.end()) return it->second;
    str templ = converts ? dialplan_replacement_to_uri(replacement) : replacement;
    str rule = dialplan_rule(dialplan_pattern_to_regex(pattern), templ);
    if (rule_cache.size() >= rule_cache_limit) rule_cache.clear();
    rule_cache.emplace(key, rule);
    return rule;
}

str subject_of(const sip_uri& uri) { return uri.get_user() + str("@") + uri.get_host().to_lower(); }

void caller_params(regex_replacement_table& vars, int caller) {
    vars['x'] = users.get(caller, str("param1"));
    vars['y'] = users.get(caller, str("param2"));
    vars['z'] = users.get(caller, str("param3"));
}

str trunk_registrar(int trunk) {
    str r = trunks.get(trunk, str("reg_registrar"));
    return r.empty() ? trunks.get(trunk, str("outbound_proxy")) : r;
}

// The plan of a call: the account's, its domain's default, or for a caller
// without account the default of the calling leg's trunk's domain.
int choose_plan(int caller, int domain, int leg) {
    int plan = users.get(caller, str("dial_plan")).to_int();
    if (!plan_exists(plan)) {
        plan = 0;
        if (domain != 0) {
            plan = domains.get(domain, str("default_dialplan")).to_int();
        } else {
            int trunk = legs.cell(leg, call_column::trunk).to_int();
            if (trunk != 0) {
                if (trunks.get(trunk, str("dialplan")) == "true")
                    plan = domains.get(trunks.get(trunk, str("domain")).to_int(), str("default_dialplan")).to_int();
                else if (log_enabled(LOG_APP, 5))
                    log_always(LOG_APP, 5, str::format("Trunk %s may not be set to use domain dial plan for interoffice call",
                                           trunks.get(trunk, str("name"))));
            }
        }
    }
    if (plan_exists(plan)) return plan;
    if (!log_enabled(LOG_APP, 5)) return 0;
    if (caller == 0)
        log_always(LOG_APP, 5, str("No dial plan available"));
    else
        log_always(LOG_APP, 5, str::format("No dial plan for user %s available", get_user_name(caller)));
    return 0;
}

}  // namespace

bool coline_free_for_trunk(int trunk, int coline) {
    // "0" is a free line's leg as much as the empty text.
    return colines.has_row(coline) && colines.get(coline, str("trunk")).to_int() == trunk &&
           colines.get(coline, str("leg")).to_int() == 0;
}

void dialplan_variables(regex_replacement_table& vars, int trunk, int caller) {
    vars['r'] = trunk_registrar(trunk);
    vars['a'] = get_trunk_caller_id(caller, trunk, false, str());
    vars['c'] = str();
    caller_params(vars, caller);
}

dialplan_result dialplan_evaluate(int caller, const sip_uri& dialled, int coline, int start_preference, int leg) {
    dialplan_result result;
    result.preference = start_preference;
    int domain = caller != 0 ? get_user_domain(caller) : 0;
    int plan = choose_plan(caller, domain, leg);
    if (plan == 0) return result;
    str plan_name = dial_plan.get(plan, str("name"));
    str subject = subject_of(dialled);

    entry_columns cols;
    for (const entry& e : plan_entries(plan)) {
        if (e.preference <= start_preference) continue;
        str trunk_text = dial_plan_entry.get_at(e.row, cols.trunk);
        str rule = entry_rule(cols, e.row, trunk_text);
        if (log_enabled(LOG_APP, 9))
            log_always(LOG_APP, 9, str::format("Dialplan: Evaluating %s against %s", rule, subject));
        int trunk = trunk_text.to_int();
        result.trunk = trunk;
        regex_replacement_table vars;
        // The variables only fill in the replacement: a rule that gives
        // nothing without them gives nothing with them either, so the
        // caller-id and CO-line look-ups (and the CO-line search with its
        // busy-line e-mail) are left for the entries that match.
        bool sign = trunk_text == "-" || trunk_text == "+" || trunk_text == "*";
        if (sign && !could_match(subject, rule)) continue;

        if (trunk_text == "-") {
            dialplan_variables(vars, 0, caller);
            if (regex_replace(subject, rule, vars).empty()) continue;
            if (log_enabled(LOG_APP, 5))
                log_always(LOG_APP, 5, str::format("Dialplan %s: %s is not allowed", plan_name, subject));
            result.trunk = 0;
            return result;
        }
        if (trunk_text == "+") {
            dialplan_variables(vars, 0, caller);
            str name = regex_replace(subject, rule, vars);
            if (name.empty()) continue;
            if (log_enabled(LOG_APP, 5))
                log_always(LOG_APP, 5, str::format("Dialplan \"%s\": %s goes to extension", plan_name, name));
            if (find_user(domain, name, false) != 0) {
                result.request_uri = name;
                return result;
            }
            if (log_enabled(LOG_APP, 5))
                log_always(LOG_APP, 5, str::format("Dialplan \"%s\": %s is not a known user in domain %s", plan_name, name,
                                       get_domain_name(domain)));
            continue;
        }
        if (trunk_text == "*") {
            vars['r'] = str("localhost");
            vars['a'] = str();
            vars['c'] = str();
            caller_params(vars, caller);
            str target = regex_replace(subject, rule, vars);
            if (target.empty()) continue;
            sip_uri parsed(target);
            str global = to_global_number(domain, parsed.get_user());
            int found = find_user(domain, global, true);
            if (found == 0) {
                if (log_enabled(LOG_APP, 8))
                    log_always(LOG_APP, 8, str::format("Dialplan \"%s\": %s not found in the local system for the Try Loopback",
                                           plan_name, subject));
                continue;
            }
            result.request_uri =
                str::format("<sip:%s@%s;user=phone>", global, get_domain_name(get_user_domain(found)));
            result.preference = e.preference;
            result.loopback = true;
            if (log_enabled(LOG_APP, 5))
                log_always(LOG_APP, 5, str::format("Dialplan \"%s\": Match %s to %s on Try Loopback trunk", plan_name, subject,
                                       result.request_uri));
            return result;
        }
        // Neither a sign nor a row id (row ids are positive): a no-op.
        if (trunk <= 0) continue;
        if (coline != 0 && !coline_free_for_trunk(trunk, coline)) {
            if (log_enabled(LOG_APP, 7))
                log_always(LOG_APP, 7, str::format("Skipping pattern match because CO-line is not available for trunk %s",
                                       trunks.get(trunk, str("name"))));
            continue;
        }
        if (!could_match(subject, rule)) continue;
        vars['r'] = trunk_registrar(trunk);
        vars['a'] = get_trunk_caller_id(caller, trunk, false, str());
        int line = coline;
        if (line == 0) {
            // Only the name is wanted here; the line is taken when the call
            // goes out.
            if (!coline_allocate(trunk, str("i"), line, caller, str())) line = 0;
        }
        str line_name;
        if (line != 0) {
            int account = users.find2(str("id"), decimal(line), str("type"), str("colines"));
            if (account != 0) line_name = user_alias.get(users.get(account, str("alias")).to_int(), str("name"));
        }
        result.coline_name = line_name;
        vars['c'] = line_name;
        caller_params(vars, caller);
        str target = regex_replace(subject, rule, vars);
        if (target.empty()) continue;
        result.request_uri = str("<") + target + str(">");
        result.preference = e.preference;
        if (log_enabled(LOG_APP, 5))
            log_always(LOG_APP, 5, str::format("Dialplan \"%s\": Match %s to %s on trunk %s", plan_name, subject,
                                   result.request_uri, trunks.get(trunk, str("name"))));
        return result;
    }
    return result;
}

str dialplan_cmc(int caller, const str& number, int coline) {
    int domain = caller != 0 ? get_user_domain(caller) : 0;
    sip_uri uri(number);
    str scheme = uri.get_scheme();
    if (scheme == "sip" || scheme == "sips")
        uri.set_user(to_local_number(domain, uri.get_user()));
    else
        uri = build_request_uri(to_local_number(domain, number), domain);

    int plan = users.get(caller, str("dial_plan")).to_int();
    if (!plan_exists(plan))
        plan = domains.has_row(domain) ? domains.get(domain, str("default_dialplan")).to_int() : 0;
    if (!plan_exists(plan)) return str();

    int line_trunk = coline != 0 ? colines.get(coline, str("trunk")).to_int() : 0;
    str subject = subject_of(uri);
    entry_columns cols;
    for (const entry& e : plan_entries(plan)) {
        str trunk_text = dial_plan_entry.get_at(e.row, cols.trunk);
        int trunk = trunk_text.to_int();
        if (trunk != 0 && line_trunk != 0 && trunk != line_trunk) continue;
        if (!regex_replace_simple(subject, entry_rule(cols, e.row, trunk_text)).empty())
            return dial_plan_entry.get(e.row, str("cmc"));
    }
    return str();
}

