// Start-up repair and upgrade of the configuration (see sanity_check.h).
//
// Every loop walks the row ids taken once at its start, so deletions inside
// a loop never disturb it. Cells are written with saving and notification
// unless a step says otherwise, so the row files follow at once.
#include "frame/sanity_check.h"

#include "admin/upkeep.h"
#include "config/accounts.h"
#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/settings.h"
#include "core/file.h"
#include "core/log.h"
#include "core/random.h"
#include "messaging/email_service.h"
#include "messaging/voice_messages.h"

namespace {

// The version a pass leaves in the settings.
const char current_configuration_version[] = "2.0.4";

void log_at(int level, const str& text) {
    if (log_enabled(LOG_GENERAL, level)) write_log(LOG_GENERAL, level, text, str::null);
}

std::vector<int32_t> all_ids(const table& t) { return t.select_all(all_rows, 0, false); }

// A uniformly drawn index below n from the kernel's random source.
int random_below(int n) {
    // Rejection keeps every entry equally likely.
    const unsigned limit = 256u - 256u % (unsigned)n;
    // n must lie from 1 to 256. For n = 76, 256 mod 76 is 28 and the limit 228 = 3 * 76: bytes 228
    // to 255 are drawn again, and each index has exactly three bytes leading to it. Above 256 the
    // limit would be 0 and the loop would never end.
    for (;;) {
        byte b;
        random_fill(&b, 1);
        if (b < limit) return (int)(b % (unsigned)n);
    }
}

void set_cell(table& t, int row, const char* column, const str& value) { t.set(row, str(column), value, true, true); }

// Only empty cells are filled, so a domain's own codes and credentials survive each pass.
// Passwords and PINs are drawn inside the loop over domains, which gives each domain its own.
void fill_domain_defaults() {
    struct fill {
        const char* column;
        const char* value;   // null: generated
        bool pin;
    };
    const fill fills[] = {
        {"code_connect", "*601", false}, {"code_seize", "*602", false}, {"code_unseize", "*603", false},
        {"prov_user", "admin", false},   {"prov_pass", nullptr, false}, {"prov_pin", nullptr, true},
    };
    for (int d : all_ids(domains)) {
        for (const fill& f : fills) {
            if (!domains.get(d, str(f.column)).empty()) continue;
            str value = f.value ? str(f.value) : f.pin ? random_pin() : random_password();
            set_cell(domains, d, f.column, value);
        }
        canonicalize_domain_numbers(d, false);
    }
}

// An alias needs both its account and its domain. A row that is missing for good costs the alias
// its place, while a damaged one is only reported. Runs before check_accounts, so an account whose
// alias cell still names an alias removed here is then found bad.
void check_aliases() {
    for (int a : all_ids(user_alias)) {
        if (!user_alias.has_row(a)) continue;   // gone with an account removed earlier in this loop
        str name = user_alias.get(a, str("name"));
        int user = user_alias.get(a, str("user")).to_int();
        int domain = user_alias.get(a, str("domain")).to_int();
        bool remove = false, damaged = false;
        if (users.is_damaged_row(user)) {
            log_at(0, str::format("User alias %s points to damaged user %d: Keeping alias.", name, user));
            damaged = true;
        } else if (!users.has_row(user)) {
            log_at(0, str::format("User alias %s points to non-existing user %d: Removing alias.", name, user));
            remove = true;
        }
        if (domains.is_damaged_row(domain)) {
            log_at(0, str::format("User alias %s points to damaged domain %d: Keeping alias.", name, domain));
            damaged = true;
        } else if (!domains.has_row(domain)) {
            log_at(0, str::format("User alias %s points to non-existing domain %d: Removing alias.", name, domain));
            remove = true;
        }
        if (remove) {
            delete_user_alias(a);
            continue;
        }
        // The upgrade needs the account and its domain; it waits until the
        // damaged row is back.
        if (damaged) continue;
        // "tel:4930123" becomes "+4930123". The display text below is formed from this new name,
        // so the order of the two steps matters.
        if (name.left(4) == "tel:") {
            name = str("+") + name.substr(4);
            set_cell(user_alias, a, "name", name);
        }
        if (user_alias.get(a, str("display")).empty())
            set_cell(user_alias, a, "display", format_number_for_display(domain, name));
    }
}

// Moves the single old recording to the numbered scheme as greeting "1". The caller comes here
// only while name_use is "personal"; the last step replaces that value by true or false, so the
// move is not repeated on the next pass.
void upgrade_personal_greeting(int account) {
    log_at(5, str::format("Upgrade personal greeting for user %s", get_user_address(account)));
    str old_path = str::format("recordings/personal%d.wav", account);
    str content = read_file(old_path, true);
    if (!content.empty()) {
        str path = personal_greeting_path(account, str("1"));
        set_extension_setting(account, str("personal_greetings"), str("1"));
        set_extension_setting(account, str("personal"), path);
        write_file(content, path);
        remove_file(old_path);
    }
    // Set even when there was no old greeting to move: it depends only on whether a recorded name
    // exists.
    bool has_name = file_not_empty(str::format("recordings/name%d.wav", account));
    set_extension_setting(account, str("name_use"), has_name ? str::t : str::f);
}

// Runs for each extension on each pass, so a step tests for the old form of its value and leaves
// an already converted one alone. The caller has made sure that the extension record exists.
void upgrade_extension(int account, int version) {
    auto get = [account](const char* column) { return get_extension_setting(account, str(column)); };
    auto set = [account](const char* column, const str& value) {
        set_extension_setting(account, str(column), value);
    };
    str plan = get("dial_plan");
    if (!plan.empty()) {
        // The plan moves from the extension to the account row. Emptying the old place keeps a
        // later pass from overwriting a plan chosen since.
        set_cell(users, account, "dial_plan", plan);
        set("dial_plan", str());
    }
    set("mac", get("mac").to_upper());
    set("cell_dis", get("cell_dis"));
    // Comes before the "*" replacements: an empty web_pass with password "*" first becomes "*" and
    // then gets a random value of its own, different from the new SIP password. Version 2.0.3
    // (203) takes this step, 2.0.4 (204) does not.
    if (version < 204 && get("web_pass").empty()) set("web_pass", get("password"));
    if (get("web_pass") == "*") set("web_pass", random_password());
    if (get("password") == "*") set("password", random_password());
    if (get("mb_pin") == "*") set("mb_pin", random_pin());
    // One old value held several choices: "em_att" is split into no message light, e-mail with
    // attachment and deletion afterwards. Values other than "em_att" and "mwi" stay as they are.
    str mwi = get("mwi");
    if (mwi == "em_att") {
        set("mwi", str::f);
        set("email_vmail", str("attach"));
        set("vmail_option", str("delete"));
    } else if (mwi == "mwi") {
        set("mwi", str::t);
    }
    if (get("name_use") == "personal") upgrade_personal_greeting(account);
}

// Splits a combined value: "10/30" leaves speed_limit "10" and puts "30" into delay. Without a
// slash or a second part nothing is written, so a converted row, or a delay set later, is not
// touched again.
void upgrade_acd(int account) {
    int row = users.get(account, str("id")).to_int();
    str limit = acds.get(row, str("speed_limit"));
    str first = limit.word(0, '/');
    str second = limit.word(1, '/');
    if (limit.find("/") < 0 || second.empty()) return;
    set_cell(acds, row, "speed_limit", first);
    set_cell(acds, row, "delay", second);
}

// The table an account's type names, for the types whose record the check
// tests; null for the others.
table* tested_type_table(const str& type) {
    if (type == "extensions") return &extensions;
    if (type == "colines") return &colines;
    return nullptr;
}

// Only extensions and colines are tested for their record; accounts of other types are judged by
// their alias alone. True is not yet enough to delete: the caller must also ask
// account_points_at_damaged_row.
bool account_is_bad(int account) {
    str alias = users.get(account, str("alias"));
    if (!user_alias.has_row(alias.to_int())) return true;
    str type = users.get(account, str("type"));
    int id = users.get(account, str("id")).to_int();
    table* records = tested_type_table(type);
    return records && !records->has_row(id);
}

// An account that points at a row whose file was damaged is kept: the row
// may come back, and deleting the account would lose what is intact.
bool account_points_at_damaged_row(int account) {
    str alias = users.get(account, str("alias"));
    if (user_alias.is_damaged_row(alias.to_int())) {
        log_at(0, str::format("Database sanity check: Keeping user %d, its alias %s is damaged", account, alias));
        return true;
    }
    table* records = tested_type_table(users.get(account, str("type")));
    int id = users.get(account, str("id")).to_int();
    if (records && records->is_damaged_row(id)) {
        log_at(0, str::format("Database sanity check: Keeping user %d, its record %d of %S is damaged", account, id,
                              table_name(*records)));
        return true;
    }
    return false;
}

// Upgrades an account before judging it. Must run before remove_unowned_type_records, so that
// records left behind by the accounts deleted here go in the same pass.
void check_accounts(int version) {
    for (int u : all_ids(users)) {
        if (!users.has_row(u)) continue;
        str type = users.get(u, str("type"));
        int record = users.get(u, str("id")).to_int();
        // An upgrade writes the type record; it must not make a new one for
        // a record that is missing or damaged.
        if (type == "extensions" && extensions.has_row(record)) upgrade_extension(u, version);
        else if (type == "acds" && acds.has_row(record)) upgrade_acd(u);
        if (!account_is_bad(u)) continue;
        if (account_points_at_damaged_row(u)) continue;
        // Logged first, because the alias is read from the row about to be deleted.
        log_at(0, str::format("Database sanity check: Deleting user %d (%s)", u, users.get(u, str("alias"))));
        delete_user(u);
        users.delete_row(u);
        user_alias.delete_rows(str("user"), decimal(u));
    }
}

// A configuration load has already dropped the calls, so a stored line state is stale and is
// cleared. A line is then kept only if it has both an account and a trunk.
void check_colines() {
    for (int c : all_ids(colines)) {
        colines.set(c, str("user"), str(), false, false);
        colines.set(c, str("ts"), str(), false, false);
        // The last of the three writes carries the save flag, so the row is saved once rather than
        // three times.
        colines.set(c, str("leg"), str(), true, true);
        int account = users.find2(str("id"), decimal(c), str("type"), str("colines"));
        int trunk = colines.get(c, str("trunk")).to_int();
        if (account != 0 && trunks.has_row(trunk)) continue;
        // With no account found, damaged rows in users leave open whether one of them owns the
        // line, so it stays. If the account is known and the trunk is plainly missing, damage in
        // users does not matter and the line goes.
        if ((account == 0 && users.damaged_row_count() > 0) || trunks.is_damaged_row(trunk)) {
            log_at(0, str::format("Database sanity check: Keeping coline %d, a row it needs is damaged", c));
            continue;
        }
        log_at(0, str::format("Database sanity check: Deleting coline %d", c));
        if (account != 0) delete_user(account);
        colines.delete_row(c);
    }
}

void ensure_music_on_hold() {
    if (mohs.row_count() > 0) return;
    // The row is built without saving or notification and saved once when complete, so no
    // half-filled source reaches the disk.
    int m = mohs.create_row(false);
    mohs.set(m, str("name"), str("File moh.wav"), false, false);
    mohs.set(m, str("type"), str("file"), false, false);
    mohs.set(m, str("file"), str("moh.wav"), false, false);
    mohs.set(m, str("string"), make_moh_source(str("file"), str("moh.wav")), false, false);
    mohs.save_row(m, true);
}

void check_messages() {
    for (int m : all_ids(messages)) {
        str file = messages.get(m, str("filename"));
        // A message that names no file is kept. An empty file counts as absent.
        if (file.empty() || file_not_empty(file)) continue;
        log_at(2, str::format("Deleting message %d because the associated file %s is not present", m, file));
        messages.delete_row(m);
    }
}

// Takes the third word of the footer as the year: "a b 2007 c d" becomes "a b 2010 c d", and
// "2005-2008" becomes "2005-2010". The new years are not among those looked for, so a second pass
// changes nothing, and a footer of another shape is left alone.
void renew_footer_year() {
    str footer = get_setting(s_app_footer);
    str third = footer.word(2, ' ');
    const char* year = nullptr;
    if (third == "2007" || third == "2006") year = " 2010 ";
    else if (third == "2005-2006" || third == "2005-2007" || third == "2005-2008" || third == "2005-2009")
        year = " 2005-2010 ";
    if (!year) return;
    str renewed = footer.word(0, ' ');
    renewed += ' ';
    renewed += footer.word(1, ' ');
    // The year text brings its own spaces on both sides.
    renewed += year;
    renewed += footer.rest_from_word(3, ' ');
    set_setting(s_app_footer, renewed, true);
}

void move_legacy_settings() {
    bool moved = false;
    // Tests whether the old keys were seen, not whether they hold text, so empty values are copied
    // to the domains too. The mailbox key below is copied only when it is not empty.
    if (old_record_keys_seen) {
        for (int d : all_ids(domains)) {
            set_cell(domains, d, "record_start", old_record_start);
            set_cell(domains, d, "record_end", old_record_end);
        }
        save_settings();
        moved = true;
    }
    if (!old_mailbox_call.empty()) {
        for (int d : all_ids(domains)) set_cell(domains, d, "mailbox_call", old_mailbox_call);
        moved = true;
    }
    if (moved) save_settings();
}

// version is the number taken at the start of the pass; 1.9.9 gives 199, the highest that is
// upgraded here.
void upgrade_from_1x(int version) {
    if (version > 199) return;
    if (extensions.row_count() > 0) log_at(0, str("Upgrading from 1.x to 2.0"));
    for (int e : all_ids(extensions)) {
        if (!extensions.get(e, str("first_name")).empty()) continue;
        str display = extensions.get(e, str("display_name"));
        // "Front Desk Two" gives first_name "Front" and display_name "Desk Two". A row that
        // already has a first name is skipped above, so a name is not split twice.
        extensions.set(e, str("first_name"), display.word(0, ' '), false, false);
        extensions.set(e, str("display_name"), display.rest_from_word(1, ' '), true, true);
    }
    // Written after all the rows: a pass cut short leaves the old version in place, and the next
    // one takes up the upgrade again.
    set_setting(s_version, str(current_configuration_version), true);
}

}  // namespace

