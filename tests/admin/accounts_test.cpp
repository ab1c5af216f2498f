// Creation and deletion of domains and accounts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "admin/domain_admin.h"
#include "admin/state_changes.h"
#include "config/accounts.h"
#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "../config/config_fixture.h"
#include "groups/agent_groups.h"
#include "messaging/account_events.h"
#include "web/http_session.h"
#include "voice/scheduled_calls.h"
#include "config/phone_number.h"

namespace {

// Creates, renames and deletes domains and accounts and checks what is left in tables, files,
// session variables and the log. The accounts_test fixture starts each test with empty request
// lists, and its new_user() calls create_user through a session of its own, as a form would.
// account_files_test adds a file outside the working directory that no deletion may touch. The
// create functions return 0 when they refuse, and the tests then also check that no row was
// written; the delete functions are judged by the rows that belonged to the account or domain and
// by those of its neighbours.
std::string s(const str& v) { return v.to_string(); }

bool exists(const std::string& path) { return std::filesystem::exists(path); }

void touch(const std::string& path) {
    // A bare file name has an empty parent path, so "." stands in for it and create_directories
    // gets a usable path in both cases.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path().empty()
                                            ? std::filesystem::path(".")
                                            : std::filesystem::path(path).parent_path());
    std::ofstream(path) << "x";
}

std::vector<str> names(std::initializer_list<const char*> list) {
    std::vector<str> out;
    for (const char* n : list) out.push_back(str(n));
    return out;
}

class accounts_test : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        // Both lists live outside the fixture, so requests recorded by an earlier test would
        // otherwise still be in them.
        messaging_requests.clear();
        admin_requests.clear();
    }

    std::string var(http_session& session, const char* name) { return s(session.get_variable(str(name))); }

    // create_user as a form would call it, for the domain.
    int new_user(int domain, std::initializer_list<const char*> list, const char* type = "extensions",
                 int rights = 0, int edited = 0) {
        http_session session(rights);
        session.set_variable(str("domain"), dec(domain));
        // The "id" variable is what turns creation into editing: with it create_user replaces the
        // names of that account, without it a new account is made.
        if (edited) session.set_variable(str("id"), dec(edited));
        return create_user(session, names(list), str(type));
    }
};

// --- domains -------------------------------------------------------------------------

TEST_F(accounts_test, new_domain_gets_its_defaults) {
    // Tables with their directories, so saving writes row files; the
    // directories are forgotten again at the end.
    struct stored_tables {
        stored_tables() {
            read_table(domains, str("domains"), 0, 0);
            read_table(domain_alias, str("domain_alias"), 0, 0);
        }
        // Being a destructor, this also runs when ASSERT_GT leaves the test early, so later tests
        // do not write row files by accident.
        ~stored_tables() {
            read_table(domains, str(), 0, 0);
            read_table(domain_alias, str(), 0, 0);
        }
    } stored;
    http_session session(0);
    // A value left from an earlier form attempt. Success has to remove it, which the has_variable
    // check below verifies.
    session.set_variable(str("primary_name"), str("left over"));
    // The names are stored in lower case, and the two blanks between the aliases must not produce
    // an empty one.
    int d = create_domain(session, str("PBX.Example"), str("Alias.Example  second.example"));
    ASSERT_GT(d, 0);
    EXPECT_EQ(s(domains.get(d, str("name"))), "pbx.example");
    EXPECT_EQ(find_domain(str("alias.example")), d);
    EXPECT_EQ(find_domain(str("second.example")), d);
    // The primary name has an alias row too, so one primary and two further names make 3.
    EXPECT_EQ(domain_alias.count(str("domain"), dec(d)), 3);
    struct {
        const char* column;
        const char* value;
    } defaults[] = {{"prov_user", "admin"}, {"prov_pass", "gravlune"}, {"prov_pin", "0583"}, {"cfn_timeout", "10"},
                    {"mb_timeout", "20"},   {"mb_pinsize", "4"},       {"mb_prefix", "8"},   {"mb_size", "20"},
                    {"code_park", "*85"},   {"code_connect", "*601"},  {"code_clrvm", "*99"}, {"max_regs", ""}};
    // The last entry expects "max_regs" to stay empty, so a new domain starts without that value.
    for (const auto& c : defaults) EXPECT_EQ(s(domains.get(d, str(c.column))), c.value) << c.column;
    EXPECT_EQ(var(session, "dom_created"), "true");
    EXPECT_EQ(var(session, "dom_primary"), "pbx.example");
    EXPECT_FALSE(session.has_variable(str("primary_name")));
    // Saved at once.
    EXPECT_TRUE(exists("domains/" + std::to_string(d) + ".xml"));
    EXPECT_FALSE(domains.is_dirty(d));
    for (int a : domain_alias.select(str("domain"), dec(d), 10, 0, false)) EXPECT_FALSE(domain_alias.is_dirty(a));
}

