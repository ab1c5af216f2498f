// SOAP administration of trunks and dial plans: CreateTrunk, DeleteTrunk,
// CreateDialplan and DeleteDialplan. The trunk requests use the trunk
// operations of the administration; the dial-plan requests write the plan
// and entry rows themselves.
#include "cti/soap_admin_trunks.h"

#include <limits.h>

#include "admin/trunk_admin.h"
#include "config/accounts.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/soap_envelope.h"
#include "cti/soap_request_params.h"
#include "cti/soap_requests.h"
#include "web/http_session.h"

namespace {

// Accepts several children already joined into one string, as the trunk creation and the dial-plan
// deletion need.
str answer(const char* element, const str& children) {
    return soap_envelope(str::format("<sns:%s>", element) + children + str::format("</sns:%s>", element));
}

// The name and domain of a request; every other element is left alone.
void read_name_and_domain(const str& content, str& name, str& domain_name) {
    // Names are compared without case and a repeated element overwrites the earlier one. The
    // outputs stay untouched when an element is absent, so callers pass empty strings and test for
    // them.
    soap_read_children(content, [&](const str& element, const str& value) {
        if (element.equals_nocase("name"))
            name = value;
        else if (element.equals_nocase("domain"))
            domain_name = value;
        return true;
    });
}

// An entry row of the plan with the entry's parameters, in name order.
void add_entry(int plan, int domain, const soap_parameters& entry) {
    // The row is created first and filled column by column, so a parameter that is skipped leaves
    // its column unset but does not remove the row.
    int row = dial_plan_entry.create_row(false);
    // Ties the entry to its plan: the id column holds the plan's row number, which
    // dial_plan_has_pattern searches by.
    dial_plan_entry.set(row, str("id"), decimal(plan), true, true);
    for (const auto& [column, value] : entry) {
        if (dial_plan_entry.column_index(column) < 0) {
            soap_log5(str::format("Unknown parameter %s", column));
        } else if (column == "trunk") {
            // The request names a trunk by its name, while the column stores its row number. The
            // search is limited to the plan's domain, so a trunk of the same name elsewhere is not
            // picked. A real trunk named "-", "+" or "*" takes precedence over the literal sign.
            int trunk = trunks.find2(str("domain"), decimal(domain), str("name"), value);
            if (trunk)
                dial_plan_entry.set(row, column, decimal(trunk), true, true);
            else if (value == "-" || value == "+" || value == "*")
                dial_plan_entry.set(row, column, value, true, true);
            else
                soap_log5(str::format("Could not find the trunk %s. Dialplan will not be setup right", value));
        } else {
            dial_plan_entry.set(row, column, value, true, true);
        }
    }
}

}  // namespace

int find_dial_plan(int domain, const str& name) {
    // The domain is stored as decimal text, so the number is converted before the comparison.
    return dial_plan.find2(str("domain"), decimal(domain), str("name"), name);
}

bool dial_plan_has_pattern(int plan, const str& pattern) {
    // Plan 0 means no plan and has no entries, so it is answered without a search.
    if (!plan) return false;
    return dial_plan_entry.find2(str("id"), decimal(plan), str("pattern"), pattern) != 0;
}

// Hands the complete parameter map to create_trunk after checking the name and domain.
str soap_api_create_trunk(const str& content) {
    soap_parameters parameters;
    str name, domain_name;
    soap_read_children(content, [&](const str& element, const str& value) {
        str lower = element.to_lower();
        // Name and domain stay in the map as well, since create_trunk has no other argument that
        // carries the name.
        parameters[lower] = value;
        soap_log_parameter("trunk parameter %s, %s", lower, value);
        if (lower == "name")
            name = value;
        else if (lower == "domain")
            domain_name = value;
        return true;
    });
    // Filled only when the request is refused before create_trunk is called. Such an answer holds
    // a false result followed by index 0; once create_trunk was called, the answer holds the index
    // alone, 0 on failure.
    str children;
    int trunk = 0;
    if (name.empty() || domain_name.empty()) {
        children = soap_ok(false);
        soap_log_invalid(content);
    } else if (int domain = find_domain(domain_name); !domain) {
        children = soap_ok(false);
        soap_log5(str::format("Worng domain name (%s)", domain_name));
    } else {
        http_session session(0);
        // The map holds the domain as the text of the request; the resolved number reaches
        // create_trunk through the session.
        session.set_variable(str("domain"), decimal(domain));
        trunk = create_trunk(session, parameters);
        if (!trunk) soap_log5(str("There was a problem in creating the trunk"));
    }
    return answer("CreateTrunkResponse", children + soap_index(trunk));
}

