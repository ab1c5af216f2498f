// Creation and deletion of domains and accounts: a domain with its names
// and defaults, an account with its names, the removal of an account with
// every row and file that belongs to it, of single names of accounts and
// domains, the reset of an extension, the canonical form of a domain's
// stored numbers, and the two small deleters (dial plans, registrations)
// that other parts share.
//
// create_domain and create_user report refusals through the page variables
// of the caller's web session, log lines beginning "Create User: " and the
// result 0; a refusal changes nothing. The deleters do not fail: missing
// rows and files are skipped quietly. A file named in a table cell is only
// removed when the name is a relative path inside the working directory.
//
// All run with main_mutex held by the caller and save the rows they change.
#pragma once

#include <vector>

#include "core/str.h"

struct page_variables;

// The eleven account types, in the order in which they are accepted; each
// is the name of the table holding the type records.
extern const char* const account_types[11];
bool is_account_type(const str& type);

// The built-in secrets, kept as settings with these defaults so that an
// installation can change them: the password a new domain gets as its
// prov_pass ("gravlune") and the PIN it gets as its prov_pin ("0583").
str get_default_domain_password();
str get_default_prov_pin();

// Whether a password typed into a page is strong enough for the setting
// password_policy: "weak" takes any non-empty text; "strong" at least 12
// characters with a lower-case and an upper-case letter, a digit and another
// character; "medium" (the default, and any unknown word) at least 8
// characters with a letter and a digit.
bool password_meets_policy(const str& password);

// Creates (edited 0) or edits (edited: that domain's id) a domain: the name
// and the blank-separated alias names, lower-cased, must pass the domain-name
// rule and belong to no other domain; refusals are the session's page
// variables. The domain id, 0 when refused. Which domain a session is
// visiting plays no part: only a form that names the domain edits it.
int create_domain(page_variables& session, const str& name, const str& aliases, int edited = 0);
// The same for start-up and other callers without a web session: creates
// a new domain as an administrator would.
int create_domain(const str& name, const str& aliases);
// Gives a domain that came in another way (the first start's default
// configuration) what a created domain starts with: each of the factory
// star codes and default settings whose cell is empty gets its default;
// cells that hold a value keep it. Saves the row when it changed.
void complete_domain_defaults(int domain);

// Creates (page variable "id" 0 or absent) or renames an account of the
// domain in page variable "domain". Names that look like telephone numbers
// are stored in the domain's canonical form with the typed text in display;
// names beginning with "+" are unique over all domains. Creates no type
// record and sets no id: the caller does. The account id, 0 when refused.
int create_user(page_variables& session, const std::vector<str>& names, const str& type);

// While one lives, create_user leaves the rebuild of the domain's account
// index, the re-binding of its button users and its trunk set-ups to the end
// of the outermost guard, which does them once for each domain touched: a
// bulk creation costs one pass instead of one per account, and ends in the
// same state. Guards nest; main_mutex held for the guard's whole life.
class account_bulk_guard {
public:
    account_bulk_guard();
    ~account_bulk_guard();
    account_bulk_guard(const account_bulk_guard&) = delete;
    account_bulk_guard& operator=(const account_bulk_guard&) = delete;
    static bool active();
};

void delete_user(int account);
// Removes one name of an account; the primary name passes to the next one,
// and the account goes with its last name.
void delete_user_alias(int alias);
// Removes one name of a domain; the primary name passes to the next one,
// and the domain goes with all its data with its last name.
void delete_domain_alias(int alias);
// Deletes the extension's messages, greetings, name recording and address
// book and empties its record; with keep, the SIP and web passwords, the
// voicemail PIN, the MAC addresses and the button profile are written back
// and name_use becomes "false".
void cleanup_extension(int account, bool keep);
// Brings the domain's alias names, address book numbers and cell phone
// numbers into canonical form; with refresh the account list is rebuilt and
// the trunks are sent again.
void canonicalize_domain_numbers(int domain, bool refresh);
// Deletes the dial plan's entries, then the plan.
void delete_dial_plan(int plan);
// Deletes the registration's regidx rows, then the registration.
void delete_registration(int registration);

// Removes a file whose name came from a table cell, quietly, and only when
// the name is a relative path inside the working directory.
void remove_account_file(const str& path);