TEST_F(accounts_test, built_in_secrets_are_settings) {
    EXPECT_EQ(s(get_default_domain_password()), "gravlune");
    EXPECT_EQ(s(get_default_prov_pin()), "0583");
    // Both settings are changed before the domain exists, because a new domain copies them into
    // its own cells when it is created.
    ASSERT_TRUE(set_secret_setting(str("prov_pin"), str("2468"), false));
    ASSERT_TRUE(set_secret_setting(str("default_domain_password"), str("n3w-default"), false));
    int d = create_domain(str("pbx.example"), str());
    EXPECT_EQ(s(domains.get(d, str("prov_pin"))), "2468");
    EXPECT_EQ(s(domains.get(d, str("prov_pass"))), "n3w-default");
}

TEST_F(accounts_test, invalid_domain_names_are_refused) {
    // Covers the empty name, a character that is not allowed (underscore, blank, line break,
    // percent sign), an empty label at the start or in the middle, and a hyphen at either end of a
    // label.
    const char* bad[] = {"", "pbx_example", ".pbx.example", "pbx..example", "pbx-.example", "pbx.-example",
                         "-pbx.example", "pbx.example-", "pbx example\r\nx", "p%bx.example"};
    for (const char* name : bad) {
        http_session session(0);
        EXPECT_EQ(create_domain(session, str(name), str()), 0) << name;
        EXPECT_EQ(var(session, "dom_name"), "true") << name;
    }
    http_session session(0);
    // One bad alias refuses the whole request: neither the good primary name nor the good alias
    // may leave a row. What was typed stays in the session so that the form can show it again.
    EXPECT_EQ(create_domain(session, str("good.example"), str("fine.example bad_alias")), 0);
    EXPECT_EQ(var(session, "primary_name"), "good.example");
    EXPECT_EQ(var(session, "alias_name"), "fine.example bad_alias");
    EXPECT_EQ(domains.row_count(), 0);
    EXPECT_EQ(domain_alias.row_count(), 0);
    // A single dot at the end is accepted, as are hyphens inside a label.
    EXPECT_GT(create_domain(str("a-b.c-d.example."), str()), 0);
}

TEST_F(accounts_test, domain_names_belong_to_one_domain) {
    int d1 = create_domain(str("one.example"), str("shared.example"));
    http_session session(0);
    // The clash is found although the case differs, since names are compared in lower case.
    EXPECT_EQ(create_domain(session, str("two.example"), str("Shared.Example")), 0);
    EXPECT_EQ(var(session, "dom_exists"), "true");
    EXPECT_EQ(domains.row_count(), 1);

    // Editing keeps its own names and replaces its alias rows.
    http_session edit(0);
    // The third argument names the domain to edit. Its own "one.example" does not count as taken,
    // or no domain could be saved without a new name.
    EXPECT_EQ(create_domain(edit, str("one.example"), str("new.example"), d1), d1);
    EXPECT_EQ(find_domain(str("shared.example")), 0);
    EXPECT_EQ(find_domain(str("new.example")), d1);
    // Only "one.example" and "new.example" remain; the row of "shared.example" was replaced, not
    // kept beside them.
    EXPECT_EQ(domain_alias.count(str("domain"), dec(d1)), 2);
    EXPECT_EQ(var(edit, "primary_name"), "one.example");
    EXPECT_EQ(var(edit, "alias_name"), "new.example");
    // Editing leaves the values set at creation in place.
    EXPECT_EQ(s(domains.get(d1, str("code_park"))), "*85");
}

// --- accounts --------------------------------------------------------------------------