// Unlike the creation, this works with the caller's session, which is passed on to delete_trunk.
str soap_api_delete_trunk(http_session& session, const str& content) {
    str name, domain_name;
    read_name_and_domain(content, name, domain_name);
    if (name.empty() || domain_name.empty()) {
        soap_log_invalid(content);
        return answer("DeleteTrunkResponse", soap_ok(false));
    }
    int domain = find_domain(domain_name);
    if (!domain) {
        soap_log5(str::format("Worng domain name (%s)", domain_name));
        return answer("DeleteTrunkResponse", soap_ok(false));
    }
    bool deleted = false;
    // Goes through the domain's trunks and deletes each one with exactly this name, so duplicates
    // go together and give a single true result.
    for (int trunk : trunks.select(str("domain"), decimal(domain), INT_MAX, 0, false)) {
        if (trunks.get(trunk, str("name")) != name) continue;
        delete_trunk(session, trunk);
        deleted = true;
    }
    if (!deleted) soap_log5(str::format("trunk(%s) does not exists in domain (%s)", name, domain_name));
    return answer("DeleteTrunkResponse", soap_ok(deleted));
}

// Creates the plan when the domain has none of that name, else extends the existing one. In both
// cases an entry row is added only when the request carries entry parameters.
str soap_api_create_dialplan(const str& content) {
    str name, domain_name;
    soap_parameters entry;
    read_name_and_domain(content, name, domain_name);
    // The content is read a second time in raw form, because an entry has child elements of its
    // own that must be parsed again.
    soap_read_raw_children(content, [&](const str& element, const str& raw) {
        if (!element.equals_nocase("entry")) return true;
        // Several entries merge into one map: at most one row per request.
        soap_read_children(raw, [&](const str& parameter, const str& value) {
            str column = parameter.to_lower();
            // A later entry overwrites equal columns of an earlier one: patterns "1*" and then
            // "2*" leave only "2*".
            entry[column] = value;
            soap_log_parameter("Other parameter %s, %s", column, value);
            return true;
        });
        return true;
    });
    if (name.empty() || domain_name.empty()) {
        soap_log_invalid(content);
        return answer("CreateDialplanResponse", soap_index(0));
    }
    int domain = find_domain(domain_name);
    if (!domain) {
        soap_log5(str::format("Wrong domain %s", domain_name));
        return answer("CreateDialplanResponse", soap_index(0));
    }
    int plan = find_dial_plan(domain, name);
    if (plan) {
        // A missing pattern is looked up as an empty one, so it counts as a duplicate if the plan
        // has an entry with an empty pattern.
        auto it = entry.find(str("pattern"));
        str pattern = it == entry.end() ? str() : it->second;
        if (dial_plan_has_pattern(plan, pattern))
            soap_log5(str::format("dialplan pattern already exists %s", pattern));
        else if (!entry.empty())
            add_entry(plan, domain, entry);
        // The index names only a plan that this request created.
        return answer("CreateDialplanResponse", soap_index(0));
    }
    // The row number doubles as the plan's identity: it is stored in each entry and returned as
    // the index.
    plan = dial_plan.create_row(false);
    dial_plan.set(plan, str("name"), name, true, true);
    dial_plan.set(plan, str("domain"), decimal(domain), true, true);
    // Without entry parameters the plan is created empty, and a later request with the same name
    // can add to it.
    if (!entry.empty()) add_entry(plan, domain, entry);
    return answer("CreateDialplanResponse", soap_index(plan));
}

// Deletes the plans of the domain with exactly this name and reports each one.
str soap_api_delete_dialplan(const str& content) {
    str name, domain_name;
    read_name_and_domain(content, name, domain_name);
    if (name.empty() || domain_name.empty()) {
        soap_log_invalid(content);
        return answer("DeleteDialplanResponse", soap_ok(false));
    }
    int domain = find_domain(domain_name);
    if (!domain) {
        soap_log5(str::format("Wrong domain %s", domain_name));
        return answer("DeleteDialplanResponse", soap_ok(false));
    }
    str children;
    for (int plan : dial_plan.select(str("domain"), decimal(domain), INT_MAX, 0, false)) {
        if (dial_plan.get(plan, str("name")) != name) continue;
        delete_dial_plan(plan);
        // One result per deleted plan: two plans of the same name give two true elements in the
        // answer.
        children += soap_ok(true);
    }
    // No collected result means that no plan matched, so the answer gets its single false element
    // here.
    if (children.empty()) {
        soap_log5(str::format("dialplan(%s) does not exists", name));
        children = soap_ok(false);
    }
    return answer("DeleteDialplanResponse", children);
}
