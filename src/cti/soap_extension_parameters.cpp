// SOAP SetExtensionParameterRequest and ResetExtensionParameterRequest: one
// setting of an extension account, or the account back to its defaults.
#include "config/accounts.h"
#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/log.h"
#include "core/soap_envelope.h"
#include "cti/soap_request_params.h"
#include "cti/soap_requests.h"
#include "messaging/account_events.h"
#include "messaging/event_delivery.h"
#include "trunkcalls/money.h"

namespace {

str answer(const str& children) {
    return soap_envelope(str("<sns:SetExtensionParameterResponse>") + children +
                         str("</sns:SetExtensionParameterResponse>"));
}

str set_parameter(int account, const str& parameter, const str& value, const str& content) {
    int domain = get_user_domain(account);
    if (parameter == "dial_plan") {
        // By the plan's name; a row id is never taken here.
        int plan = dial_plan.find2(str("name"), value, str("domain"), str::format("%d", domain));
        if (plan) {
            users.set(account, str("dial_plan"), str::format("%d", plan), true, true);
        } else if (log_enabled(LOG_SOAP, 4)) {
            write_log(LOG_SOAP, 4,
                      str::format("SetExtensionParameterRequest: Dial plan %s not found in domain %s", value,
                                  get_domain_name(domain)),
                      str::null);
        }
        return answer(str());
    }
    if (parameter == "check-sync") {
        str children = soap_ok(true);
        if (users.get(account, str("domain")) == str::format("%d", domain))
            send_user_notify(account, 0, str("check-sync"), str(), str());
        return answer(children);
    }
    if (parameter == "add-credit") {
        if (!soap_valid_amount(value)) {
            soap_log_invalid(content);
            return answer(soap_ok(false));
        }
        users.set(account, str("credit"), decimal_add(users.get(account, str("credit")), value), true, true);
        return answer(soap_ok(true));
    }
    if (extensions.column_index(parameter) >= 0) {
        set_extension_setting(account, parameter, value);
        return answer(soap_ok(true));
    }
    if (users.column_index(parameter) >= 0) {
        users.set(account, parameter, value, true, true);
        return answer(soap_ok(true));
    }
    soap_log5(str::format("Unknown parameter %s", parameter));
    return answer(soap_ok(false));
}

}  // namespace

str soap_api_set_extension_parameter(const str& content) {
    str extension, parameter, value;
    soap_read_children(content, [&](const str& name, const str& v) {
        if (name.equals_nocase("extension"))
            extension = v;
        else if (name.equals_nocase("parameter"))
            parameter = v;
        else if (name.equals_nocase("value"))
            value = v;
        return true;
    });
    int account = extension.empty() ? 0 : find_user_at_domain(extension, false);
    if (!account || !is_extension(account)) return answer(soap_ok(false));
    return set_parameter(account, parameter, value, content);
}

str soap_api_reset_extension_parameter(const str& content) {
    str extension;
    bool keep = true;
    soap_read_children(content, [&](const str& name, const str& v) {
        if (name.equals_nocase("extension"))
            extension = v;
        else if (name.equals_nocase("keeppassword"))
            keep = v.equals_nocase("true");
        return true;
    });
    int account = extension.empty() ? 0 : find_user_at_domain(extension, false);
    if (!account || !is_extension(account)) return answer(soap_ok(false));
    set_extension_setting(account, str("vm_indicator"), str("0/0 (0/0)"));
    update_mwi(account, 0);
    send_user_notify(account, 0, str("check-sync"), str(), str());
    cleanup_extension(account, keep);
    return answer(soap_ok(true));
}