TEST_F(accounts_test, create_user_stores_names_and_type_only) {
    captured_log log;
    int d = add_domain("pbx.example", "49", "30");
    http_session session(0);
    session.set_variable(str("domain"), dec(d));
    // The empty third name is skipped and does not make the request fail.
    int a = create_user(session, names({"alice", "030 123-45", ""}), str("extensions"));
    ASSERT_GT(a, 0);
    EXPECT_EQ(s(users.get(a, str("type"))), "extensions");
    EXPECT_EQ(s(users.get(a, str("domain"))), std::to_string(d));
    EXPECT_EQ(s(users.get(a, str("id"))), "");   // the caller makes the type record
    EXPECT_EQ(extensions.row_count(), 0);
    EXPECT_EQ(s(get_user_name(a)), "alice");
    // The alias keeps the typed text in "display" and the canonical number in "name". Here "030
    // 123-45" loses its separators and, with country code 49 and area code 30, becomes a number
    // starting with +49.
    int second = user_alias.find2(str("user"), dec(a), str("display"), str("030 123-45"));
    ASSERT_GT(second, 0);
    EXPECT_EQ(s(user_alias.get(second, str("name"))), s(normalize_phone_number(d, str("03012345"))));
    EXPECT_EQ(s(user_alias.get(second, str("name"))).substr(0, 3), "+49");
    EXPECT_EQ(var(session, "user_created"), "true");
    EXPECT_EQ(var(session, "user_primary"), "alice");
    EXPECT_EQ(log.count("Creating new user with id " + std::to_string(a)), 1);
    EXPECT_EQ(log.count("Set type extensions for user id " + std::to_string(a)), 1);
    EXPECT_EQ(log.count("Add user alias with id " + std::to_string(second)), 1);

    // Renaming replaces the aliases.
    EXPECT_EQ(new_user(d, {"bob"}, "extensions", 0, a), a);
    EXPECT_GE(log.count("User with id " + std::to_string(a) + " already exists, delete aliases"), 1);
    EXPECT_EQ(user_alias.count(str("user"), dec(a)), 1);
    EXPECT_EQ(s(get_user_name(a)), "bob");
}

TEST_F(accounts_test, create_user_refusals_change_nothing) {
    captured_log log;
    int d = add_domain("pbx.example");
    int d2 = add_domain("other.example");
    int owner = add_account(d2, "+4930111");
    add_account(d, "taken");
    // Taken after the setup, so that one comparison after all the refusals shows whether any of
    // them left an alias behind.
    int rows = user_alias.row_count();

    http_session bad_type(0);
    // "users" is the name of a table but not an account type, so a name that happens to match a
    // table is not enough.
    EXPECT_EQ(create_user(bad_type, names({"x"}), str("users")), 0);
    EXPECT_EQ(var(bad_type, "invalid_user_type"), "true");
    EXPECT_EQ(log.count("Create User: Trying to create invalid type(users)"), 1);

    EXPECT_EQ(new_user(d, {}), 0);
    EXPECT_EQ(log.count("No username provided"), 1);

    http_session session(0);
    session.set_variable(str("domain"), dec(d));
    // "fresh" is free and comes before the taken name. All names have to be checked before the
    // first is stored, or it would remain as an alias.
    EXPECT_EQ(create_user(session, names({"fresh", "taken"}), str("hunts")), 0);
    EXPECT_EQ(var(session, "user_exists"), "true");
    EXPECT_EQ(log.count("Create User: The name taken is already in use"), 1);
    // "+" names are unique over all domains.
    EXPECT_EQ(new_user(d, {"+4930111"}), 0);
    EXPECT_EQ(user_alias.row_count(), rows);
    EXPECT_EQ(users.row_count(), 2);

    // A disabled owner does not hold its name.
    users.set(owner, str("disabled"), str("true"), false, false);
    // The number is free again once its owner is disabled, although the alias row still exists.
    EXPECT_GT(new_user(d, {"+4930111"}), 0);
}

TEST_F(accounts_test, plus_names_need_an_administrator_to_add_to_an_account) {
    captured_log log;
    int d = add_domain("pbx.example");
    int a = add_account(d, "40");
    // Rights value 4 may not add a number with a plus to an existing account. The refusal comes
    // before the old aliases are deleted, so the account keeps its name 40. The same request with
    // rights value 0 succeeds.
    EXPECT_EQ(new_user(d, {"40", "+4930222"}, "extensions", 4, a), 0);
    EXPECT_EQ(log.count("No permission to setup +4930222"), 1);
    EXPECT_EQ(s(get_user_name(a)), "40");
    EXPECT_EQ(new_user(d, {"40", "+4930222"}, "extensions", 0, a), a);
    // A new account with a free "+" name is fine for any session.
    EXPECT_GT(new_user(d, {"+4930333"}, "extensions", 4), 0);
}

