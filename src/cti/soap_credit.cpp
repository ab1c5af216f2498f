// SOAP AddCredit: an amount onto the prepaid credit of an account or of a
// whole domain.
#include "config/lookup.h"
#include "config/table.h"
#include "core/xml.h"
#include "core/soap_envelope.h"
#include "cti/soap_request_params.h"
#include "cti/soap_requests.h"
#include "trunkcalls/money.h"

namespace {

str answer(const str& children) {
    return soap_envelope(str("<sns:AddCreditResponse>") + children + str("</sns:AddCreditResponse>"));
}

// Adds the amount to a credit cell and answers the new balance.
str credit(table& t, int row, const str& amount) {
    str sum = decimal_add(t.get(row, str("credit")), amount);
    t.set(row, str("credit"), sum, true, true);
    str children = soap_ok(true) + str("<CreditBalance>");
    append_xml_escaped(children, sum);
    return answer(children + str("</CreditBalance>"));
}

}  // namespace

str soap_api_add_credit(const str& content) {
    str extension, domain_name, amount;
    soap_read_children(content, [&](const str& name, const str& value) {
        if (name.equals_nocase("extension"))
            extension = value;
        else if (name.equals_nocase("domain"))
            domain_name = value;
        else if (name.equals_nocase("amount"))
            amount = value;
        return true;
    });
    // An amount the arithmetic cannot hold exactly ("1e9", twenty digits)
    // would otherwise be stored as a wrong balance and answered as success.
    if (domain_name.empty() || amount.empty() || !soap_valid_amount(amount)) {
        soap_log_invalid(content);
        return answer(soap_ok(false));
    }
    int domain = find_domain(domain_name);
    if (!domain) {
        soap_log5(str::format("Worng domain name (%s)", domain_name));
        return answer(soap_ok(false));
    }
    if (extension.empty()) return credit(domains, domain, amount);
    int account = find_user(domain, extension, false);
    if (!account) {
        soap_log5(str::format("User (%s) not found", extension));
        return answer(soap_ok(false));
    }
    return credit(users, account, amount);
}
