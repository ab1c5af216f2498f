#include "webpages/account_forms.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/wav_format.h"
#include "config/accounts.h"
#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/registration_query.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/file.h"
#include "core/log.h"
#include "core/time.h"
#include "sipserver/usage_stats.h"
#include "groups/agent_membership.h"
#include "messaging/account_events.h"
#include "messaging/account_notices.h"
#include "messaging/event_delivery.h"
#include "messaging/voice_messages.h"
#include "voice/attendant_greetings.h"
#include "web/http_session.h"
#include "webpages/account_csv_import.h"

namespace {

// The pieces of text between the separators, empty ones kept.
std::vector<str> split_exact(const str& text, char separator) {
    std::vector<str> out;
    int start = 0, n = text.length();
    for (int i = 0; i <= n; i++) {
        if (i == n || text.at(i) == (unsigned)(unsigned char)separator) {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// The non-empty pieces.
std::vector<str> split_words(const str& text, char separator) {
    std::vector<str> out;
    for (const str& w : split_exact(text, separator))
        if (!w.empty()) out.push_back(w);
    return out;
}

// A file-name prefix from a hint: letters, digits, "_" and "-" only, so the
// file stays in its folder.
bool is_safe_prefix(const str& prefix) {
    for (int i = 0; i < prefix.length(); i++) {
        unsigned c = prefix.at(i);
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// BMP, PNG, JPEG or GIF by the first bytes.
bool is_picture(const str& content) {
    std::string_view v = content.view();
    return v.starts_with("BM") || v.starts_with("\x89PNG") || v.starts_with("\xFF\xD8\xFF") ||
           v.starts_with("GIF87a") || v.starts_with("GIF89a");
}

// The session account when it belongs to the session's domain, else 0.
int session_account(const http_session& session) {
    int account = session.get_variable(str("id")).to_int();
    if (account <= 0 || !users.has_row(account)) return 0;
    int domain = session.get_variable(str("domain")).to_int();
    if (users.get(account, str("domain")).to_int() != domain) return 0;
    return account;
}

// The extension columns that the domain grants an account rather than the
// account choosing them: the administration flag, the permissions over
// other accounts' calls and phones (barge, listen, teach, intercom,
// redirect, reset, call control, attendant calls, other mailboxes), the
// agent groups it may join, hot desking onto it, its recording policies
// and its emergency caller number.
bool is_granted_column(const str& column) {
    static const char* const granted[] = {"admin", "barge", "listen", "teach", "picom", "predir", "cleanup",
                                          "pcc", "pcall", "mailbox_access", "showacd", "cfr", "rec_extension",
                                          "rec_internal", "rec_external", "rec_911", "eani", "edest"};
    for (const char* g : granted)
        if (column == g) return true;
    return false;
}

// Columns that only higher rights may write from the account form: a
// domain administrator must not move an account (domain, type, its record,
// its primary name), a user must not make itself administrator, enable
// itself or give itself credit.
bool is_refused_column(int rights, const str& table_name, const str& column) {
    if (rights == 0) return false;
    if (table_name == "users" &&
        (column == "domain" || column == "type" || column == "id" || column == "alias"))
        return true;
    if (rights >= 2) {
        if (table_name == "extensions" && is_granted_column(column)) return true;
        if (table_name == "users" && (column == "disabled" || column == "credit")) return true;
    }
    return false;
}

// A dial plan a non-administrator may choose: none, one of the account's
// domain, or a global one; never another domain's plan (and its trunks).
bool is_own_dial_plan(int account, const str& value) {
    if (value.empty() || value == "0") return true;
    int plan = value.to_int();
    if (plan <= 0 || !dial_plan.has_row(plan)) return false;
    return dial_plan.get(plan, str("domain")).to_int() == get_user_domain(account) ||
           dial_plan.get(plan, str("global")) == "true";
}

long long number_of(const str& text) { return text.is_integer() ? (long long)text.to_int() : 0; }

bool max_regs_allowed(int rights, int account, const str& value) {
    if (rights == 0) return true;
    long long wanted = number_of(value);
    str global = get_setting(s_max_regs);
    if (rights == 1) return global.is_integer() && number_of(global) >= wanted;
    str limit = domains.get(get_user_domain(account), str("max_regs"));
    if (limit.is_integer()) return number_of(limit) >= wanted;
    return global.is_integer() && number_of(global) >= wanted;
}

// A host the exchange must not be made to post to by a user: loopback,
// link-local and private addresses, and "localhost".
bool is_internal_host(std::string host) {
    if (!host.empty() && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    for (char& c : host) c = (char)tolower((unsigned char)c);
    if (host.empty() || host == "localhost" || host.ends_with(".localhost") || host.ends_with(".localhost."))
        return true;
    in_addr v4;
    // inet_aton also takes the short and numeric forms ("127.1", "2130706433")
    // that an HTTP client resolves the same way.
    if (inet_aton(host.c_str(), &v4)) {
        uint32_t a = ntohl(v4.s_addr);
        return (a >> 24) == 127 || (a >> 24) == 10 || (a >> 24) == 0 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8 ||
               (a >> 16) == 0xA9FE || (a >> 22) == (100u << 2 | 1);
    }
    in6_addr v6;
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        const unsigned char* b = v6.s6_addr;
        static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        static const unsigned char any[16] = {};
        if (!memcmp(b, loopback, 16) || !memcmp(b, any, 16)) return true;
        if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;  // link-local
        if ((b[0] & 0xfe) == 0xfc) return true;                   // unique local
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (!memcmp(b, mapped, 12)) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, b + 12, text, sizeof text);
            return is_internal_host(text);
        }
    }
    return false;
}

// The host of an http(s) contact; empty for another scheme.
std::string http_contact_host(const str& contact) {
    std::string c = contact.to_string();
    size_t colon = c.find(':');
    if (colon == std::string::npos) return std::string();
    std::string scheme = c.substr(0, colon);
    for (char& ch : scheme) ch = (char)tolower((unsigned char)ch);
    if (scheme != "http" && scheme != "https") return std::string();
    std::string rest = c.substr(colon + 1);
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    size_t end = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, end);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) authority = authority.substr(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        return close == std::string::npos ? authority : authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

}  // namespace

bool apply_special_account_field(int rights, const str& table_name, int account, int row, const str& column,
                                 const str& value) {
    if (table_name == "extensions") {
        if (column == "max_regs" && !max_regs_allowed(rights, account, value)) return true;
        set_extension_setting(account, column, value);
        return true;
    }
    if (table_name == "users") {
        if (column == "epid") {
            if (value == "*") {
                users.set(row, column, generate_epid(), true, true);
                return true;
            }
            for (int other : users.select(column, value, 2, 0, false))
                if (other != row) return true;
            users.set(row, column, value, true, true);
            return true;
        }
        if (column == "ani") return rights != 0 && get_setting(s_ani_dom_admin) == "false";
    }
    return false;
}

namespace {

// The account pages show an extension's passwords as empty fields: left
// empty they keep the stored password; a new one must meet the password
// policy, or the page says so ("weak_password") and nothing is stored.
// A user's own pages change a password only with the current web password
// typed in "old_web_pass": an open session left behind is not enough to
// take the account over.
bool password_field_acceptable(http_session& session, const form_fields& form, int account, const str& table_name,
                               const str& column, const str& value) {
    // The mailbox PIN is a secret as well: shown empty, kept when left empty.
    if (table_name == "extensions" && column == "mb_pin") return !value.empty();
    if (table_name != "extensions" || (column != "password" && column != "web_pass")) return true;
    if (value.empty()) return false;
    if (session.rights >= 2) {
        str stored = get_extension_setting(account, str("web_pass"));
        if (stored.empty() || !(form_value(form, "old_web_pass") == stored)) {
            session.set_variable(str("wrong_old_password"), str("true"));
            return false;
        }
    }
    if (password_meets_policy(value)) return true;
    session.set_variable(str("weak_password"), str("true"));
    return false;
}

// The settings that hold a count of seconds, messages, calls, agents,
// registrations or days: anything but digits there would be read as 0 (at
// once, nothing, no limit) by the features that use them. An agent group's
// waiting and ringing times, its staffing and its priority are such counts.
bool is_number_column(const str& table_name, const str& column) {
    if (table_name == "extensions") {
        for (const char* c : {"cfn_timeout", "mb_timeout", "mb_size", "cell_time", "lines", "max_regs"})
            if (column == c) return true;
    } else if (table_name == "acds") {
        for (const char* c : {"esctime", "recover_time", "delay", "timeout", "wait_time", "minstaff", "maxcall",
                              "prio", "add_adr"})
            if (column == c) return true;
    }
    return false;
}

bool is_digits(const str& value) {
    for (int i = 0; i < value.length(); i++)
        if (value.at(i) < '0' || value.at(i) > '9') return false;
    return true;
}

// A number setting given other text refuses the whole form, so that a form
// is never saved in part; the page says so ("bad_number").
bool form_numbers_acceptable(http_session& session, const str& type, const form_fields& form) {
    for (const auto& [name, value] : form) {
        str table_name = type, column = name;
        if (name.find(":") >= 0) {
            std::vector<str> p = split_exact(name, ':');
            if (p.size() != 3) continue;
            table_name = p[0];
            column = p[1];
        }
        if (!is_number_column(table_name, column) || value.empty() || is_digits(value)) continue;
        session.set_variable(str("bad_number"), str("true"));
        log_web(4, str::format("Account form: %s is no number, nothing saved", column));
        return false;
    }
    return true;
}

// A mailbox PIN is typed on a key pad: digits only (or none).
bool pin_field_acceptable(http_session& session, const str& table_name, const str& column, const str& value) {
    if (table_name != "extensions" || column != "mb_pin" || is_digits(value)) return true;
    session.set_variable(str("bad_pin"), str("true"));
    return false;
}

}  // namespace

void save_account_form(http_session& session, const form_fields& posted) {
    int account = session_account(session);
    if (!account) return;
    str type = users.get(account, str("type"));
    int row = users.get(account, str("id")).to_int();
    if (row <= 0 || !is_account_type(type) || !is_table_name(type)) return;
    table& t = table_by_name(type);
    int rights = session.rights;
    form_fields form = posted;
    if (!form_numbers_acceptable(session, type, form)) return;

    str alias_hint = form_value(form, "alias_hint");
    if (!alias_hint.empty()) {
        str names = form_value(form, split_exact(alias_hint, ':').front().to_string().c_str());
        // A name refused (in use, or none given) leaves the whole form
        // unsaved: the page says why, and nothing is half changed.
        if (!(names == get_user_alias_displays(account)) && !create_user(session, split_words(names, ' '), type))
            return;
    }

    std::vector<str> check = split_exact(form_value(form, "check_hint"), ' ');
    for (size_t i = 1; i < check.size() && !check.front().empty() && !check[i].empty(); i++)
        if (form.find(check[i]) == form.end()) form.emplace(check[i], check.front());

    // Upload fields hold file contents: they never go into a cell as text,
    // even when a field is named like a column.
    std::vector<str> upload_fields;
    for (const str& entry : split_words(form_value(form, "wav_hint"), ' ')) {
        std::vector<str> p = split_exact(entry, ':');
        if (p.size() < 3) continue;
        upload_fields.push_back(p[0]);
        if (!is_safe_prefix(p[2])) {
            log_web(2, str::format("Account form: refused file prefix %s", p[2]));
            continue;
        }
        str content = form_value(form, p[0].to_string().c_str());
        if (t.column_index(p[1]) < 0 || content.empty() || !is_valid_wav(content)) continue;
        str path = str("recordings/") + p[2] + decimal(account) + str(".wav");
        if (write_file(content, path)) t.set(row, p[1], path, false, false);
    }

    std::vector<str> image = split_exact(form_value(form, "image_hint"), ':');
    if (image.size() >= 3 && !image[0].empty()) {
        upload_fields.push_back(image[0]);
        str content = form_value(form, image[0].to_string().c_str());
        if (!is_safe_prefix(image[2])) {
            log_web(2, str::format("Account form: refused file prefix %s", image[2]));
        } else if (t.column_index(image[1]) >= 0 && !content.empty()) {
            if (!is_picture(content)) {
                log_web(2, str("Account form: the picture is no BMP, PNG, JPEG or GIF file"));
            } else {
                str name = str("/") + image[2] + decimal(account) + str(".bmp");
                if (write_file(content, str("recordings") + name))
                    t.set(row, image[1], str("http://{x-pre-http}/images") + name, false, false);
            }
        }
    }

    for (const auto& [name, value] : form) {
        if (std::find(upload_fields.begin(), upload_fields.end(), name) != upload_fields.end()) continue;
        if (name.find(":") < 0) {
            // Logged in to the agent groups or not: no column, a state
            // that set_extension_setting changes; only a change acts.
            if (name == "agent_login" && type == "extensions") {
                bool in = value.equals_nocase("true");
                if (in != is_acd_agent(account)) set_extension_setting(account, name, str(in ? "true" : "false"));
                continue;
            }
            if (t.column_index(name) < 0 || is_refused_column(rights, type, name)) continue;
            if (rights != 0 && name == "dial_plan" && !is_own_dial_plan(account, value)) continue;
            if (!password_field_acceptable(session, form, account, type, name, value)) continue;
            // A value equal to the stored one is not written again (nor are
            // its side effects run): a form saved unchanged changes nothing.
            if (t.get(row, name) == value) continue;
            if (!pin_field_acceptable(session, type, name, value)) continue;
            if (!apply_special_account_field(rights, type, account, row, name, value))
                t.set(row, name, value, false, false);
            continue;
        }
        std::vector<str> p = split_exact(name, ':');
        if (p.size() != 3 || !is_table_name(p[0])) continue;
        const str& tn = p[0];
        const str& column = p[1];
        table& target = table_by_name(tn);
        if (target.column_index(column) < 0 || is_refused_column(rights, tn, column)) continue;
        if (rights != 0 && column == "dial_plan" && !is_own_dial_plan(account, value)) continue;
        if (!password_field_acceptable(session, form, account, tn, column, value)) continue;
        if (!pin_field_acceptable(session, tn, column, value)) continue;
        int r = session.get_variable(p[2]).to_int();
        if (r != 0) {
            // Only the session account's own rows, unless an administrator.
            bool own = (tn == "users" && r == account) || (tn == type && r == row);
            if ((rights != 0 && !own) || !target.has_row(r)) continue;
            if (!apply_special_account_field(rights, tn, account, r, column, value))
                target.set(r, column, value, true, true);
        } else if (tn == type) {
            // The record's id belongs to the type table only.
            target.set(row, column, value, true, true);
        }
    }

    t.save_row(row, true);
    if (form_value(form, "update_hint") == "true") notify_account_watchers(account, 0);
}

void add_accounts_form(http_session& session, const form_fields& form) {
    if (session.rights != 0 && get_setting(s_ac_dom_admin) == "false") return;
    str type = form_value(form, "type");
    str names = form_value(form, "account");
    // create_user edits the account in "id" when it names one: while this
    // form creates accounts, no open account may be renamed by it.
    str open_account = session.get_variable(str("id"));
    session.remove_variable(str("id"));
    {
        account_bulk_guard bulk;
        int domain = session.get_variable(str("domain")).to_int();
        if (type == "extensions") {
            str dial_plan = form_value(form, "dialplan");
            str pnp = form_value(form, "pnp");
            str mac = pnp == "temp" ? str("?") : pnp == "perm" ? str("*") : str();
            for (int i = 1; i <= 10; i++) {
                auto field = [&](const char* base) { return form_value(form, (std::string(base) + std::to_string(i)).c_str()); };
                str aliases = field("account");
                if (aliases.empty()) continue;
                // A password typed here must meet the policy; the account is
                // not created with a weaker one.
                bool weak = false;
                for (const char* base : {"pass_sip", "pass_web"})
                    if (!field(base).empty() && !password_meets_policy(field(base))) weak = true;
                if (weak) {
                    session.set_variable(str("weak_password"), str("true"));
                    continue;
                }
                int user = create_user(session, split_words(aliases, '/'), type);
                if (!user) continue;
                int ext = extensions.create_row(true);
                users.set(user, str("epid"), generate_epid(), false, false);
                users.set(user, str("id"), decimal(ext), false, false);
                bool plan_ok = session.rights == 0 || is_own_dial_plan(user, dial_plan);
                users.set(user, str("dial_plan"), plan_ok ? dial_plan : str(), true, true);
                set_extension_setting(user, str("first_name"), field("first_name"));
                set_extension_setting(user, str("display_name"), field("last_name"));
                set_extension_setting(user, str("password"), field("pass_sip"));
                set_extension_setting(user, str("web_pass"), field("pass_web"));
                set_extension_setting(user, str("mb_pin"), field("pin"));
                set_extension_setting(user, str("email_address"), field("email"));
                set_extension_setting(user, str("mac"), mac);
                extensions.save_row(ext, true);
                if (domain != 0 && !(domains.get(domain, str("welcome_email")) == "false")) send_welcome_email(user);
            }
        }
        if (type.empty() && !form_value(form, "csv").empty()) import_accounts_csv(form_value(form, "csv"), session);
        if (!(type == "modify")) {
            for (const str& word : split_words(names, ' ')) {
                int user = create_user(session, split_words(word, '/'), type);
                if (!user || !is_table_name(type)) continue;
                int record = table_by_name(type).create_row(true);
                users.set(user, str("id"), decimal(record), true, true);
                // The editor of the account's kind links on to the account
                // it has just created.
                session.set_variable(str("user_new"), decimal(user));
            }
        } else if (!form_value(form, "csv1").empty()) {
            update_accounts_csv(form_value(form, "csv1"), session);
        }
    }
    if (!open_account.empty()) session.set_variable(str("id"), open_account);
}

namespace {

// The path of an extension's recording by its form name, and for a
// personal greeting its number; empty for any other name.
str recording_path(int account, const str& name, str& greeting) {
    greeting = str();
    if (name == "name") return name_recording_path(account);
    if (name == "ringback") return ringback_recording_path(account);
    if (name.length() == 9 && name.left(8) == "personal" && name.at(8) >= '1' && name.at(8) <= '9') {
        greeting = name.substr(8);
        return personal_greeting_path(account, greeting);
    }
    return str();
}

// The personal greetings an extension has, with or without one number.
void mark_greeting(int account, const str& greeting, bool present) {
    std::vector<str> words = split_words(get_extension_setting(account, str("personal_greetings")), ' ');
    str list;
    bool seen = false;
    for (const str& w : words) {
        if (w == greeting) {
            seen = true;
            if (!present) continue;
        }
        list = list.empty() ? w : list + str(" ") + w;
    }
    if (present && !seen) list = list.empty() ? greeting : list + str(" ") + greeting;
    set_extension_setting(account, str("personal_greetings"), list);
}

int session_extension(const http_session& session) {
    int account = session_account(session);
    return account && users.get(account, str("type")) == "extensions" ? account : 0;
}

}  // namespace

void store_account_audio_files(http_session& session, const form_fields& form) {
    int account = session_extension(session);
    if (!account) return;
    for (const auto& [name, content] : form) {
        str greeting;
        str path = recording_path(account, name, greeting);
        if (path.empty() || content.empty()) continue;
        if (!is_valid_wav(content)) {
            log_web(2, str::format("Account files: %s is not a wav file", name));
            // The page says so: an upload that silently vanishes looks stored.
            session.set_variable(str("bad_wav"), str("true"));
            continue;
        }
        if (!write_file(content, path)) continue;
        if (!greeting.empty()) mark_greeting(account, greeting, true);
        if (name == "ringback") users.set(account, str("rf"), path, true, true);
    }
}

void delete_account_audio_file(http_session& session, const str& name) {
    int account = session_extension(session);
    if (!account) {
        // An auto attendant's greetings are deleted from its own page.
        int other = session_account(session);
        if (other && !name.empty() && users.get(other, str("type")) == "attendants")
            delete_attendant_recording(other, name);
        return;
    }
    if (name.empty()) return;
    str greeting;
    str path = recording_path(account, name, greeting);
    if (path.empty()) return;
    remove_account_file(path);
    if (!greeting.empty()) mark_greeting(account, greeting, false);
    if (name == "ringback" && users.get(account, str("rf")) == path) users.set(account, str("rf"), str(), true, true);
}

void clear_account_registrations(http_session& session) {
    if (int account = session_account(session)) delete_user_registrations(account);
}

void send_account_welcome(http_session& session) {
    if (int account = session_account(session)) send_welcome_email(account);
}

void send_account_check_sync(http_session& session, const str& registration) {
    int account = session_account(session);
    int reg = registration.to_int();
    if (!account || reg <= 0 || !registrations.has_row(reg)) return;
    // The registration id comes from the form: only the account's own
    // phones are told to check their configuration.
    if (registrations.get(reg, str("tuser")).to_int() != account) return;
    send_user_notify(account, reg, str("check-sync"), str(), str());
}

void delete_account_message(http_session& session, const str& message) {
    int account = session_account(session);
    int m = message.to_int();
    if (!account || m <= 0 || !messages.has_row(m) || messages.get(m, str("user")).to_int() != account) return;
    delete_voicemail_message(m);
    update_vm_indicator(account);
    update_mwi(account, 0);
}

void choose_agent_queue(http_session& session, const str& queue) {
    int account = session_account(session);
    if (!account || !(users.get(account, str("type")) == "extensions") || queue.empty()) return;
    for (const str& word : split_words(get_extension_setting(account, str("showacd")), ' ')) {
        if (!(word == queue)) continue;
        int found = find_user(get_user_domain(account), queue, false);
        if (found) session.set_variable(str("queue"), decimal(found));
        return;
    }
}

str registration_event_of_contact(const str& contact) {
    str scheme = split_exact(contact, ':').front().to_lower();
    return (scheme == "http" || scheme == "https") ? str("dialog") : str();
}

void add_registration_form(http_session& session, const str& contact, const str& event) {
    int domain = session.get_variable(str("domain")).to_int();
    if (domain <= 0 || !domains.has_row(domain)) {
        log_web(1, str::format("Add Registration: Domain %d does not exist", domain));
        return;
    }
    int account = session.get_variable(str("id")).to_int();
    if (account <= 0 || users.get(account, str("domain")).to_int() != domain) {
        log_web(1, str::format("Add Registration: User %d is not in domain %d", account, domain));
        return;
    }
    for (int i = 0; i < contact.length(); i++) {
        unsigned c = contact.at(i);
        if (c == '\r' || c == '\n' || c == 0) {
            log_web(1, str("Add Registration: Contact with a line end refused"));
            return;
        }
    }
    std::string host = http_contact_host(contact);
    if (session.rights >= 2 && !host.empty() && is_internal_host(host)) {
        log_web(1, str::format("Add Registration: Contact host %s is internal, refused", str(host.c_str())));
        return;
    }
    str name = get_user_name(account);
    int r = registrations.create_row(false);
    registrations.set(r, str("domain"), decimal(domain), false, false);
    registrations.set(r, str("from"), name, false, false);
    registrations.set(r, str("to"), name, false, false);
    registrations.set(r, str("fuser"), decimal(account), false, false);
    registrations.set(r, str("tuser"), decimal(account), false, false);
    registrations.set(r, str("contact"), contact, false, false);
    registrations.set(r, str("event"), event.to_lower(), true, true);
    update_registration_usage(timestamp::now(), registrations.row_count(), registrations.count(str("event"), str()));
}

void clear_duplicate_speed_dial(const str& domain, int entry, const str& speed) {
    if (speed.empty()) return;
    for (int r : adrbook.select(str("speed"), speed, 2147483647, 0, false)) {
        if (r == entry || !(adrbook.get(r, str("domain")) == domain)) continue;
        log_web(5, str::format("Setting speed dial number: %s is ambiguous, erasing old entry", speed));
        adrbook.set(r, str("speed"), str(), true, true);
    }
}