// "2.0.4" gives 200 + 0 + 4 = 204. The order holds only while the second and third parts stay
// below 10: "1.10.0" would equal "2.0.0". A fourth part is ignored.
int configuration_version_number(const str& version) {
    const int weights[3] = {100, 10, 1};
    int total = 0;
    for (int i = 0; i < 3; i++) total += weights[i] * version.word(i, '.').to_int();
    return total;
}

str random_password() {
    static const char alphabet[] =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!\xA7$%&/()=+#*_-";
    // sizeof counts the closing zero, hence the 1 taken off. The escape \xA7 is one byte and ends
    // at the "$"; a hex digit placed right after it would become part of it. The 76 passed to
    // random_below below must follow any change of the alphabet.
    static_assert(sizeof alphabet - 1 == 76, "76 password characters");
    str out;
    for (int i = 0; i < 16; i++) out += alphabet[random_below(76)];
    return out;
}

// Kept as text, so leading zeros count and the length is always ten.
str random_pin() {
    str out;
    for (int i = 0; i < 10; i++) out += (char)('0' + random_below(10));
    return out;
}

void remove_unowned_type_records(table& type_table, const str& type_name) {
    for (int row : all_ids(type_table)) {
        // Row ids are counted per table, so the id alone does not name an owner: row 5 of hunts
        // and row 5 of orbits belong to different accounts, and the type must match as well.
        if (users.find2(str("id"), decimal(row), str("type"), type_name) != 0) continue;
        // Its account may be one of the damaged rows of users.
        if (users.damaged_row_count() > 0) {
            log_at(0, str::format("Database sanity check: Keeping account %d (type %s), the accounts table has damaged rows",
                                  row, type_name));
            continue;
        }
        log_at(0, str::format("Database sanity check: Deleting account %d (type %s)", row, type_name));
        type_table.delete_row(row);
    }
}

