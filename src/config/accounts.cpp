/*
 * Creates, edits and deletes domains and accounts and keeps the tables that refer to them in step.
 * Creation checks its input before it changes a table, and a refusal returns 0. Removal cascades
 * upwards: when the last name of a domain or an account goes, its owner goes too, with the data.
 * Files are removed while the rows that name them still exist. after_account_change rebuilds the
 * account index and tells the listeners, or only notes the domain while a bulk guard lives;
 * bulk_depth and bulk_domains carry that state.
 */
#include "config/accounts.h"

#include <set>

#include "config/account_index.h"
#include "config/account_names.h"
#include "config/config_events.h"
#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/page_variables.h"
#include "config/phone_number.h"
#include "config/recording_paths.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/file.h"
#include "core/log.h"
#include "core/text.h"
#include "sip/constants.h"

// Each name serves twice: as the type cell of a users row and as the name of the table that holds
// the type record. delete_user passes it to table_by_name, so a new entry needs a table of that
// name.
const char* const account_types[11] = {"extensions", "attendants", "callingcards", "hunts",      "hoots",  "srvflags",
                                       "ivrnodes",   "colines",    "acds",         "conferences", "orbits"};

namespace {

// The account of an alias row unless that account is disabled.
int enabled_owner(int alias) {
    // Alias 0 means that a lookup found nothing. A disabled account also counts as no owner, so
    // its name appears free to create_user.
    if (!alias) return 0;
    int account = user_alias.get(alias, str("user")).to_int();
    if (account <= 0 || users.get(account, str("disabled")) == "true") return 0;
    return account;
}

void send_domain_trunks(int domain) {
    for (int t : rows_with(trunks, "domain", decimal(domain))) domain_trunk_touched.notify(t);
}

// The account bulk guard's nesting depth and the domains whose follow-up
// work it holds back.
int bulk_depth = 0;
// A set, so a domain touched by a hundred changes is worked on once when the guard ends.
std::set<int> bulk_domains;

// What a change of a domain's accounts needs elsewhere: its account index,
// its button users and its trunk registrations.
void after_account_change(int domain) {
    // Nothing is refreshed in this case: until the outermost guard ends, the index still shows the
    // accounts as they were before the bulk change.
    if (bulk_depth > 0) {
        bulk_domains.insert(domain);
        return;
    }
    refresh_domain_account_index(domain);
    domain_accounts_changed.notify(domain);
    send_domain_trunks(domain);
}

// The account's recorded name and personal greetings.
void remove_greeting_files(int account) {
    remove_account_file(name_recording_path(account));
    // The list of greetings is itself an extension setting, so this must run before the type
    // record is deleted or cleared.
    for (const str& g : split_to_list(get_extension_setting(account, str("personal_greetings")), ' '))
        remove_account_file(personal_greeting_path(account, g));
}

void delete_messages(int account) {
    for (int m : rows_with(messages, "user", decimal(account))) {
        // The path is stored in the message row, so the file goes before the row does.
        remove_account_file(messages.get(m, str("filename")));
        messages.delete_row(m);
    }
}

// Removes the files named in the columns of a type record.
void remove_record_files(table& t, int record, std::initializer_list<const char*> columns) {
    for (const char* c : columns) remove_account_file(t.get(record, str(c)));
}

// Registers the built-in secrets once; a value read from the settings file
// before that is taken over by the registration.
void register_account_secrets() {
    // A static initializer runs once, on the first call. Both getters below call this function
    // before they read, so neither finds its setting unregistered.
    static const bool registered = [] {
        register_secret_setting(str("default_domain_password"), default_domain_password);
        register_secret_setting(str("prov_pin"), str("0583"));
        return true;
    }();
    (void)registered;
}

}  // namespace

bool is_account_type(const str& type) {
    for (const char* t : account_types)
        if (type == t) return true;
    return false;
}

