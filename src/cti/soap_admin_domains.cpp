// SOAP administration of domains, extensions and paging groups: the five
// requests CreateDomain, CreateExtension, CreatePaging, DeleteExtension and
// DeletePaging. Domains and accounts are made and removed by the account
// operations; what is left of a request is written straight into the rows.
#include <vector>

#include "config/accounts.h"
#include "config/extension_settings.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/log.h"
#include "core/soap_envelope.h"
#include "cti/soap_request_params.h"
#include "cti/soap_requests.h"
#include "web/http_session.h"

namespace {

// Wraps the child in the named response element and the SOAP envelope. Success and failure use the
// same element and differ only in the child.
str answer(const char* element, const str& child) {
    return soap_envelope(str::format("<sns:%s>", element) + child + str::format("</sns:%s>", element));
}

// One kind of account that the SOAP interface creates and deletes.
struct account_kind {
    // Compared with the lowered element name on creation, so a capital letter here would never
    // match.
    const char* name_element;     // lower case
    // Serves as the argument to create_user, as the name of the record table and as the type
    // checked before a delete, so it must be right for all three.
    const char* type;             // account type and type-record table
    const char* create_answer;
    const char* delete_answer;
    // A format string with exactly one %s, filled with the requested name.
    const char* exists_message;
    bool log_parameters;          // "Other parameter %s, %s" per map element
};

// Both kinds run through the same two functions; the differences are kept in these two constants.
const account_kind extension_kind{"extension", "extensions", "CreateExtensionResponse", "DeleteExtensionResponse",
                                  "User already exists %s", false};
const account_kind paging_kind{"name", "hoots", "CreatePagingResponse", "DeletePagingResponse",
                               "Paging already exists %s", true};

// Reads the whole request first, then creates the account, its record row and the link between
// them, and last writes the other parameters. Each failure before the account exists answers index
// 0 and leaves no rows behind from this function.
str create_account(const account_kind& kind, const str& content) {
    str name, domain_name;
    soap_parameters parameters;
    soap_read_children(content, [&](const str& element, const str& value) {
        str lower = element.to_lower();
        if (lower == kind.name_element)
            name = value;
        else if (lower == "domain")
            domain_name = value;
        else
            parameters[lower] = value;
        // Returning true reads on to the last child, so of two elements with the same name the
        // later value wins.
        return true;
    });
    if (name.empty() || domain_name.empty()) {
        soap_log_invalid(content);
        return answer(kind.create_answer, soap_index(0));
    }
    // The name must resolve to a domain before anything is created.
    int domain = find_domain(domain_name);
    if (!domain) {
        soap_log5(str::format("Wrong domain %s", domain_name));
        return answer(kind.create_answer, soap_index(0));
    }
    http_session session(0);
    // create_user gets no domain argument; the domain number travels in this temporary session.
    session.set_variable(str("domain"), str::format("%d", domain));
    int account = create_user(session, std::vector<str>{name}, str(kind.type));
    if (!account) {
        soap_log5(str::format(kind.exists_message, name));
        return answer(kind.create_answer, soap_index(0));
    }
    table& records = table_by_name(str(kind.type));
    // The account and its type record are separate rows. The id column of the account holds the
    // record's row number, and it must be set before the loop below, which reads it back to find
    // the record.
    int record = records.create_row(false);
    users.set(account, str("id"), str::format("%d", record), true, true);
    for (const auto& [column, value] : parameters) {
        if (kind.log_parameters) soap_log_parameter("Other parameter %s, %s", column, value);
        // The account's own columns come first: a column present in both tables is written to the
        // account and not to the record.
        if (users.column_index(column) >= 0) {
            users.set(account, column, value, true, true);
        } else if (records.column_index(column) >= 0) {
            // Extension settings go through set_extension_setting, which takes the account number;
            // other kinds write the record row directly.
            if (&records == &extensions)
                set_extension_setting(account, column, value);
            else
                records.set(users.get(account, str("id")).to_int(), column, value, true, true);
        } else {
            // An unknown parameter is logged and skipped; the account stays and the answer still
            // carries its index.
            soap_log5(str::format("Unknown parameter %s", column));
        }
    }
    return answer(kind.create_answer, soap_index(account));
}

// Finds the account by name and domain together and deletes it only when its type fits the
// request.
str delete_account(const account_kind& kind, const str& content) {
    str name, domain_name;
    bool name_seen = false, domain_seen = false;
    // Reading stops once both were seen: a later element changes nothing.
    soap_read_children(content, [&](const str& element, const str& value) {
        if (element.equals_nocase(kind.name_element)) {
            name = value;
            name_seen = true;
        } else if (element.equals_nocase("domain")) {
            domain_name = value;
            domain_seen = true;
        }
        // Returning false ends the reading. Until both were seen, a repeated element still
        // replaces the earlier value.
        return !(name_seen && domain_seen);
    });
    // Tests whether the elements were present, not whether they hold text: an empty name passes
    // here and goes on to the lookup.
    if (!name_seen || !domain_seen) {
        soap_log_invalid(content);
        return answer(kind.delete_answer, soap_ok(false));
    }
    int account = find_user_at_domain(name + str("@") + domain_name, false);
    // The type check keeps one request from deleting another kind of account: DeletePaging naming
    // an extension finds it, but its type is not "hoots", so the answer is false.
    if (account && users.get(account, str("type")) == kind.type) {
        delete_user(account);
        return answer(kind.delete_answer, soap_ok(true));
    }
    if (log_enabled(LOG_SOAP, 5)) write_log(LOG_SOAP, 5, str("User does not exist"), name);
    return answer(kind.delete_answer, soap_ok(false));
}

}  // namespace

// Only the name is required. The remaining elements are held back until the domain exists, because
// they are written to its row.
str soap_api_create_domain(const str& content) {
    str name, aliases;
    soap_parameters parameters;
    soap_read_children(content, [&](const str& element, const str& value) {
        str lower = element.to_lower();
        if (lower == "name") {
            name = value;
        } else if (lower == "alias") {
            aliases = value;
        } else {
            parameters[lower] = value;
            soap_log_parameter("Other parameter %s, %s", lower, value);
        }
        return true;
    });
    if (name.empty()) {
        soap_log_invalid(content);
        return answer("CreateDomainResponse", soap_index(0));
    }
    http_session session(0);
    // The aliases are passed on as one unsplit text, empty when the request has none.
    int domain = create_domain(session, name, aliases);
    if (!domain) {
        soap_log5(str::format("domain %s creation failed", name));
        return answer("CreateDomainResponse", soap_index(0));
    }
    // Only columns of the domains table are accepted; anything else is logged and does not undo
    // the creation.
    for (const auto& [column, value] : parameters) {
        if (domains.column_index(column) >= 0)
            domains.set(domain, column, value, true, true);
        else
            soap_log5(str::format("Unknown parameter %s", column));
    }
    return answer("CreateDomainResponse", soap_index(domain));
}

str soap_api_create_extension(const str& content) { return create_account(extension_kind, content); }
str soap_api_create_paging(const str& content) { return create_account(paging_kind, content); }
str soap_api_delete_extension(const str& content) { return delete_account(extension_kind, content); }
str soap_api_delete_paging(const str& content) { return delete_account(paging_kind, content); }
