/*
 * Converts numbers between the global form with "+", the form dialled inside a domain and the form
 * shown to people, and picks the web language. The domain's country_code selects the rules: "1"
 * has a branch of its own, while other codes work with leading zeros and the area code. Input that
 * no rule covers comes back unchanged, so names and short extensions can be passed through. The
 * web language falls back from account to domain to the global setting and finally to "en".
 */
#include "config/number_format.h"

#include "config/identity.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/log.h"
#include "config/country_code.h"

namespace {

// True for empty text as well, which is why is_country_code tests for that separately.
bool all_digits(const str& s) {
    for (int i = 0; i < s.length(); i++)
        if (s.at(i) < '0' || s.at(i) > '9') return false;
    return true;
}

// A country code cell holds digits only; anything else (also the empty cell
// of a missing domain) means no rule applies, so no blank or sign can end up
// inside a global number.
bool is_country_code(const str& s) { return !s.empty() && all_digits(s); }

bool begins_with(const str& s, const str& prefix) {
    return s.length() >= prefix.length() && s.left(prefix.length()) == prefix;
}
bool begins_with(const str& s, const char* prefix) { return begins_with(s, str(prefix)); }

// Removes a single zero: "030" becomes "30".
str without_leading_zero(const str& s) { return !s.empty() && s.at(0) == '0' ? s.substr(1) : s; }

str cannot_convert(const str& number) {
    if (log_enabled(LOG_GENERAL, 7))
        write_log(LOG_GENERAL, 7, str::format("Cannot convert number %s into global format", number), str::null);
    return number;
}

str domain_cell(int domain, const char* column) { return domains.get(domain, str(column)); }

}  // namespace

str convert_to_global_number(const str& country, const str& area, const str& number) {
    int n = number.length();
    // A leading "+" is not a digit, so a number already in global form passes through and
    // converting twice does no harm.
    if (n <= 5 || !all_digits(number)) return number;
    if (country == "1") {
        // Must come before the ten-digit rule: "0114420123" becomes "+4420123" here but would
        // become "+10114420123" there.
        if (begins_with(number, "011") && n >= 7) return str("+") + number.substr(3);
        if (n == 11 && number.at(0) == '1') return str("+") + number;
        if (n == 10) return str("+1") + number;
        // Seven digits starting with 555 take no area code: "5551234" becomes "+15551234". After
        // the area rule this test would come too late.
        if (n == 7 && begins_with(number, "555")) return str("+1") + number;
        if (n == 8 && begins_with(number, "1555")) return str("+") + number;
        if (n == 7 && area.length() == 3) return str("+1") + area + number;
        return cannot_convert(number);
    }
    if (!is_country_code(country)) return number;
    // Tested before the single zero: "004420123" becomes "+4420123", while the next rule would
    // keep one zero behind the domain's own country code.
    if (begins_with(number, "00")) return str("+") + number.substr(2);
    if (number.at(0) == '0') return str("+") + country + number.substr(1);
    if (area.empty()) return cannot_convert(number);
    // An area of "-" stands for numbers without an area code: country "45" turns "12345678" into
    // "+4512345678". With country "49" and area "30", "123456" becomes "+4930123456".
    if (area == "-") return str("+") + country + number;
    return str("+") + country + without_leading_zero(area) + number;
}

str to_global_number(int domain, const str& number) {
    if (number.length() < 6) return number;
    return convert_to_global_number(domain_cell(domain, "country_code"),
                                    without_leading_zero(domain_cell(domain, "area_code")), number);
}

str to_local_number(int domain, const str& number) {
    int n = number.length();
    if (n <= 5 || number.at(0) != '+') return number;
    str country = domain_cell(domain, "country_code");
    if (country == "1") {
        // "+12125550100" becomes "2125550100" and "+15551234" becomes "5551234"; any other number
        // gets the prefix 011 in place of "+".
        if (n == 12 && begins_with(number, "+1")) return number.substr(2);
        if (begins_with(number, "+1555")) return number.substr(2);
        return str::format("011%s", number.substr(1));
    }
    if (!is_country_code(country)) return number;
    if (begins_with(number, str("+") + country)) {
        str rest = without_leading_zero(number.substr(1 + country.length()));
        str area = without_leading_zero(domain_cell(domain, "area_code"));
        // For country "49", "+4930123456" becomes "123456" in area "030" and "030123456" in area
        // "089". Both cell and number lose a leading zero first so that they compare alike.
        if (!area.empty() && begins_with(rest, area)) return rest.substr(area.length());
        return str::format("0%s", rest);
    }
    return str::format("00%s", number.substr(1));
}

str format_number_for_display(int domain, const str& number) {
    int n = number.length();
    if (n <= 5 || number.at(0) != '+') return number;
    str country = domain_cell(domain, "country_code");
    if (country == "1") {
        if (n == 12 && begins_with(number, "+1"))
            return str::format("%s-%s-%s", number.substr(2, 3), number.substr(5, 3), number.substr(8, 4));
        // "+15551234" is shown as "555-1234".
        if (begins_with(number, "+1555")) return str::format("555-%s", number.substr(5, 4));
        // The length does not include the "+", hence the offset of 1 in both pieces.
        int cc = country_code_length(number);
        return str::format("011-%s-%s", number.substr(1, cc), number.substr(1 + cc));
    }
    if (!is_country_code(country)) return number;
    // The area code stays visible here even when it is the domain's own, unlike in
    // to_local_number.
    if (begins_with(number, str("+") + country)) return str::format("0%s", number.substr(1 + country.length()));
    // Gives "+1-212-555-0100" for "+12125550100".
    if (n == 12 && begins_with(number, "+1"))
        return str::format("%s-%s-%s-%s", str("+1"), number.substr(2, 3), number.substr(5, 3), number.substr(8));
    int cc = country_code_length(number);
    return str::format("%s-%s", number.left(cc + 1), number.substr(cc + 1));
}

str get_web_language() {
    str lang = get_setting(s_language_web);
    return lang.empty() ? str("en") : lang;
}

str get_domain_web_language(int domain) {
    str lang = domain_cell(domain, "lang_web");
    return lang.empty() ? get_web_language() : lang;
}

str get_user_web_language(int account) {
    str lang = get_extension_setting(account, str("lang_web"));
    return lang.empty() ? get_domain_web_language(get_user_domain(account)) : lang;
}