str get_default_domain_password() {
    register_account_secrets();
    return get_secret_setting(str("default_domain_password"));
}

str get_default_prov_pin() {
    register_account_secrets();
    return get_secret_setting(str("prov_pin"));
}

bool password_meets_policy(const str& password) {
    if (password.empty()) return false;
    // "weak" takes anything that is not empty. "strong" wants 12 bytes with all four classes, as
    // in "Abcdefgh123!". Every other value, an empty setting included, wants 8 bytes with a letter
    // and a digit, so "abcdefg1" passes. A byte outside ASCII letters and digits counts as other.
    str policy = get_setting(s_password_policy);
    if (policy == "weak") return true;
    bool lower = false, upper = false, digit = false, other = false;
    for (int i = 0; i < password.length(); i++) {
        unsigned c = password.at(i);
        if (c >= 'a' && c <= 'z') lower = true;
        else if (c >= 'A' && c <= 'Z') upper = true;
        else if (c >= '0' && c <= '9') digit = true;
        else other = true;
    }
    if (policy == "strong") return password.length() >= 12 && lower && upper && digit && other;
    return password.length() >= 8 && (lower || upper) && digit;
}

void remove_account_file(const str& path) {
    // An empty path is normal here, since a record need not name a file in each of its columns.
    if (path.empty() || !is_safe_relative_path(path)) return;
    remove_file(path, true);
}

// --- domains ---------------------------------------------------------------------

namespace {

struct default_cell {
    const char* column;
    str value;
};

// The settings a new domain starts with, besides its star codes.
std::vector<default_cell> domain_defaults() {
    // Built anew on each call, so a domain gets the default password and PIN that are set at that
    // moment.
    return {
        {"prov_user", str("admin")},   {"prov_pass", get_default_domain_password()},
        {"prov_pin", get_default_prov_pin()}, {"cfn_timeout", str("10")},
        {"mb_timeout", str("20")},     {"mb_pinsize", str("4")},
        {"mb_prefix", str("8")},       {"mb_size", str("20")},
    };
}

// Gives each empty star-code and default cell of the row its factory value
// (a new row: all of them), without saving; true when it wrote anything.
bool fill_domain_defaults(int domain) {
    bool changed = fill_star_codes(domain);
    for (const default_cell& d : domain_defaults()) {
        // A cell that has a value is left alone, so running this on an existing domain fills gaps
        // without overwriting a choice.
        if (!domains.get(domain, str(d.column)).empty()) continue;
        domains.set(domain, str(d.column), d.value, false, false);
        changed = true;
    }
    return changed;
}

}  // namespace

void complete_domain_defaults(int domain) {
    // The row check comes first so that no cells are set for a domain that does not exist. The row
    // is saved once, and only if something was filled in.
    if (domains.has_row(domain) && fill_domain_defaults(domain)) domains.save_row(domain, true);
}