void database_sanity_check() {
    write_file(str(" "), str("recordings/index.txt"));
    clean_wiper_files();
    int version = configuration_version_number(get_setting(s_version));
    if (settings_file_damaged && get_setting(s_version).empty()) {
        // The version was lost with the settings file, not missing from an
        // old one: upgrading would rewrite current data.
        log_at(0, str("Database sanity check: the settings file was damaged, taking the configuration as current"));
        set_setting(s_version, str(current_configuration_version), true);
        version = configuration_version_number(get_setting(s_version));
    }
    // The order matters from here: aliases before the accounts that name them, accounts before the
    // records they own. The version is read once above, so all steps judge by the same number even
    // though the last one stores a new version.
    fill_domain_defaults();
    check_aliases();
    check_accounts(version);
    struct owned {
        table* t;
        const char* type;
    };
    const owned types[] = {{&extensions, "extensions"}, {&attendants, "attendants"}, {&callingcards, "callingcards"},
                           {&hunts, "hunts"},           {&hoots, "hoots"},           {&srvflags, "srvflags"},
                           {&ivrnodes, "ivrnodes"},     {&acds, "acds"},             {&conferences, "conferences"},
                           {&orbits, "orbits"}};
    for (const owned& o : types) remove_unowned_type_records(*o.t, str(o.type));
    // Colines are not in the list above because they also need a trunk, and because deleting one
    // may take its account along.
    check_colines();
    ensure_music_on_hold();
    check_messages();
    renew_footer_year();
    move_legacy_settings();
    upgrade_from_1x(version);
}