TEST_F(accounts_test, domain_limits) {
    captured_log log;
    int d = add_domain("pbx.example");
    int a = add_account(d, "40");
    add_account(d, "50", "hunts");

    // The domain has two accounts, one of them an extension. A limit of 2 therefore refuses a
    // third and " 3" admits it, leading blank included. "0" refuses everything, while an empty,
    // negative or non-numeric value sets no limit. The extension limit is applied to extensions
    // only: 1 refuses another extension but admits a hunt group.
    struct {
        const char* max_accounts;
        const char* max_extensions;
        const char* type;
        bool accepted;
    } cases[] = {
        {"", "", "extensions", true},       {"2", "", "hunts", false},      {" 3", "", "hunts", true},
        {"0", "", "hunts", false},          {"-1", "", "hunts", true},      {"abc", "", "hunts", true},
        {"", "1", "extensions", false},     {"", "1", "hunts", true},       {"", "2", "extensions", true},
    };
    for (const auto& c : cases) {
        domains.set(d, str("max_accounts"), str(c.max_accounts), false, false);
        domains.set(d, str("max_extensions"), str(c.max_extensions), false, false);
        int before = users.row_count();
        int made = new_user(d, {"new"}, c.type);
        EXPECT_EQ(made != 0, c.accepted) << c.max_accounts << "/" << c.max_extensions << " " << c.type;
        // Removes the new account at once, so that the next case again starts from two accounts.
        if (made) delete_user(made);
        EXPECT_EQ(users.row_count(), before);
    }
    // Editing an existing account counts it too.
    domains.set(d, str("max_accounts"), str("2"), false, false);
    domains.set(d, str("max_extensions"), str(), false, false);
    // With two accounts and a limit of 2 even renaming one is refused, although the number of
    // accounts would not grow.
    EXPECT_EQ(new_user(d, {"41"}, "extensions", 0, a), 0);
    // The cases with limits "2" and "0" and the edit above give the three lines; the refusal by
    // the extension limit is not among them.
    EXPECT_EQ(log.count("Create User: Domain pbx.example does not permit more accounts"), 3);
}

class account_files_test : public accounts_test {
protected:
    void SetUp() override {
        accounts_test::SetUp();
        // A file outside the working directory that no cell may reach.
        char path[] = "/tmp/tolvard-outside-XXXXXX";
        // mkstemp replaces the X characters in place and creates the file, so path holds a unique
        // name of an existing file afterwards. Only the name is needed, hence the immediate close.
        int fd = mkstemp(path);
        if (fd >= 0) close(fd);
        outside = path;
    }
    void TearDown() override { unlink(outside.c_str()); }
    std::string outside;
    // The same file as seen from a working directory that lies directly in /tmp. It lets a cell
    // climb out with ".." where the other cells use an absolute path.
    std::string relative_outside() { return "../" + std::filesystem::path(outside).filename().string(); }
};