// With edited at 0 or below a new domain is made; otherwise that domain gets exactly the given
// names. A refusal returns 0 and puts the lower-cased input back into the session next to the
// flag, so the form can show it again.
int create_domain(page_variables& session, const str& name_given, const str& aliases_given, int edited) {
    str name = name_given.to_lower();
    str aliases = aliases_given.to_lower();
    std::vector<str> words = split_to_list(aliases, ' ');

    auto refuse = [&](const char* flag) {
        session.set_variable(str(flag), str::t);
        session.set_variable(str("primary_name"), name);
        session.set_variable(str("alias_name"), aliases);
        return 0;
    };

    bool valid = is_valid_domain_name(name);
    for (const str& w : words) valid = valid && is_valid_domain_name(w);
    if (!valid) return refuse("dom_name");

    auto taken = [&](const str& n) {
        int owner = find_domain_by_alias_name(n);
        // A name that the edited domain already owns is no conflict; otherwise saving it unchanged
        // would be refused. For a new domain any owner counts.
        return owner != 0 && owner != edited;
    };
    bool exists = taken(name);
    for (const str& w : words) exists = exists || taken(w);
    if (exists) return refuse("dom_exists");

    int domain = edited;
    // The names an edited domain keeps keep their rows: the domain list
    // links a domain by its name's row id, and an editor saved unchanged
    // changes no row. Only dropped names go, only new ones are added (once).
    std::set<str> kept;
    if (domain <= 0) {
        domain = domains.create_row(false);
        fill_domain_defaults(domain);
    } else {
        std::set<str> wanted(words.begin(), words.end());
        wanted.insert(name);
        for (int a : domain_alias.select(str("domain"), decimal(domain), 2147483647, 0, false)) {
            str n = domain_alias.get(a, str("name"));
            // Keeps the first row of each wanted name; dropped names and repeated rows are
            // deleted. If the domain has rows a and b and is saved with a and c, row a stays, b
            // goes, and add_alias creates only c.
            if (wanted.count(n) && kept.insert(n).second) continue;
            domain_alias.delete_row(a);
        }
    }

    domains.set(domain, str("name"), name, true, true);
    auto add_alias = [&](const str& n) {
        // For an edited domain, kept holds the names that have a row by now, so the insert fails
        // both for a retained name and for one given twice.
        if (edited > 0 && !kept.insert(n).second) return;
        int a = domain_alias.create_row(false);
        domain_alias.set(a, str("domain"), decimal(domain), false, false);
        domain_alias.set(a, str("name"), n, true, true);
    };
    add_alias(name);
    for (const str& w : words) add_alias(w);

    session.set_variable(str("dom_created"), str::t);
    session.set_variable(str("dom_primary"), name);
    // After a creation the form fields are emptied for the next domain; after an edit they stay
    // filled with the saved names.
    if (edited <= 0) {
        session.remove_variable(str("primary_name"));
        session.remove_variable(str("alias_name"));
    } else {
        session.set_variable(str("primary_name"), name);
        session.set_variable(str("alias_name"), aliases);
    }

    // Comes after the alias rows are written, so listeners and the index rebuild see the new
    // names.
    send_domain_trunks(domain);
    refresh_all_domain_account_indexes();
    return domain;
}

int create_domain(const str& name, const str& aliases) {
    // The flags that the full version sets go into this temporary session and vanish with it; the
    // caller sees only the row id, or 0 for a refusal.
    page_variables administrator(0);
    return create_domain(administrator, name, aliases);
}

// --- accounts --------------------------------------------------------------------

account_bulk_guard::account_bulk_guard() { bulk_depth++; }

account_bulk_guard::~account_bulk_guard() {
    // Guards may nest: going from 2 to 1 does nothing, and going from 1 to 0 does the work held
    // back.
    if (--bulk_depth > 0) return;
    // Copied out and cleared, not swapped: gcc takes the swap of a global
    // set with a local one for the local's address left in the global
    // (-Wdangling-pointer). The domains are taken out before the work, which
    // may start another bulk change.
    std::vector<int> domains_touched(bulk_domains.begin(), bulk_domains.end());
    bulk_domains.clear();
    // bulk_depth is 0 by now, so these calls do the work instead of noting the domain again.
    for (int domain : domains_touched) after_account_change(domain);
}

bool account_bulk_guard::active() { return bulk_depth > 0; }

