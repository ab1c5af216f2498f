#include "admin/account_list.h"

#include "admin/domain_admin.h"
#include "admin/html_rows.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/registration_query.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/log.h"
#include "messaging/voice_messages.h"
#include "sip/address.h"
#include "trunkcalls/colines.h"
#include "voice/caller_screening.h"
#include "voice/service_flags.h"
#include "web/http_session.h"
#include "core/html_text.h"
#include "config/translation.h"

namespace {

struct domain_columns {
    bool hide_aliases, link_disabled, mac, cell, email;
    int page_size;
};

domain_columns read_domain_columns(int domain) {
    domain_columns c;
    c.hide_aliases = domains.get(domain, str("hide_user_alias")) == "true";
    c.link_disabled = domains.get(domain, str("hyper_link")) != "false";
    c.mac = domains.get(domain, str("display_mac")) != "false";
    c.cell = domains.get(domain, str("display_cell")) != "false";
    c.email = domains.get(domain, str("display_email")) != "false";
    str size = domains.get(domain, str("acct_list_size"));
    c.page_size = size.is_integer() ? size.to_int() : 0;
    if (c.page_size < 25 || c.page_size > 5000) c.page_size = 25;
    return c;
}

bool is_web_address(const str& www) {
    str lower = www.to_lower();
    return lower.left(7) == "http://" || lower.left(8) == "https://";
}

str extension_status(int account, const std::vector<int>& regs) {
    str status;
    if (get_extension_setting(account, str("password")).empty() || get_extension_setting(account, str("web_pass")).empty())
        status += "<img src=\"img/urgent.gif\"> ";
    if (!regs.empty()) {
        status += str::format("%d Regs", (int)regs.size());
        str links;
        for (size_t i = 0; i < regs.size(); i++) {
            str www = registrations.get(regs[i], str("www"));
            if (www.empty()) continue;
            if (!links.empty()) links += " ";
            // Only a web address becomes a link: a "javascript:" one would run in the administrator's page.
            if (is_web_address(www))
                links += str::format("<a href=\"%s\" target=\"_blank\">%d</a>", html_attribute_escape(www), (int)i + 1);
            else
                links += str::format("%d", (int)i + 1);
        }
        if (!links.empty()) status += str(" (") + links + ")";
    }
    // The mailbox's own listing: it also drops the rows whose recording
    // has gone, so the count never names a message nobody can hear.
    message_counts counts;
    load_message_list(account, counts);
    if (counts.new_count + counts.heard > 0) {
        if (!status.empty()) status += ", ";
        status += str::format("%d/%d Msg", counts.new_count, counts.heard);
    }
    str cfr = get_extension_setting(account, str("cfr")), cfa = get_extension_setting(account, str("cfa"));
    if (!cfr.empty()) status += str(" @:") + html_escape(cfr);
    if (!cfa.empty()) status += str(" R:") + html_escape(cfa);
    if (is_dnd_for_caller(account, 0)) status += " <img src=\"img/dnd.gif\">";
    return status;
}

str coline_status(int line, const str& display) {
    str leg = colines.get(line, str("leg"));
    if (leg.empty()) {
        int user = colines.get(line, str("user")).to_int();
        if (user != 0 && !coline_check_seize_timeout(line)) return str("[") + html_escape(get_user_name(user)) + "]";
        return str();
    }
    int leg_row = leg.to_int();
    if (leg_row > 0 && legs.has_row(leg_row)) {
        int cobj = legs.get(leg_row, str("ref")).to_int();
        sip_address from(cobjs.get(cobj, str("from"))), to(cobjs.get(cobj, str("to")));
        return str::format("%s %s", html_escape(from.uri().get_user()), html_escape(to.uri().get_user()));
    }
    if (log_enabled(LOG_GENERAL, 2)) write_log(LOG_GENERAL, 2, str::format("Clearing CO line %s", display), str::null);
    return str();
}

// Extra name and status of the account by type; false for a type without its own columns.
void type_details(const str& type, int account, int record, const str& display, const std::vector<int>& regs,
                  str& extra, str& status) {
    if (type == "extensions") {
        str first = get_extension_setting(account, str("first_name"));
        str last = get_extension_setting(account, str("display_name"));
        extra = first + (!first.empty() && !last.empty() ? str(" ") : str()) + last;
        status = extension_status(account, regs);
    } else if (type == "srvflags") {
        extra = srvflags.get(record, str("display"));
        status = srvflag_state(account) == "true" ? str("Set") : str("Clear");
    } else if (type == "colines") {
        extra = trunks.get(colines.get(record, str("trunk")).to_int(), str("name"));
        status = coline_status(record, display);
    } else if (type == "conferences" || type == "orbits") {
        extra = table_by_name(type).get(record, str("name"));
    } else if (type == "hoots" || type == "hunts" || type == "ivrnodes" || type == "attendants" || type == "acds") {
        extra = table_by_name(type).get(record, str("display"));
    }
}

}  // namespace