TEST_F(account_files_test, delete_user_removes_every_row_and_file) {
    int d = add_domain("pbx.example");
    int a = add_account(d, "40");
    int keep = add_account(d, "41");
    add_alias(a, d, "alice");
    std::string id = std::to_string(a);
    // Numbers of recorded greetings, each with its own file. The third entry is a path instead of
    // a number and must not be turned into a file to remove.
    set_extension(a, "personal_greetings", "1 2 ../../x");

    // Makes a row from column and value pairs and returns its id for the checks after the
    // deletion.
    auto row = [&](table& t, std::initializer_list<std::pair<const char*, std::string>> cells) {
        int r = t.create_row(false);
        for (auto& c : cells) t.set(r, str(c.first), str::from(c.second), false, false);
        t.save_row(r, false);
        return r;
    };
    // The three registrations name the account as "tuser", as "fuser" and not at all; only the
    // third may survive.
    int reg_t = row(registrations, {{"tuser", id}, {"fuser", std::to_string(keep)}});
    int reg_f = row(registrations, {{"tuser", std::to_string(keep)}, {"fuser", id}});
    int reg_other = row(registrations, {{"tuser", std::to_string(keep)}, {"fuser", std::to_string(keep)}});
    // This index row belongs to the account but points to a registration that stays; the next
    // belongs to the other account but points to one that goes. Both have to disappear, so the
    // index is cleaned by user and by registration.
    row(regidx, {{"user", id}, {"reg", std::to_string(reg_other)}});
    row(regidx, {{"user", std::to_string(keep)}, {"reg", std::to_string(reg_t)}});
    int profile = row(button_lists, {{"user", id}, {"domain", std::to_string(d)}});
    // A button names only its list and not the account, so it can be found for deletion only
    // through the list, before that list is gone.
    row(buttons, {{"profile", std::to_string(profile)}});
    // The login table may name an account in "e" or in "g", and a row goes in either case.
    row(login, {{"e", id}});
    row(login, {{"g", id}});
    row(adrbook, {{"user", id}});
    int kept_book = row(adrbook, {{"user", std::to_string(keep)}});
    // Going through set_extension_setting also fills the macs and cells tables, whose rows are
    // checked after the deletion.
    set_extension_setting(a, str("mac"), str("aabbccddeeff"));
    set_extension_setting(a, str("cell_dis"), str("0171"));
    touch("recordings/name" + id + ".wav");
    touch("recordings/personal" + id + "-1.wav");
    touch("recordings/personal" + id + "-2.wav");
    touch("messages/m1.wav");
    row(messages, {{"user", id}, {"filename", "messages/m1.wav"}});
    // Of the three messages only the first has its file inside the working directory. All three
    // rows go, but the paths in the other two must leave the outside file alone.
    row(messages, {{"user", id}, {"filename", outside}});
    row(messages, {{"user", id}, {"filename", relative_outside()}});
    // Has to be read before the deletion, because the record is found through the account's row.
    int record = record_of(a);

    delete_user(a);

    EXPECT_FALSE(users.has_row(a));
    EXPECT_EQ(user_alias.count(str("user"), str::from(id)), 0);
    EXPECT_FALSE(extensions.has_row(record));
    EXPECT_FALSE(registrations.has_row(reg_t));
    EXPECT_FALSE(registrations.has_row(reg_f));
    EXPECT_TRUE(registrations.has_row(reg_other));
    EXPECT_EQ(regidx.row_count(), 0);   // its own, and those of its deleted rows
    EXPECT_EQ(button_lists.row_count(), 0);
    EXPECT_EQ(buttons.row_count(), 0);
    EXPECT_EQ(login.row_count(), 0);
    EXPECT_EQ(macs.row_count(), 0);
    EXPECT_EQ(cells.row_count(), 0);
    EXPECT_EQ(messages.row_count(), 0);
    EXPECT_TRUE(adrbook.has_row(kept_book));
    EXPECT_EQ(adrbook.row_count(), 1);
    EXPECT_FALSE(exists("recordings/name" + id + ".wav"));
    EXPECT_FALSE(exists("recordings/personal" + id + "-1.wav"));
    EXPECT_FALSE(exists("recordings/personal" + id + "-2.wav"));
    EXPECT_FALSE(exists("messages/m1.wav"));
    // Cells naming a path outside the working directory remove nothing.
    EXPECT_TRUE(exists(outside));
    EXPECT_TRUE(users.has_row(keep));
    EXPECT_TRUE(extensions.has_row(record_of(keep)));
}

TEST_F(account_files_test, type_records_and_their_prompt_files) {
    int d = add_domain("pbx.example");
    struct {
        const char* type;
        const char* column;
    } cases[] = {{"attendants", "wf3"}, {"ivrnodes", "wavfile"}, {"acds", "wavfile9"}, {"hunts", nullptr}};
    // Each type keeps its record in the table of the same name, and the prompt file sits in a
    // different column. Hunt groups have no file here, so only their record is checked.
    for (const auto& c : cases) {
        int a = add_account(d, c.type, c.type);
        table& t = table_by_name(str(c.type));
        int record = record_of(a);
        std::string file = std::string("audio/") + c.type + ".wav";
        if (c.column) {
            touch(file);
            t.set(record, str(c.column), str::from(file), true, false);
            // A sibling column with an absolute path outside.
            str other = str(c.column) == "wavfile" ? str("display") : str("wavfile0");
            if (str(c.type) == "attendants") other = str("wavfile");
            t.set(record, other, str::from(outside), true, false);
        }
        delete_user(a);
        EXPECT_FALSE(t.has_row(record)) << c.type;
        if (c.column) { EXPECT_FALSE(exists(file)) << c.type; }
        EXPECT_TRUE(exists(outside)) << c.type;
    }
    // A damaged type cell never deletes a row of another table.
    int a = add_account(d, "50", "hunts");
    // Type and id now read together as row d of the domains table. Deletion must check that the
    // type is an account type before it uses the name to pick a table.
    users.set(a, str("type"), str("domains"), false, false);
    users.set(a, str("id"), dec(d), false, false);
    delete_user(a);
    EXPECT_TRUE(domains.has_row(d));
}