// The session supplies the account id and the domain. Id 0 creates an account; another id keeps
// that account and replaces all its names. The first usable name becomes the primary one.
int create_user(page_variables& session, const std::vector<str>& names, const str& type) {
    if (!is_account_type(type)) {
        log_general(0, str::format("Create User: Trying to create invalid type(%s)", type));
        session.set_variable(str("invalid_user_type"), str::t);
        return 0;
    }
    int account = session.get_variable(str("id")).to_int();
    int domain = session.get_variable(str("domain")).to_int();

    if (domain != 0) {
        // An empty or non-numeric limit means none; compared as unsigned
        // numbers, a negative limit never refuses.
        str max_accounts = domains.get(domain, str("max_accounts"));
        // The limit is reached at equality: with max_accounts at 10 and ten accounts stored, the
        // call is refused.
        if (max_accounts.is_integer() &&
            (unsigned)users.count(str("domain"), decimal(domain)) >= (unsigned)max_accounts.to_int()) {
            log_general(0, str::format("Create User: Domain %s does not permit more accounts", get_domain_name(domain)));
            session.set_variable(str("no_more_dom_accounts"), str::t);
            return 0;
        }
        str max_extensions = domains.get(domain, str("max_extensions"));
        if (type == "extensions" && max_extensions.is_integer() &&
            (unsigned)users.count2(str("domain"), decimal(domain), str("type"), str("extensions")) >=
                (unsigned)max_extensions.to_int()) {
            log_general(0,
                        str::format("Create User: Domain %s does not permit more extensions", get_domain_name(domain)));
            session.set_variable(str("no_more_dom_extensions"), str::t);
            return 0;
        }
    }

    struct name_pair {
        str stored;
        str given;
    };
    std::vector<name_pair> pairs;
    for (const str& n : names) {
        // Both forms are kept. The normalized one is what lookups compare; the given one goes into
        // the display cell, from which canonicalize_domain_numbers can derive the name again.
        // Names that normalize to nothing are dropped, so stored has a first character below.
        str stored = normalize_phone_number(domain, n);
        if (!stored.empty()) pairs.push_back({stored, n});
    }
    if (pairs.empty()) {
        log_general(5, str("No username provided"));
        return 0;
    }

    // Every name is checked before anything changes, so a refusal leaves
    // the tables as they were.
    for (const name_pair& p : pairs) {
        if (!is_valid_account_name(p.stored)) log_general(5, str::format("Create User: Invalid username %s", p.given));
        bool global = p.stored.at(0) == '+';
        // A name with "+" is looked up across all domains, any other name only within this one.
        // Finding the account itself is fine, since an edit usually repeats names it already has.
        int owner = global ? enabled_owner(user_alias.find(str("name"), p.stored)) : find_user(domain, p.stored, false);
        if (owner != 0 && owner != account) {
            log_general(5, str::format("Create User: The name %s is already in use", p.given));
            session.set_variable(str("user_exists"), str::t);
            return 0;
        }
        if (global && session.rights != 0 && owner != account) {
            log_general(5, str::format("No permission to setup %s", p.given));
            session.set_variable(str("user_exists"), str::t);
            return 0;
        }
    }

    if (account == 0) {
        account = users.create_row(false);
        log_general(5, str::format("Creating new user with id %d", account));
    } else {
        // An edit deletes all old alias rows and makes new ones, so alias row ids do not survive
        // it. The users row is pointed at its new primary alias below.
        for (int a : rows_with(user_alias, "user", decimal(account))) {
            log_general(5, str::format("User with id %d already exists, delete aliases", account));
            user_alias.delete_row(a);
        }
    }

    bool first = true;
    for (const name_pair& p : pairs) {
        int a = user_alias.create_row(false);
        log_general(5, str::format("Add user alias with id %d", a));
        user_alias.set(a, str("user"), decimal(account), false, false);
        user_alias.set(a, str("domain"), decimal(domain), false, false);
        user_alias.set(a, str("name"), p.stored, false, false);
        user_alias.set(a, str("display"), p.given, true, true);
        // Only the first name writes the users row: its alias cell marks the primary name, which
        // delete_user_alias later relies on.
        if (first) {
            log_general(5, str::format("Set type %s for user id %d", type, account));
            users.set(account, str("type"), type, false, false);
            users.set(account, str("alias"), decimal(a), false, false);
            users.set(account, str("domain"), decimal(domain), true, true);
            first = false;
        }
    }

    after_account_change(domain);

    session.set_variable(str("user_created"), str::t);
    session.set_variable(str("user_primary"), pairs.front().given);
    return account;
}

