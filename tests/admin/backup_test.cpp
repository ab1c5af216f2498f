// Configuration backup as a tar archive and its restore: what the archive
// holds, what a restore removes and keeps, damaged and hostile archives.
#include "config/backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/db_load.h"
#include "config/export.h"
#include "config/settings.h"
#include "config/table.h"
#include "config/tar.h"
#include "../config/config_fixture.h"
#include "core/random.h"
#include "../config/table_log_capture.h"
#include "../common/table_support.h"

namespace {

namespace fs = std::filesystem;

// Builds a small configuration in the working directory, packs it with backup_configuration,
// changes or damages something and hands an archive to load_configuration_tar. The outcome is
// judged from three sides: the files on disk, the rows and settings in memory, and the lines in
// the captured log. Paths are mostly relative, so a test depends on the directory its fixture has
// made current. The helpers write files, list archive members, take a picture of the directory and
// repair header checksums. The two tests at the end run only when environment variables give them
// a place to work.
void put(const std::string& path, const std::string& data) {
    // A bare file name has an empty parent path, which is no directory that could be created.
    if (fs::path(path).has_parent_path()) fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f << data;
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat looks at the name itself, so a symbolic link counts as existing even if its target is
    // gone.
    return lstat(path.c_str(), &st) == 0;
}

// Keeps the archive's order and any duplicates, because the tests compare the order too. Directory
// names keep their closing slash.
std::vector<std::string> member_names(const str& archive) {
    std::vector<std::string> names;
    tar_walker w(archive);
    tar_entry e;
    while (w.next(e))
        if (!e.name.empty()) names.push_back(e.name.to_string());
    return names;
}

// Every file below the working directory with its content, for "nothing
// changed" checks.
std::map<std::string, std::string> snapshot() {
    // The map sorts by name, so two snapshots compare equal whatever order the directory was read
    // in.
    std::map<std::string, std::string> files;
    // Only regular files are recorded; an empty directory that appears or vanishes makes no
    // difference. Names are normalised, so "./pbx.xml" is kept as "pbx.xml".
    for (const auto& e : fs::recursive_directory_iterator("."))
        if (e.is_regular_file()) files[e.path().lexically_normal().string()] = slurp(e.path().string());
    return files;
}

// Recomputes the checksum of the header at offset h after a test changed it.
void fix_checksum(std::string& a, size_t h) {
    // The checksum field lies at bytes 148 to 155 of the header and counts as eight blanks in its
    // own sum, so it has to be blanked before adding up.
    memset(&a[h + 148], ' ', 8);
    unsigned sum = 0;
    // The cast matters where char is signed: bytes above 127 would otherwise be subtracted.
    for (size_t i = 0; i < 512; i++) sum += (unsigned char)a[h + i];
    char t[8];
    // Six octal digits are enough: 512 bytes of 255 add up to 130560, which is 377000 in octal.
    snprintf(t, sizeof t, "%06o", sum);
    memcpy(&a[h + 148], t, 6);
    // The digits fill bytes 148 to 153, the zero follows at 154, and byte 155 is still the blank
    // from the memset.
    a[h + 154] = '\0';
}

// Starts each test with loaded tables and with log settings that are also in the settings file.
// populate() is left to the tests, as some need a directory with nothing else in it.
struct backup : config_test {
    void SetUp() override {
        config_test::SetUp();
        load_database();
        // The restart applies the log settings of the restored file: keep
        // the capture's level and length.
        set_setting(s_log_level, str("9"), false);
        set_setting(s_log_length, str("100000"), false);
        // The values above must reach the file, because a restore ends in a restart that reads the
        // settings from disk again; set only in memory they would be lost and the log checks would
        // miss lines.
        save_settings();
        // All facilities from 0 to 14 are switched on, so that no expected line is filtered out.
        for (int f = 0; f <= 14; f++) set_log_facility(f, true);

    }

