/*
 * Keeps a trunk's CO lines in step with a text list, writes that list back out, and picks a line
 * for a call. Each line is a pair, a colines row and an account whose id column holds the row's
 * number, and the functions go from one to the other through that link. Updating matches the
 * existing pairs against the list first and creates only what is left over. Allocation reads the
 * same rows and, when none can be had, puts the written list into an e-mail to the administrator.
 */
#include "trunkcalls/colines.h"

#include <algorithm>
#include <climits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/accounts.h"
#include "config/identity.h"
#include "config/page_variables.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "messaging/coline_unseize.h"
#include "messaging/email_service.h"

namespace {

void log_trunk(const str& text) {
    if (log_enabled(LOG_TRUNK, 7)) write_log(LOG_TRUNK, 7, text, str::null);
}

// The trunk's lines in row order (the index keeps the order in which rows
// received their trunk, which an import may have changed).
std::vector<int32_t> trunk_lines(int trunk) {
    // The result is a separate copy, so trunk_update_colines can delete lines while walking
    // through it.
    std::vector<int32_t> rows = colines.select(str("trunk"), decimal(trunk), INT_MAX, 0, false);
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Gives 0 when no account belongs to the line. The type is part of the search because an id alone
// does not tell which table it refers to.
int line_account(int line) { return users.find2(str("id"), decimal(line), str("type"), str("colines")); }

// "name:type": the words before the first and between the first and second
// ":" (empty when missing); a name may be empty.
std::string_view colon_word(std::string_view entry, int n) {
    // For "front:i", word 0 is "front" and word 1 is "i"; for "front", word 1 is empty. The result
    // points into the entry's text and must not outlive it.
    size_t start = 0;
    for (int k = 0; k < n; k++) {
        size_t c = entry.find(':', start);
        if (c == std::string_view::npos) return std::string_view();
        start = c + 1;
    }
    size_t end = entry.find(':', start);
    return entry.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

void trunk_update_colines(int trunk, const str& lines, const str& permission, int domain) {
    // The set merges identical entries and hands them out in text order, so new lines are not
    // created in the order of the list.
    std::set<std::string> entries;
    std::string_view all = lines.view();
    size_t i = 0;
    while (i < all.size()) {
        size_t end = all.find_first_of(" \t", i);
        if (end == std::string_view::npos) end = all.size();
        if (end > i) entries.insert(std::string(all.substr(i, end - i)));
        i = end + 1;
    }

    for (int line : trunk_lines(trunk)) {
        int account = line_account(line);
        // A row without an account has no name to compare and is left as it is.
        if (account == 0) continue;
        str name = get_user_name(account);
        auto found = entries.end();
        // Only the name decides, so changing "front:i" to "front:o" keeps the line and its account
        // and merely rewrites the type.
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (colon_word(*it, 0) == name.view()) {
                found = it;
                break;
            }
        if (found != entries.end()) {
            users.set(account, str("dialog_subscribe"), permission, true, true);
            colines.set(line, str("type"), str::from(colon_word(*found, 1)), true, true);
            log_trunk(str::format("coline %s already existis", name));
            log_trunk(str::format("Erasing coline %s from the list", name));
            // What remains in the set after this loop is created below; an entry left here would
            // produce a second line of that name.
            entries.erase(found);
        } else {
            log_trunk(str::format("Deleting coline %s (user = %d) from the system", name, account));
            delete_user(account);
        }
    }

    for (const std::string& entry : entries) {
        str name = str::from(colon_word(entry, 0));
        str type = str::from(colon_word(entry, 1));
        // An entry such as ":i" has a type but no name and creates nothing.
        if (name.empty()) continue;
        log_trunk(str::format("coline %s is being created, size = %d", name, 1));
        page_variables administrator(0);
        administrator.set_variable(str("domain"), decimal(domain));
        // The account is created before the colines row, so a failure leaves no row behind without
        // an account.
        int account = create_user(administrator, std::vector<str>{name}, str("colines"));
        if (account == 0) {
            if (log_enabled(LOG_APP, 4))
                write_log(LOG_APP, 4, str::format("Could not create CO line %s", name), str::null);
            return;
        }
        int line = colines.create_row(true);
        // This is the link that line_account searches for; without it the new line would be passed
        // over by later updates and listings.
        users.set(account, str("id"), decimal(line), false, false);
        users.set(account, str("dialog_subscribe"), permission, true, true);
        colines.set(line, str("trunk"), decimal(trunk), false, false);
        colines.set(line, str("type"), type, true, true);
    }
}

void trunk_colines_list(int trunk, str& lines, str& permission) {
    lines = str();
    permission = str();
    for (int line : trunk_lines(trunk)) {
        int account = line_account(line);
        if (account == 0) continue;
        // The first permission that is not empty stands for the whole trunk, as an update writes
        // the same one to each line it keeps or creates.
        if (permission.empty()) permission = users.get(account, str("dialog_subscribe"));
        if (!lines.empty()) lines += ' ';
        lines += get_user_name(account);
        str type = colines.get(line, str("type"));
        if (!type.empty()) {
            lines += ':';
            lines += type;
        }
    }
}

bool coline_allocate(int trunk, const str& excluded_type, int& line, int account, const str& name) {
    line = 0;
    std::vector<int32_t> rows = trunk_lines(trunk);
    // The result tells this case from a failure, since line is 0 in both.
    if (rows.empty()) return true;

    // The caller's own seizure, on whichever trunk and of whichever type.
    if (account != 0) {
        int seized = colines.find(str("user"), decimal(account));
        // An expired seizure gives the caller no claim, and the choice goes on below.
        if (seized != 0 && !coline_check_seize_timeout(seized)) {
            line = seized;
            return true;
        }
    }

    // A line named by the request, in the trunk's domain.
    if (!name.empty()) {
        // The name leads through the alias to the account and from there to the row. If any step
        // fails, the call is not refused but gets a line from the general search.
        int alias = user_alias.find2(str("name"), name, str("domain"), trunks.get(trunk, str("domain")));
        int named = alias ? user_alias.get(alias, str("user")).to_int() : 0;
        if (named != 0 && users.has_row(named) && users.get(named, str("disabled")) != "true" &&
            users.get(named, str("type")) == "colines") {
            int id = users.get(named, str("id")).to_int();
            if (colines.has_row(id)) {
                line = id;
                return true;
            }
        }
    }

    // The lowest suitable row wins. With row 4 on a leg, row 5 under a running seizure and row 6
    // of type "i", an outgoing call, which excludes "i", gets row 7 if that is free and of type
    // "o".
    for (int row : rows) {
        if (colines.get(row, str("leg")).to_int() != 0) continue;
        if (!colines.get(row, str("user")).empty() && !coline_check_seize_timeout(row)) continue;
        if (colines.get(row, str("type")) == excluded_type) continue;
        line = row;
        return true;
    }

    // Trunks of type "register" send the e-mail only when send_email is "true"; those of other
    // types send it regardless.
    if (trunks.get(trunk, str("type")) != "register" || trunks.get(trunk, str("send_email")) == "true") {
        str list, permission;
        trunk_colines_list(trunk, list, permission);
        str subject = str::format("CO-line allocation failed on trunk %s", trunks.get(trunk, str("name")));
        str body = wrap_text(
            str::format("All lines %s are busy. This is a notification email. Do not reply.", list), 72);
        send_admin_email(s_email_coline_allocation, subject, body, str());
    }
    return false;
}