void delete_user(int account) {
    if (account <= 0) return;
    // Read now, because the users row is gone by the time the index is refreshed at the end.
    int domain = get_user_domain(account);
    str id = decimal(account);

    delete_registrations_by_column(str("tuser"), id);
    delete_registrations_by_column(str("fuser"), id);
    // Rows that lend other registrations to this account go with it.
    regidx.delete_rows(str("user"), id);

    int profile = button_lists.find(str("user"), id);
    if (profile) button_profile_orphaned.notify(profile);

    login.delete_rows(str("e"), id);
    login.delete_rows(str("g"), id);
    macs.delete_rows(str("user"), id);
    cells.delete_rows(str("user"), id);
    adrbook.delete_rows(str("user"), id);

    // The type and the record id both come from the users row, so that row must outlive this
    // block.
    str type = users.get(account, str("type"));
    int record = users.get(account, str("id")).to_int();
    // Only the eleven type tables: a damaged type cell must never make this
    // delete a row of users, domains or another table.
    if (record > 0 && is_account_type(type)) {
        table& t = table_by_name(type);
        // Each branch removes the files first, since deleting the record also loses their paths.
        if (type == "extensions") {
            remove_greeting_files(account);
        } else if (type == "attendants") {
            remove_record_files(t, record, {"wavfile", "wf1", "wf2", "wf3", "wf4", "wf5"});
        } else if (type == "ivrnodes") {
            remove_record_files(t, record, {"wavfile"});
        } else if (type == "acds") {
            remove_record_files(t, record,
                                {"wavfile0", "wavfile1", "wavfile2", "wavfile3", "wavfile4", "wavfile5", "wavfile6",
                                 "wavfile7", "wavfile8", "wavfile9"});
        } else if (type == "conferences") {
            // Schedules are found by the account's id, not by the record id used for the type
            // table.
            for (int s : rows_with(schedules, "id", id)) conference_schedule_orphaned.notify(s);
        }
        t.delete_row(record);
    }

    delete_messages(account);

    users.delete_row(account);
    user_alias.delete_rows(str("user"), id);
    // Runs after the alias rows are gone; earlier, the rebuilt index would still list them.
    refresh_domain_account_index(domain);
    domain_accounts_changed.notify(domain);
}

void delete_user_alias(int alias) {
    if (alias <= 0 || !user_alias.has_row(alias)) return;
    int account = user_alias.get(alias, str("user")).to_int();
    int domain = user_alias.get(alias, str("domain")).to_int();
    // Stays 0 for an alias without an existing account. No valid alias id is 0, so the promotion
    // below is then skipped and only the row goes.
    int primary = 0;
    if (account > 0 && users.has_row(account)) {
        primary = users.get(account, str("alias")).to_int();
        domain = get_user_domain(account);
    }
    user_alias.delete_row(alias);

    // The deleted row can no longer be found, so next is another name of the account. It becomes
    // the primary one and its domain becomes the account's. An account without any name left could
    // not be reached and is deleted whole.
    if (primary == alias) {
        int next = user_alias.find(str("user"), decimal(account));
        if (next) {
            users.set(account, str("alias"), decimal(next), false, false);
            users.set(account, str("domain"), user_alias.get(next, str("domain")), true, true);
        } else {
            delete_user(account);
        }
    }
    // Repeats work when delete_user has just run, but is needed when the account lives on with
    // fewer names.
    refresh_domain_account_index(domain);
    domain_accounts_changed.notify(domain);
}