    // A small configuration: two domains, an extension, a recording, a
    // prompt folder and a few files the backup does not carry.
    void populate() {
        domains.set(1, str("name"), str("example.com"), true, false);
        domains.set(4, str("name"), str("b.example"), true, false);
        domain_alias.set(1, str("name"), str("example.com"), false, false);
        domain_alias.set(1, str("domain"), str("1"), true, false);
        extensions.set(2, str("password"), str("s3cret"), true, false);
        put("recordings/name2.wav", "RIFFname");
        // A file one level deeper makes the backup descend into subfolders and write an entry for
        // the subfolder as well.
        put("recordings/sub/personal2-1.wav", "RIFFgreeting");
        put("audio_en/bi_1.wav", "prompt");
        put("audio_en/index.txt", "prompt list");
        put("notes.txt", "not carried");
        put("certs/server.pem", "not carried");
    }
};

TEST_F(backup, holds_settings_file_tables_and_recordings_in_order) {
    populate();
    str a = backup_configuration();
    std::vector<std::string> names = member_names(a);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "pbx.xml");
    // Each folder needs an entry even when populate() made no row for it, as with trunks. A
    // restore empties a folder when it meets its entry, so a missing one would leave old rows
    // behind.
    const char* dirs[] = {"domain_alias", "domains", "trunks", "user_alias", "users", "acds", "adrbook",
                          "attendants", "callingcards", "colines", "conferences", "orbits", "dial_plan",
                          "dial_plan_entry", "extensions", "hoots", "hunts", "ivrnodes", "lamps", "messages",
                          "mohs", "regidx", "registrations", "schedules", "srvflags", "button_lists",
                          "buttons", "pnp_parms", "accesslist", "recordings"};
    // The directory entries come in this order, each followed by its files.
    size_t at = 1;
    for (const char* d : dirs) {
        std::string entry = std::string(d) + "/";
        // The position only moves forward. A folder that comes too early in the archive is
        // therefore not found when its turn comes; the search runs to the end and the assertion
        // below names it.
        while (at < names.size() && names[at] != entry) {
            ASSERT_EQ(names[at].rfind(names[at].substr(0, names[at].find('/') + 1), 0), 0u);
            at++;
        }
        ASSERT_LT(at, names.size()) << "missing " << entry;
        at++;
    }
    // Looks a name up anywhere in the archive, as the order of files within a folder is not what
    // these checks are about.
    auto has = [&](const char* n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    EXPECT_TRUE(has("domains/1.xml"));
    EXPECT_TRUE(has("domains/4.xml"));
    EXPECT_TRUE(has("domains/index.txt"));
    EXPECT_TRUE(has("extensions/2.xml"));
    EXPECT_TRUE(has("recordings/name2.wav"));
    EXPECT_TRUE(has("recordings/sub/"));
    EXPECT_TRUE(has("recordings/sub/personal2-1.wav"));
    for (const std::string& n : names) {
        // The prompt folders are searched for as a part of the name, so an audio folder of another
        // language would be caught as well.
        EXPECT_EQ(n.find("audio_"), std::string::npos) << n;
        EXPECT_NE(n, "notes.txt");
        EXPECT_EQ(n.find("certs"), std::string::npos) << n;
    }
    // Members carry the files byte for byte.
    std::map<str, str> files;
    // A second walk collects the contents. Type '0' is a regular file; directory entries carry no
    // content to compare.
    tar_walker w(a);
    tar_entry e;
    while (w.next(e))
        if (e.type == '0') files[e.name] = e.content;
    EXPECT_EQ(files[str("pbx.xml")].to_string(), slurp("pbx.xml"));
    EXPECT_EQ(files[str("domains/4.xml")].to_string(), slurp("domains/4.xml"));
}

TEST_F(backup, max_tar_leaves_out_what_does_not_fit) {
    populate();
    // Five digits with leading zeros, so the settings file keeps its size.
    set_setting(s_max_tar, str("99999"), true);
    int settings_size = (int)slurp("pbx.xml").size();
    // The space for the first member is a 512-byte header plus the content rounded up to whole
    // blocks. A file of 700 bytes takes 512 + 1024 = 1536, one of 1024 bytes takes the same.
    int used = 512 + (settings_size + 511) / 512 * 512;
    // Makes sure that the large limit really leaves room for the settings file and the two closing
    // blocks of 512 bytes each.
    ASSERT_LT(used + 1024, 99999);
    {
        // Room for everything: nothing is left out.
        set_setting(s_max_tar, str("99999"), true);
        log_capture log;
        EXPECT_FALSE(backup_configuration().empty());
        EXPECT_EQ(log.count("tar: Cannot add file because it would exceed the total size"), 0);
    }
    {
        // The settings file fits, no directory entry after it does, and the
        // two final blocks do not fit either: nothing to offer.
        set_setting(s_max_tar, str::format("%05d", used + 511), true);
        // The limit is itself stored in the settings file. If its text changed in length, the size
        // computed above would no longer hold.
        ASSERT_EQ((int)slurp("pbx.xml").size(), settings_size);
        log_capture log;
        EXPECT_TRUE(backup_configuration().empty());
        // One line, the repeats folded into "Last message repeated".
        EXPECT_EQ(log.count("tar: Cannot add file because it would exceed the total size"), 1);
    }
    // 600 bytes are less than one header and one block of content, so not even the settings file
    // fits.
    set_setting(s_max_tar, str("600"), true);
    EXPECT_TRUE(backup_configuration().empty());
}

TEST_F(backup, restore_brings_back_the_configuration_and_keeps_network_settings) {
    populate();
    set_setting(s_sys_name, str("before"), false);
    set_setting(s_eth0_address, str("192.0.2.1"), false);
    save_settings();
    str a = backup_configuration();

    // Changes after the backup.
    domains.delete_row(4);
    domains.set(9, str("name"), str("new.example"), true, false);
    set_setting(s_sys_name, str("after"), false);
    set_setting(s_eth0_address, str("198.51.100.7"), false);
    save_settings();
    put("recordings/new.wav", "RIFFnew");
    // The stray files check the cleaning outside the table folders: XML files and index.txt are
    // removed wherever they lie, while other files such as keep.txt stay.
    put("stray.xml", "<x/>");
    put("deep/er/index.txt", "7");
    put("deep/er/keep.txt", "kept");

    log_capture log;
    // The capture starts only now, so the counts below belong to this restore alone.
    EXPECT_TRUE(load_configuration_tar(a));
    EXPECT_EQ(log.count("Configuration: Successfully loaded configuration"), 1);
    EXPECT_EQ(log.count("Restart"), 1);

    EXPECT_EQ(domains.get(1, str("name")).to_string(), "example.com");
    EXPECT_EQ(domains.get(4, str("name")).to_string(), "b.example");
    // Row 9 must be gone from memory too, not only its file: the restart has to read the tables
    // afresh.
    EXPECT_FALSE(domains.has_row(9));
    EXPECT_EQ(extensions.get(2, str("password")).to_string(), "s3cret");
    EXPECT_EQ(get_setting(s_sys_name).to_string(), "before");
    // The host's own address is the one it had just before the restore.
    EXPECT_EQ(get_setting(s_eth0_address).to_string(), "198.51.100.7");
    // The kept address must also be in the file. Held only in memory, it would give way to the
    // archive's address at the next start.
    EXPECT_NE(slurp("pbx.xml").find("198.51.100.7"), std::string::npos);

    // Recordings are replaced as a whole, so one made after the backup is lost by the restore.
    EXPECT_FALSE(exists("recordings/new.wav"));
    EXPECT_FALSE(exists("stray.xml"));
    EXPECT_FALSE(exists("deep/er/index.txt"));
    EXPECT_FALSE(exists("domains/9.xml"));
    EXPECT_EQ(slurp("deep/er/keep.txt"), "kept");
    EXPECT_EQ(slurp("recordings/sub/personal2-1.wav"), "RIFFgreeting");
    // The prompt folders are never touched.
    EXPECT_EQ(slurp("audio_en/bi_1.wav"), "prompt");
    EXPECT_EQ(slurp("audio_en/index.txt"), "prompt list");
    // Restored files may hold passwords: owner only.
    struct stat st;
    ASSERT_EQ(stat("extensions/2.xml", &st), 0);
    // The mask 077 covers all rights of group and others.
    EXPECT_EQ(st.st_mode & 077, 0u);

    // A backup of the restored configuration is the same archive apart from
    // the time stamps (a second restore changes nothing).
    EXPECT_EQ(member_names(backup_configuration()), member_names(a));
}

TEST_F(backup, damaged_archives_change_nothing) {
    populate();
    str good = backup_configuration();
    std::string g = good.to_string();
    // Makes sure the archive is long enough for the cuts and replacements below.
    ASSERT_GT(g.size(), 4096u);

    // Offsets of the second header (the directory entry after pbx.xml).
    tar_walker w(good);
    tar_entry first, second;
    ASSERT_TRUE(w.next(first));
    ASSERT_TRUE(w.next(second));
    // The offset is where the member's header begins, a multiple of 512. The cases below add the
    // position of a header field to it.
    size_t h2 = (size_t)second.offset;

    // Overwrites bytes in a copy without changing its length, so every later header stays where it
    // was and only the intended field is damaged.
    auto with = [&](size_t at, const std::string& bytes) {
        std::string s = g;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    // The same, with the header's checksum made right again.
    auto with_sum = [&](size_t at, const std::string& bytes) {
        std::string s = with(at, bytes);
        // Rounds the position down to the start of its block, which is the header that holds the
        // field: 124 gives 0, h2 + 156 gives h2.
        fix_checksum(s, at / 512 * 512);
        return s;
    };
    struct damage {
        const char* what;
        std::string archive;
        // Null means that the wording is not checked; the archive must still be refused without a
        // change.
        const char* message;
    };
    // 700 bytes hold the first header and 188 bytes of content. The cases made with with_sum have
    // a valid checksum, so the refusal must come from the field itself. The bad length is left
    // with a wrong checksum and still expects the length message, so the length is read first.
    // 77777777777 in octal is 8589934591 bytes, far beyond the archive's end. Several cases are
    // damaged only after a good first member, which shows that the whole archive is checked before
    // anything is written.
    const damage cases[] = {
        {"empty", "", "Configuration: No tar file specified"},
        {"cut inside a member", g.substr(0, 700), "Configuration: Can not read tar file"},
        {"cut inside a header", g.substr(0, h2 + 200), "Configuration: This is not a tar file"},
        {"wrong checksum", with(h2 + 1, "X"), "Configuration: This is not a tar file"},
        {"invalid length", with(h2 + 124, "0000000x000"), "Configuration: Invalid length 0000000x000"},
        {"member larger than the archive", with_sum(124, "77777777777"), "Configuration: Can not read tar file"},
        {"link entry", with_sum(h2 + 156, "2"), "Configuration: This is not a tar file"},
        {"directory entry with a length", with_sum(h2 + 124, "00000000001"), "Configuration: This is not a tar file"},
        {"garbage block", g.substr(0, h2) + std::string(512, 'g') + g.substr(h2 + 512), nullptr},
        {"not a tar file", std::string(5000, 'A'), "Configuration: This is not a tar file"},
    };
    // Taken once before the loop, so a change made by an earlier case would also show in the later
    // ones.
    auto before = snapshot();
    int domain_rows = domains.row_count();
    for (const damage& d : cases) {
        log_capture log;
        EXPECT_FALSE(load_configuration_tar(str::from(d.archive))) << d.what;
        if (d.message) { EXPECT_EQ(log.count(d.message), 1) << d.what; }
        EXPECT_EQ(log.count("Configuration: Successfully loaded configuration"), 0) << d.what;
        // A refused archive must not restart either, as that would drop the running state for
        // nothing.
        EXPECT_EQ(log.count("Restart"), 0) << d.what;
        EXPECT_EQ(snapshot(), before) << d.what;
        EXPECT_EQ(domains.row_count(), domain_rows) << d.what;
    }
}

TEST_F(backup, names_outside_the_working_directory_are_refused) {
    // Some names point outside the test's own directory, where files of other runs could lie. The
    // random part makes sure that a file found there came from this run.
    std::string tag = random_hex(8).to_string();
    std::string evil = "evil-" + tag + ".xml";
    put("keep.txt", "kept");
    // Old content in the folder, one file of it in a subfolder, to show how far a directory entry
    // clears.
    put("domains/notes.txt", "old");
    put("domains/sub/f.txt", "old");
    tar_archive t;
    // Three ways to leave the working directory: going up at once, an absolute path, and going up
    // from inside a folder that may be written.
    t.add_file(str::from("../" + evil), str("<evil/>"));
    t.add_file(str::from("/tmp/" + evil), str("<evil/>"));
    t.add_file(str::from("recordings/../../" + evil), str("<evil/>"));
    // A backslash is refused as well, although it is an ordinary character in a file name here.
    t.add_file(str("a\\b.xml"), str("<evil/>"));
    t.add_directory(str("."));          // "./": would empty the working directory
    t.add_directory(str(""));           // "/": absolute
    t.add_directory(str("recordings/.."));
    t.add_directory(str("domains"));
    // A leading "./" is harmless and gets removed, so this member is restored as domains/1.xml.
    t.add_file(str("./domains/1.xml"), str("<row><name>ok</name></row>"));
    log_capture log;
    // Refused names are skipped and logged but do not count as failures, so the restore still
    // succeeds.
    EXPECT_TRUE(load_configuration_tar(t.finish()));
    EXPECT_FALSE(exists("../" + evil));
    EXPECT_FALSE(exists("/tmp/" + evil));
    EXPECT_FALSE(exists("a\\b.xml"));
    EXPECT_EQ(slurp("keep.txt"), "kept");
    EXPECT_EQ(log.count("Configuration: Skipping ../" + evil + ", it is no name inside the working directory"), 1);
    EXPECT_EQ(log.count("Configuration: Skipping ./, it is no name inside the working directory"), 1);
    EXPECT_EQ(log.count("Configuration: Skipping /, it is no name inside the working directory"), 1);
    // The directory entry emptied only that directory, before its file came.
    EXPECT_FALSE(exists("domains/notes.txt"));
    EXPECT_FALSE(exists("domains/sub"));
    EXPECT_EQ(domains.get(1, str("name")).to_string(), "ok");
}

TEST_F(backup, failed_writes_are_reported_after_the_restore_runs_to_its_end) {
    // A plain file stands where a folder would be needed. This fails whatever rights the test runs
    // with, unlike a folder without write permission, which would not stop root.
    put("blocker", "a file where a directory is needed");
    tar_archive t;
    // The settings file goes into the archive because the cleaning removes the one on disk;
    // without it the restart would lose the log settings this test relies on.
    t.add_file(str("pbx.xml"), str::from(slurp("pbx.xml")));
    t.add_file(str("blocker/1.xml"), str("<row/>"));
    // Comes after the member that fails, so its row proves that the restore went on.
    t.add_file(str("domains/1.xml"), str("<row><name>written</name></row>"));
    log_capture log;
    EXPECT_FALSE(load_configuration_tar(t.finish()));
    EXPECT_EQ(log.count("Configuration: Could not restore blocker/1.xml"), 1);
    EXPECT_EQ(log.count("Configuration: Successfully loaded configuration"), 0);
    EXPECT_EQ(log.count("Configuration: Restore incomplete, 1 entries could not be restored"), 1);
    // The old files are already gone by then, so the restart has to happen even though the result
    // is false; otherwise memory and disk would differ.
    EXPECT_EQ(log.count("Restart"), 1);
    EXPECT_EQ(domains.get(1, str("name")).to_string(), "written");
}

TEST_F(backup, archive_without_settings_file_restarts_with_defaults) {
    set_setting(s_sys_name, str("custom"), true);
    // Written past the table, as a file only. The archive has no directory entry for domains, so
    // it must be the general cleaning that removes it.
    put("domains/7.xml", "old row");
    tar_archive t;
    t.add_file(str("domains/1.xml"), str("<row><name>only</name></row>"));
    EXPECT_TRUE(load_configuration_tar(t.finish()));
    // The cleaning removed the settings file; the restart read none.
    EXPECT_EQ(get_setting(s_sys_name).to_string(), "");
    // Just the archive's row is left; neither file nor row 7 survives.
    EXPECT_EQ(domains.row_count(), 1);
    EXPECT_EQ(domains.get(1, str("name")).to_string(), "only");
}

TEST_F(backup, archive_made_with_gnu_tar_restores) {
    // Depends on the system's tar command, so the test is skipped where there is none.
    if (system("tar --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tar";
    populate();
    fs::create_directories("src");
    put("src/pbx.xml", slurp("pbx.xml"));
    put("src/domains/3.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row><name>gnu.example</name></row>");
    put("src/domains/index.txt", "4");
    // Packing "." gives names that start with "./", and an entry for "./" itself. The latter is
    // the one the log reports as skipped, while the files are restored under their plain names.
    ASSERT_EQ(system("tar --format=ustar -C src -cf gnu.tar . 2>/dev/null"), 0);
    str archive = str::from(slurp("gnu.tar"));
    // The sources and the archive file are removed after reading, so the restored files can only
    // come from the bytes in memory.
    fs::remove_all("src");
    fs::remove("gnu.tar");
    put("keep.txt", "kept");
    log_capture log;
    EXPECT_TRUE(load_configuration_tar(archive));
    EXPECT_EQ(log.count("Configuration: Skipping ./, it is no name inside the working directory"), 1);
    EXPECT_EQ(log.count("Configuration: Successfully loaded configuration"), 1);
    EXPECT_EQ(domains.get(3, str("name")).to_string(), "gnu.example");
    // Row 1 was made by populate() and is not in this archive, so it has to disappear.
    EXPECT_FALSE(domains.has_row(1));
    EXPECT_EQ(slurp("keep.txt"), "kept");
    // The archive's "./pbx.xml" is the settings file: it was read again.
    EXPECT_EQ(get_setting(s_log_length).to_string(), "100000");
}

// Accepted names come back in a short form without ".", doubled or closing slashes. A ".." between
// slashes is refused and not worked out, even for "a/../b", which would stay inside; dots within a
// name, as in "a..b" or ".hidden", are fine. Names that mean the directory itself, such as "./",
// are refused too, because clearing it would remove everything. Backslashes and control characters
// are refused as well.
TEST(confine_to_working_directory, table) {
    struct c {
        const char* name;
        const char* path;   // "" = refused
    } cases[] = {
        {"pbx.xml", "pbx.xml"},
        {"./pbx.xml", "pbx.xml"},
        {"domains/", "domains"},
        {"domains//1.xml", "domains/1.xml"},
        {"a/./b", "a/b"},
        {".hidden", ".hidden"},
        {"a..b", "a..b"},
        {"", ""},
        {".", ""},
        {"./", ""},
        {".//.", ""},
        {"/", ""},
        {"/etc/passwd", ""},
        {"..", ""},
        {"../x", ""},
        {"a/../b", ""},
        {"a/..", ""},
        {"a\\b", ""},
        {"..\\x", ""},
        {"a\nb", ""},
        {"a\x7f", ""},
    };
    for (const c& x : cases)
        EXPECT_EQ(confine_to_working_directory(str(x.name)).to_string(), x.path) << x.name;
}

}  // namespace

// Hooks for the outside checks of tests/integration/backup_test.sh: they do
// nothing unless the script names where to write or what to restore.
namespace {

std::string env(const char* name) {
    const char* v = getenv(name);
    // An unset variable reads like an empty one, so the callers need only one test.
    return v ? v : "";
}

TEST_F(backup, external_write_artifacts) {
    // The folder must exist already: the output streams do not create it.
    std::string out = env("TOLVARD_BACKUP_OUT");
    if (out.empty()) GTEST_SKIP() << "TOLVARD_BACKUP_OUT not set";
    populate();
    // Characters with a meaning in XML, so the outside check sees how the settings file and a
    // table row escape them.
    set_setting(s_sys_name, str("<Tolvard & \"friends\">"), true);
    domains.set(6, str("name"), str("quote\"amp&lt<gt>apos'"), true, false);
    mohs.set(1, str("name"), str("music"), true, false);
    // Exactly one block of content, so no padding may follow. The empty file below is the other
    // edge: a header with no content block.
    put("recordings/exactly512.wav", std::string(512, 'b'));
    put("recordings/empty.wav", "");
    std::string bin;
    // 7 shares no factor with 256, so the first 256 steps produce each byte value once, zero bytes
    // included.
    for (int i = 0; i < 3000; i++) bin += (char)(i * 7);
    put("recordings/binary.wav", bin);
    // "recordings/" has 11 characters, so the whole member name comes to 98.
    put("recordings/" + std::string(98 - 11, 'n'), "longest name");
    str a = backup_configuration();
    ASSERT_FALSE(a.empty());
    str x = export_settings_xml();
    std::ofstream(out + "/backup.tar", std::ios::binary) << a.to_string();
    std::ofstream(out + "/export.xml", std::ios::binary) << x.to_string();
    // The working directory as it was, to compare the members with.
    fs::copy(".", out + "/work", fs::copy_options::recursive);
}

// Has no fixture: the script chooses the directory, and the test prepares the global state itself.
TEST(backup_external, restore_archive) {
    std::string archive = env("TOLVARD_RESTORE_ARCHIVE");
    std::string dir = env("TOLVARD_RESTORE_DIR");
    if (archive.empty() || dir.empty()) GTEST_SKIP() << "TOLVARD_RESTORE_ARCHIVE or TOLVARD_RESTORE_DIR not set";
    // Read before the change of directory, so a relative archive path still refers to the place
    // the program was started from.
    str bytes = str::from(slurp(archive));
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof old));
    ASSERT_EQ(chdir(dir.c_str()), 0);
    settings_file_name = "pbx.xml";
    // Rows of tests that ran earlier in this process must go before the directory's own settings
    // and tables are loaded.
    reset_tables();
    load_settings();
    load_database();
    // The result is stored and not asserted, as a refusal can be just what the script wants to
    // see.
    bool ok = load_configuration_tar(bytes);
    // Written after the restore, so its cleaning cannot affect the file and the snapshot of the
    // outcome is complete.
    std::ofstream("restore-result.txt") << (ok ? "restored" : "refused") << "\n";
    // The working directory belongs to the whole process; later tests would otherwise run in the
    // script's directory.
    ASSERT_EQ(chdir(old), 0);
}

}  // namespace