str html_account_list(const http_session& session, const str& page, const std::map<str, str>& links,
                      const std::map<str, str>& labels, const str& view) {
    (void)page;
    str domain_text = session.get_variable(str("domain"));
    int domain = domain_text.is_integer() ? domain_text.to_int() : 0;
    auto it = domain_account_index.find((uint32_t)domain);
    if (domain <= 0 || it == domain_account_index.end()) return str();
    const std::vector<int32_t> list = it->second;
    str skip_text = session.get_variable(str("skip"));
    long long skip = skip_text.is_integer() ? skip_text.to_int() : 0;
    bool checkboxes = session.rights == 0 || get_setting(s_ac_dom_admin) != "false";
    domain_columns columns = read_domain_columns(domain);
    bool all = view.empty() || view == "all";
    bool by_registration = view == "r_extensions" || view == "u_extensions";
    std::map<str, str> rows;
    int produced = 0;
    long long counted = 0;
    for (size_t i = 0; i < list.size() && produced < columns.page_size; i++) {
        int alias = list[i];
        int account = user_alias.get(alias, str("user")).to_int();
        str type = users.get(account, str("type"));
        if (all) {
            if ((long long)i < skip) continue;
        } else if ((view == "a_extensions" && type == "extensions") || type == view) {
            if (counted++ < skip) continue;
        }
        str name = user_alias.get(alias, str("name"));
        str primary = get_user_name(account);
        if (columns.hide_aliases && name != primary) continue;
        if (!all) {
            if (type != "extensions" && type != view) continue;
            if (type == "extensions" && view != "a_extensions" && !by_registration) continue;
        }
        std::vector<int> regs;
        if (type == "extensions") {
            regs = get_user_registrations(account, str());
            if (view == "r_extensions" && regs.empty()) continue;
            if (view == "u_extensions" && !regs.empty()) continue;
            if (by_registration && counted++ < skip) continue;
        }
        auto link = links.find(type);
        if (link == links.end()) {
            if (log_enabled(LOG_GENERAL, 5))
                write_log(LOG_GENERAL, 5, str::format("Unknown account type %s", type), str::null);
            continue;
        }
        str display = user_alias.get(alias, str("display"));
        int record = users.get(account, str("id")).to_int();
        str extra, status;
        type_details(type, account, record, display, regs, extra, status);
        bool extension = type == "extensions";
        str row;
        if (checkboxes) row += str::format("<td><input type=\"checkbox\" name=%s_%d /></td>", html_attribute_escape(type), alias);
        row += str("<td>") + html_escape(display);
        if (name != primary) row += str(" ") + html_escape(str::format("<%s>", primary));
        if (extension && get_extension_setting(account, str("admin")) == "true") row += "*";
        row += "</td>";
        bool disabled = users.get(account, str("disabled")) == "true";
        str kind;
        if (!(link->second == "-")) {
            auto label = labels.find(type);
            str text = label == labels.end() ? str() : html_escape(label->second);
            if (!extra.empty()) text += str(" (") + html_escape(extra) + ")";
            if (!disabled || columns.link_disabled)
                kind = str::format("<a href=%s?id=%d>%s</a>", link->second, account, text);
            else
                kind = text;
            if (disabled) kind = str("<strike>") + kind + "</strike>";
        }
        row += str("<td>") + kind + "</td>";
        row += str("<td>") + status + "</td>";
        if (columns.mac) row += str("<td>") + (extension ? html_escape(get_extension_setting(account, str("mac"))) : str()) + "</td>";
        if (columns.cell)
            row += str("<td>") + (extension ? html_escape(get_extension_setting(account, str("cell_dis"))) : str()) + "</td>";
        if (columns.email)
            row += str("<td>") + (extension ? html_escape(get_extension_setting(account, str("email_address"))) : str()) +
                   "</td>";
        rows[name] = row;
        produced++;
    }
    return join_html_rows(rows, true);
}

str html_account_list_headers(const http_session& session, const str& page, int domain) {
    if (domain <= 0) return str();
    domain_columns columns = read_domain_columns(domain);
    str language = session.get_variable(str("lang"));
    str out;
    if (columns.mac) out += str("<td>") + lookup_translation(page, str("col_mac"), language) + "</td>";
    if (columns.cell) out += str("<td>") + lookup_translation(page, str("col_cell"), language) + "</td>";
    if (columns.email) out += str("<td>") + lookup_translation(page, str("col_email"), language) + "</td>";
    return out;
}