void delete_domain_alias(int alias) {
    if (alias <= 0 || !domain_alias.has_row(alias)) return;
    int domain = domain_alias.get(alias, str("domain")).to_int();
    str name = domain_alias.get(alias, str("name"));
    str primary = domains.get(domain, str("name"));
    domain_alias.delete_row(alias);
    // Losing a secondary name needs nothing more. Only when the primary name goes must another
    // take its place or the domain be removed.
    if (domain <= 0 || name != primary) return;

    int next = domain_alias.find(str("domain"), decimal(domain));
    if (next) {
        domains.set(domain, str("name"), domain_alias.get(next, str("name")), true, true);
        return;
    }
    if (log_enabled(LOG_WEB, 2)) write_log(LOG_WEB, 2, str("Deleting last alias, removing all domain data"), str::null);
    delete_domain_data(domain);
}

// Empties an extension without deleting the account or its names. With keep set, the five settings
// listed here survive.
void cleanup_extension(int account, bool keep) {
    if (account <= 0) return;
    const char* const kept[] = {"password", "web_pass", "mb_pin", "mac", "profile"};
    str values[5];
    // Read before the record is cleared, as nothing could be restored afterwards.
    for (int i = 0; i < 5; i++) values[i] = get_extension_setting(account, str(kept[i]));

    remove_greeting_files(account);
    delete_messages(account);
    adrbook.delete_rows(str("user"), decimal(account));

    // Saved for the notification below, which passes the old wake-up value along with an empty new
    // one.
    str wakeup = get_extension_setting(account, str("wakeup"));
    int record = users.get(account, str("id")).to_int();
    if (record > 0 && extensions.has_row(record)) extensions.clear_row(record);
    // What was derived from the emptied cells goes with them: the MAC and
    // cell phone bindings and the pending wake-up call.
    macs.delete_rows(str("user"), decimal(account));
    cells.delete_rows(str("user"), decimal(account));
    if (!wakeup.empty()) wakeup_changed.notify(account, wakeup, str());

    if (!keep) return;
    // Comes after the macs rows were deleted, so a binding made while the MAC is stored again is
    // not wiped out.
    for (int i = 0; i < 5; i++) set_extension_setting(account, str(kept[i]), values[i]);
    set_extension_setting(account, str("name_use"), str::f);
}

// Applies the domain's current number rules to names already stored. Each is derived from the
// display text, not from the earlier result, so repeated runs do not build on each other. Rows
// whose value stays the same are not written.
void canonicalize_domain_numbers(int domain, bool refresh) {
    str id = decimal(domain);
    for (int a : rows_with(user_alias, "domain", id)) {
        str display = user_alias.get(a, str("display"));
        if (display.empty()) continue;
        str name = normalize_phone_number(domain, display);
        if (!name.empty() && name != user_alias.get(a, str("name"))) user_alias.set(a, str("name"), name, true, true);
    }
    for (int b : rows_with(adrbook, "domain", id)) {
        str number = normalize_phone_number(domain, adrbook.get(b, str("display_number")));
        if (!number.empty() && number != adrbook.get(b, str("number"))) adrbook.set(b, str("number"), number, true, true);
    }
    for (int account : rows_with(users, "domain", id)) {
        if (!is_extension(account)) continue;
        str cells_text = get_extension_setting(account, str("cell_dis"));
        // The text is unchanged; what matters is that it passes through set_extension_setting
        // again.
        if (!cells_text.empty()) set_extension_setting(account, str("cell_dis"), cells_text);
    }
    // The index is ordered by name, so changed names can leave it out of order. A caller that
    // passes false has to refresh it.
    if (refresh) {
        refresh_domain_account_index(domain);
        send_domain_trunks(domain);
    }
}

void delete_dial_plan(int plan) {
    if (plan <= 0) return;
    // Entries refer to their plan by its row id, so they go first and none is left pointing at a
    // deleted plan.
    dial_plan_entry.delete_rows(str("id"), decimal(plan));
    dial_plan.delete_row(plan);
}

void delete_registration(int registration) {
    if (registration <= 0) return;
    // regidx rows point at the registration through reg and would otherwise outlast it.
    regidx.delete_rows(str("reg"), decimal(registration));
    registrations.delete_row(registration);
}
