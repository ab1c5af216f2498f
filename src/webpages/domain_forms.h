// The domain forms of the administration pages: creating a domain with its
// limits or from a domain archive, saving the domain settings page,
// deleting a domain name, switching and loading the domain an
// administrator works on, and mailing a domain's call records.
//
// Caller holds main_mutex (the web connection's thread). The form handler
// has checked the rights each key needs.
#pragma once

#include "webpages/form_handler.h"

// "editdomainname": create_domain, then the limit columns max_accounts,
// max_extensions, max_calls, max_regs and credit that the form holds (also
// empty ones) written into the new domain's row. It creates a domain unless
// the form's field "domain" names the existing domain it edits. The domain
// id, 0 when refused.
int create_domain_with_limits(http_session& session, const form_fields& form);
// "editdomain": every field that names a domains column (the plain name, or
// the second ":" word of a name) except the four limits, written into the
// domain's row at once; a changed country_code converts the domain's
// stored numbers once. Below the administrator (rights 0) neither the
// domain's credit nor its name (which its aliases carry) is taken. Domain 0
// does nothing.
void save_domain_settings(int domain, const form_fields& form, int rights);
// "domaindel": a decimal value is a domain_alias row id, deleted (the last
// name takes the domain with all its data). Any other value deletes nothing.
void delete_domain_name(const str& value);
// "gotodomain": the session works on the domain given by number or name.
void switch_session_domain(http_session& session, const str& value);
// "domainedit": "domain", "primary_name" and "alias_name" of the domain of
// that domain_alias row.
void load_domain_into_form(http_session& session, const str& value);
// "send_cdr": the domain's collected call records to its email_cdr address.
void send_domain_cdr(int domain);
// "adddomain": create_domain (always a new domain), then the uploaded archive in "file" (when not
// empty) imported into the new domain. The domain id, 0 when refused.
int add_domain_form(http_session& session, const form_fields& form);