TEST_F(accounts_test, alias_deletion_promotes_the_next_name) {
    int d = add_domain("pbx.example");
    int a = add_account(d, "40");
    int second = add_alias(a, d, "alice");
    int primary = users.get(a, str("alias")).to_int();
    delete_user_alias(primary);
    // Deleting the primary name makes the remaining alias the primary, since the account's "alias"
    // cell must go on pointing to an existing row.
    EXPECT_EQ(users.get(a, str("alias")).to_int(), second);
    EXPECT_EQ(s(get_user_name(a)), "alice");
    int record = record_of(a);
    // This is the last name, and an account cannot exist without one, so the account and its
    // extension record go as well.
    delete_user_alias(second);
    EXPECT_FALSE(users.has_row(a));
    EXPECT_FALSE(extensions.has_row(record));
    delete_user_alias(second);   // gone already: nothing
    delete_user_alias(0);
}

TEST_F(accounts_test, domain_alias_deletion_and_the_last_name) {
    captured_log log(LOG_WEB);
    int d = create_domain(str("pbx.example"), str("two.example"));
    int other = create_domain(str("other.example"), str());
    int a = add_account(d, "40");
    int b = add_account(other, "40");
    int plan = dial_plan.create_row(false);
    dial_plan.set(plan, str("domain"), dec(d), true, false);
    int entry = dial_plan_entry.create_row(false);
    // An entry has no domain of its own; its "id" cell names the plan, so it goes only if the
    // plan's deletion takes it along.
    dial_plan_entry.set(entry, str("id"), dec(plan), true, false);
    int trunk = trunks.create_row(false);
    trunks.set(trunk, str("domain"), dec(d), true, false);
    int reg = registrations.create_row(false);
    registrations.set(reg, str("domain"), dec(d), true, false);

    int first = domain_alias.find2(str("domain"), dec(d), str("name"), str("pbx.example"));
    delete_domain_alias(first);
    // The domain's stored name moves on to the remaining alias, and its accounts are left alone
    // while a name exists.
    EXPECT_EQ(s(domains.get(d, str("name"))), "two.example");
    EXPECT_TRUE(users.has_row(a));

    // Removing the last name removes the domain with its accounts, dial plans and their entries,
    // trunks and registrations.
    delete_domain_alias(domain_alias.find(str("name"), str("two.example")));
    EXPECT_EQ(log.count("Deleting last alias, removing all domain data"), 1);
    EXPECT_FALSE(domains.has_row(d));
    EXPECT_FALSE(users.has_row(a));
    EXPECT_FALSE(dial_plan.has_row(plan));
    EXPECT_FALSE(dial_plan_entry.has_row(entry));
    EXPECT_FALSE(trunks.has_row(trunk));
    EXPECT_FALSE(registrations.has_row(reg));
    // This account is also called 40 but belongs to the other domain, so it shows that the
    // deletion goes by domain and not by name.
    EXPECT_TRUE(users.has_row(b));
    EXPECT_EQ(find_domain(str("other.example")), other);
}

TEST_F(accounts_test, cleanup_extension_keeps_the_credentials_only_when_asked) {
    int d = add_domain("pbx.example");
    for (bool keep : {true, false}) {
        int a = add_account(d, keep ? "40" : "41");
        // The cells that survive when keep is true. The others set below are emptied in both
        // rounds.
        const char* kept[][2] = {{"password", "pw"}, {"web_pass", "wp"}, {"mb_pin", "1234"},
                                 {"mac", "AABBCCDDEEF0"}, {"profile", "3"}};
        for (auto& k : kept) set_extension_setting(a, str(k[0]), str(k[1]));
        set_extension(a, "first_name", "Ada");
        set_extension(a, "dnd", "true");
        set_extension_setting(a, str("cell_dis"), str("0171"));
        set_extension_setting(a, str("wakeup"), str("7:00"));
        cleanup_extension(a, keep);
        std::map<str, str> row;
        // Reads the whole row, so the loop also checks columns the test never set and notices a
        // new column that cleanup forgets.
        extensions.get_row(record_of(a), row);
        for (auto& cell : row) {
            std::string expected;
            if (keep) {
                for (auto& k : kept)
                    if (cell.first == k[0]) expected = k[1];
                // Besides the kept values this cell is expected as "false", not empty, when the
                // credentials are kept.
                if (cell.first == "name_use") expected = "false";
            }
            EXPECT_EQ(s(cell.second), expected) << s(cell.first) << " keep=" << keep;
        }
        // The macs row follows the "mac" cell and stays only with it, while the cell number is not
        // among the kept values and loses its row both times. The wake-up call set above must be
        // gone from the schedule too.
        EXPECT_EQ(macs.count(str("user"), dec(a)), keep ? 1 : 0);
        EXPECT_EQ(cells.count(str("user"), dec(a)), 0);
        EXPECT_TRUE(scheduled_calls.empty());
        // The second account is given the same address, so the first one's row is dropped before
        // the next round.
        macs.clear();
    }
}

TEST_F(accounts_test, canonical_numbers_follow_the_country_code) {
    int d = add_domain("pbx.example", "49", "30");
    int a = new_user(d, {"40", "030 555-1"});
    int b = adrbook.create_row(false);
    adrbook.set(b, str("domain"), dec(d), false, false);
    adrbook.set(b, str("display_number"), str("(030) 777"), true, false);
    set_extension(a, "cell_dis", "0171 99");
    // create_user leaves the account without a type record, so one is made here; the cell number
    // in the next line needs it.
    users.set(a, str("id"), dec(extensions.create_row(false)), false, false);
    set_extension(a, "cell_dis", "0171 99");

    // The alias was stored under country code 49. Changing the codes does not touch stored
    // numbers, so they stay outdated until canonicalize_domain_numbers runs.
    domains.set(d, str("country_code"), str("1"), false, false);
    domains.set(d, str("area_code"), str("212"), false, false);
    canonicalize_domain_numbers(d, true);
    int alias = user_alias.find2(str("user"), dec(a), str("display"), str("030 555-1"));
    // The number is built anew from the text in "display", not from the old canonical form, which
    // is why it now starts with +1.
    EXPECT_EQ(s(user_alias.get(alias, str("name"))), s(normalize_phone_number(d, str("0305551"))));
    EXPECT_EQ(s(user_alias.get(alias, str("name"))).substr(0, 2), "+1");
    // The address book works the same way: "number" is derived from "display_number" without
    // brackets and blank.
    EXPECT_EQ(s(adrbook.get(b, str("number"))), s(normalize_phone_number(d, str("030777"))));
    // The blank in "0171 99" separates two numbers, so the account has two rows, each in the form
    // of the new country code.
    EXPECT_EQ(cells.count(str("user"), dec(a)), 2);
    EXPECT_EQ(cells.find(str("number"), normalize_phone_number(d, str("0171"))) != 0, true);
    // The name typed without separators keeps its stored form too.
    EXPECT_EQ(s(get_user_name(a)), "40");
}

TEST_F(accounts_test, small_deleters) {
    int plan = dial_plan.create_row(false);
    int other_plan = dial_plan.create_row(false);
    // Two entries belong to the plan that is deleted and one to the other plan, so exactly one may
    // remain.
    for (int p : {plan, plan, other_plan}) {
        int e = dial_plan_entry.create_row(false);
        dial_plan_entry.set(e, str("id"), dec(p), true, false);
    }
    delete_dial_plan(plan);
    EXPECT_FALSE(dial_plan.has_row(plan));
    EXPECT_EQ(dial_plan_entry.row_count(), 1);

    int reg = registrations.create_row(false);
    int other = registrations.create_row(false);
    // The same pattern for registrations: two index rows point to the deleted one and go with it,
    // and the row of the other registration stays.
    for (int r : {reg, reg, other}) {
        int x = regidx.create_row(false);
        regidx.set(x, str("reg"), dec(r), false, false);
    }
    delete_registration(reg);
    EXPECT_FALSE(registrations.has_row(reg));
    EXPECT_TRUE(registrations.has_row(other));
    EXPECT_EQ(regidx.row_count(), 1);
}

}  // namespace
