// The system group of form actions, through the form handler: restore,
// upload, dumps, host commands, the log, certificates, the access list,
// edited pages, plug-and-play, music on hold and the settings form.
#include "webpages/form_handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config/tar.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/ip.h"
#include "core/log.h"
#include "config/ringtone_entries.h"
#include "security/builtin_certificate.h"
#include "security/hash_text.h"
#include "security/x509.h"
#include "sipserver/access_list.h"
#include "messaging/system_email.h"
#include "webpages/moh_form.h"
#include "webpages/settings_form.h"
#include "webpages_fixture.h"

using namespace webpages_test;
namespace fs = std::filesystem;

namespace {

using fields = std::vector<std::pair<std::string, std::string>>;

// A file that does not exist also gives an empty string. Tests that must tell a missing file from
// an empty one ask fs::exists instead.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A WAV header of 8000 Hz mono 16-bit PCM with a few samples.
std::string wav_file() {
    // WAV numbers are little-endian, lowest byte first: 8000 is 0x1F40 and becomes the bytes 40 1F
    // 00 00.
    auto u32 = [](uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; };
    auto u16 = [](uint16_t v) { return std::string{(char)v, (char)(v >> 8)}; };
    // Sixteen zero bytes are eight silent samples of two bytes each.
    std::string data(16, '\0');
    // The format chunk: 16 bytes long, format 1 (PCM), one channel, 8000 samples a second, 16000
    // bytes a second (8000 x 2), 2 bytes a sample, 16 bits.
    std::string fmt = "fmt " + u32(16) + u16(1) + u16(1) + u32(8000) + u32(16000) + u16(2) + u16(16);
    std::string body = "WAVE" + fmt + "data" + u32((uint32_t)data.size()) + data;
    // The RIFF size leaves out its own eight bytes: 4 for "WAVE", 24 for the format chunk and 24
    // for the data chunk give 52, in a file of 60 bytes.
    return "RIFF" + u32((uint32_t)body.size()) + body;
}

// Posts forms through the form handler and judges them by the log lines, tables, settings and
// files they leave behind. Relative paths in the tests are paths in the scratch working directory.
class system_actions : public fixture {
protected:
    void SetUp() override {
        fixture::SetUp();
        old_default = default_config_name;
        // The running black and white lists are kept apart from the accesslist table, so reading
        // the table anew would not empty them. They are cleared before and after each test.
        clear_bw_lists();
        // The tests count rows from zero, so these five tables must start out empty. Reading them
        // from a folder also gives them a place for the row files that some tests look at.
        for (table* t : {&certificates, &accesslist, &webpages, &pnp_parms, &mohs}) read_table(*t, str("t"), 0, 0);
    }
    void TearDown() override {
        default_config_name = old_default;
        clear_bw_lists();
        fixture::TearDown();
    }
    // Posts the fields as a session of those rights (administrator by
    // default) and returns the log lines the request wrote.
    std::vector<std::string> post(const fields& f, int rights = 0) {
        // Opened before the request is built, and anew for each call, so the returned lines belong
        // to this one post and two posts can be compared.
        test_support::marked_log log(true);
        http_request& r = request(rights);
        std::map<str, str> form;
        // The pairs end up in a map, so a name given twice keeps only its last value.
        for (auto& [n, v] : f) form[s(n)] = s(v);
        r.detached_output = str();
        r.handle_form(s("x.htm"), form);
        return log.lines();
    }
    // Compares whole lines: a text that is only part of a longer line does not count.
    static int count(const std::vector<std::string>& lines, const std::string& text) {
        int n = 0;
        for (auto& l : lines)
            if (l == text) n++;
        return n;
    }
    // For lines whose end varies, and for showing that no line of a kind was written at all.
    static bool has_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
        for (auto& l : lines)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // The form in which the log may show a session id: its first four characters and three dots.
    std::string short_id() const { return std::string(session_name).substr(0, 4) + "..."; }
    str old_default;
};

}  // namespace

TEST_F(system_actions, upload_writes_inside_the_working_directory_only) {
    auto lines = post({{"upload", "1"}, {"name", "html/extra.txt"}, {"file", "hello"}});
    EXPECT_EQ(slurp("html/extra.txt"), "hello");
    EXPECT_EQ(count(lines, "Uploaded file html/extra.txt (5 bytes)"), 1);
    // Paths that climb out, an absolute path, the bare parent folder and an empty name.
    // "a/../../x" starts harmlessly but goes one folder down and two up, so it ends outside.
    for (const char* bad : {"../../etc/x", "/etc/x", "a/../../x", "..", ""}) {
        lines = post({{"upload", "1"}, {"name", bad}, {"file", "evil"}});
        EXPECT_EQ(count(lines, std::string("Upload: ") + bad + " refused, not a path inside the working directory"), 1)
            << bad;
        EXPECT_FALSE(has_prefix(lines, "Uploaded file")) << bad;
    }
    // This is where the first of the names, "../../etc/x", would have landed, seen from the
    // working directory.
    EXPECT_FALSE(fs::exists(fs::path(dir.path()).parent_path().parent_path() / "etc/x"));
    // An empty file writes nothing, whatever the name.
    lines = post({{"upload", "1"}, {"name", "empty.txt"}, {"file", ""}});
    EXPECT_FALSE(fs::exists("empty.txt"));
    EXPECT_FALSE(has_prefix(lines, "Uploaded file"));
}

TEST_F(system_actions, host_commands_reach_host_control_once_each) {
    for (const char* key : {"restart", "shutdown", "pbxstop", "pbxrestart", "upgradepbx", "restartsysservice"}) {
        auto lines = post({{key, "1"}});
        int refused = 0;
        for (auto& l : lines)
            if (l.rfind("Host control: ", 0) == 0 && l.find("refused, not an appliance build") != std::string::npos)
                refused++;
        // Exactly one, so a key that set off two operations would fail as well as one that set off
        // none.
        EXPECT_EQ(refused, 1) << key;
        // A user of another rank never reaches it.
        lines = post({{key, "1"}}, 1);
        EXPECT_FALSE(has_prefix(lines, "Host control: ")) << key;
    }
}

// Each host command runs its own operation of the frame (installed at
// start-up): the line that operation logs first.
TEST_F(system_actions, each_host_command_runs_its_own_operation) {
    // The line is compared whole, so it stands here exactly as the operation logs it, spelling
    // included.
    struct {
        const char* key;
        const char* line;
    } cases[] = {
        {"restart", "Host control: reboot refused, not an appliance build"},
        {"shutdown", "Host control: power-off refused, not an appliance build"},
        {"pbxstop", "Stopping PBX"},
        {"pbxrestart", "Restaring PBX"},
        {"upgradepbx", "Upgrading PBX"},
        {"restartsysservice", "Restarting the system services"},
    };
    for (auto& c : cases) EXPECT_EQ(count(post({{c.key, "1"}}), c.line), 1) << c.key;
}

// "getconfig" with an address hands it to the frame's configuration fetch
// (installed at start-up), which asks the HTTP client for it.
TEST_F(system_actions, getconfig_hands_the_address_to_the_configuration_fetch) {
    // The address has no host, so the HTTP client gives up without contacting anyone, and its log
    // line proves that the address reached it.
    auto lines = post({{"getconfig", "1"}, {"pnp_uri", "http://"}});
    EXPECT_EQ(count(lines, "HTTP client: Cannot resolve URL http://"), 1);
}

TEST_F(system_actions, restore_fetch_and_archive_lines_name_a_short_session_id) {
    // The text is 14 bytes long, the number the log line must show. That line is written even
    // though the content is no archive.
    auto lines = post({{"savetar", "1"}, {"tar", "not an archive"}});
    EXPECT_EQ(count(lines, "Restore config (14 bytes, session=" + short_id() + ")"), 1);
    // The full session id must not turn up in any line of the request, not just in the restore
    // line.
    for (auto& l : lines) EXPECT_EQ(l.find(session_name), std::string::npos) << l;
    // An empty upload does not even start a restore.
    lines = post({{"savetar", "1"}, {"tar", ""}});
    EXPECT_FALSE(has_prefix(lines, "Restore config"));
    // restore does not match without a default archive name: the chain goes on.
    default_config_name = str();
    // The upload in the same form is a probe: its file appears only if the handler went on past
    // "restore".
    lines = post({{"restore", "1"}, {"upload", "1"}, {"name", "after.txt"}, {"file", "x"}});
    EXPECT_FALSE(has_prefix(lines, "Restore default config"));
    EXPECT_TRUE(fs::exists("after.txt"));
    // Now a name is set and "restore" matches, although no such file exists. The action counts as
    // taken, so the upload after it must not run.
    default_config_name = str("missing-default.tar");
    lines = post({{"restore", "1"}, {"upload", "1"}, {"name", "after2.txt"}, {"file", "x"}});
    EXPECT_EQ(count(lines, "Restore default config (session=" + short_id() + ")"), 1);
    EXPECT_FALSE(fs::exists("after2.txt"));
    // getconfig without an address does not fall back to the default archive.
    lines = post({{"getconfig", "1"}, {"pnp_uri", ""}});
    EXPECT_FALSE(has_prefix(lines, "Request config from"));
}

TEST_F(system_actions, a_restored_archive_without_settings_keeps_the_settings_file) {
    set_setting_raw(s_dns_domain_name, str("kept.example"));
    // Saved first, so that the file on disk and the settings in memory both hold the value that
    // the restore must leave alone.
    save_settings();
    // An archive with a domain index and a page file but no settings file.
    tar_archive t;
    t.add_directory(str("domains/"));
    t.add_file(str("domains/index.txt"), str("1"));
    t.add_file(str("html/restored.txt"), str("from the archive"));
    auto lines = post({{"savetar", "1"}, {"tar", S(t.finish())}});
    EXPECT_TRUE(has_prefix(lines, "Restore config ("));
    EXPECT_EQ(count(lines, "Restore config: the archive holds no settings file, the running one is kept"), 1);
    EXPECT_EQ(slurp("html/restored.txt"), "from the archive");
    // Both places are checked: the file, which the next start would read, and the value in use
    // now.
    EXPECT_NE(slurp(S(settings_file_name)).find("kept.example"), std::string::npos);
    EXPECT_EQ(S(get_setting(s_dns_domain_name)), "kept.example");
    // An archive with its own settings file brings them.
    set_setting_raw(s_dns_domain_name, str("archived.example"));
    save_settings();
    tar_archive with;
    with.add_file_from_disk(settings_file_name);
    str archive = with.finish();
    set_setting_raw(s_dns_domain_name, str("running.example"));
    save_settings();
    lines = post({{"savetar", "1"}, {"tar", S(archive)}});
    EXPECT_EQ(count(lines, "Restore config: the archive holds no settings file, the running one is kept"), 0);
    EXPECT_EQ(S(get_setting(s_dns_domain_name)), "archived.example");
    // A damaged archive changes nothing.
    lines = post({{"savetar", "1"}, {"tar", "garbage that is no tar archive"}});
    EXPECT_EQ(S(get_setting(s_dns_domain_name)), "archived.example");
    EXPECT_EQ(slurp("html/restored.txt"), "from the archive");
}

TEST_F(system_actions, the_default_archive_keeps_the_running_settings) {
    set_setting_raw(s_dns_domain_name, str("kept.example"));
    save_settings();
    // No settings file is added to this archive either, so a restore through the default name has
    // to follow the same rule as an uploaded one.
    tar_archive t;
    t.add_directory(str("domains/"));
    t.add_file(str("html/default-marker.txt"), str("default"));
    put("my-default.tar", S(t.finish()));
    default_config_name = str("my-default.tar");
    auto lines = post({{"restore", "1"}});
    EXPECT_EQ(count(lines, "Restore default config (session=" + short_id() + ")"), 1);
    EXPECT_EQ(slurp("html/default-marker.txt"), "default");
    EXPECT_EQ(S(get_setting(s_dns_domain_name)), "kept.example");
    EXPECT_NE(slurp(S(settings_file_name)).find("kept.example"), std::string::npos);
}

TEST_F(system_actions, dumps_and_clearlog_as_a_field) {
    post({{"quickdump", "1"}});
    // The file name goes on after "quickinfo_" with a part the test does not fix, so the folder is
    // searched for the beginning.
    bool quick = false;
    if (fs::exists("dump"))
        for (auto& e : fs::directory_iterator("dump"))
            if (e.path().filename().string().rfind("quickinfo_", 0) == 0) quick = true;
    EXPECT_TRUE(quick);
    post({{"dump", "1"}});
    EXPECT_TRUE(fs::exists("dump/info.txt"));
    {
        // Handled without post(), which would open a log of its own for each form. Here one log
        // has to span the written line and both forms.
        test_support::marked_log log(true);
        write_log(LOG_WEB, 0, str("before the clear"), str::null);
        http_request& r = request(0);
        // "clearlog.x" is the kind of name a browser sends for an image button. It must not clear
        // the log; only the plain "clearlog" below does.
        r.handle_form(s("x.htm"), {{s("clearlog.x"), s("3")}});
        EXPECT_EQ(test_support::count_logged("before the clear"), 1);
        r.handle_form(s("x.htm"), {{s("clearlog"), s("1")}});
        EXPECT_EQ(test_support::count_logged("before the clear"), 0);
    }
}

TEST_F(system_actions, certificates_one_row_per_subject_and_type) {
    str pem = certificate::builtin_certificate_pem(), key = certificate::builtin_private_key_pem();
    // Loads the same certificate only to learn its common name, which the rows and the store use
    // as the subject.
    certificate probe;
    probe.set_pem(certificate::c_default, pem, key);
    std::string subject = S(probe.common_name);
    // With an empty subject the searches below would prove nothing.
    ASSERT_FALSE(subject.empty());
    post({{"importcert", "1"}, {"public", S(pem)}, {"private", S(key)}, {"type", "domain"}});
    // The same certificate and type a second time must change the existing row, so the count stays
    // at 1.
    post({{"importcert", "1"}, {"public", S(pem)}, {"private", S(key)}, {"type", "domain"}});
    EXPECT_EQ(certificates.row_count(), 1);
    EXPECT_TRUE(certificate::exists(str("domain"), s(subject)));
    // The type belongs to the key: the same subject as "server" gets a row of its own.
    post({{"importcert", "1"}, {"public", S(pem)}, {"private", S(key)}, {"type", "server"}});
    ASSERT_EQ(certificates.row_count(), 2);
    int row = certificates.find2(str("subject"), s(subject), str("type"), str("domain"));
    ASSERT_NE(row, 0);
    EXPECT_EQ(S(certificates.get(row, str("private"))), S(key));
    // The row file holds a private key: readable by the owner only.
    struct stat st;
    ASSERT_EQ(stat(S(certificates.row_file_path(row)).c_str(), &st), 0);
    // 077 masks the rights of the group and of all others; none of those bits may be set.
    EXPECT_EQ(st.st_mode & 077, 0u);
    // Garbage stores nothing.
    post({{"importcert", "1"}, {"public", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"},
          {"private", "junk"}, {"type", "domain"}});
    post({{"importcert", "1"}, {"public", "garbage"}, {"type", "domain"}});
    EXPECT_EQ(certificates.row_count(), 2);
    // Deletion removes the store entry and the row.
    post({{"deletecert", std::to_string(row)}});
    EXPECT_FALSE(certificates.has_row(row));
    EXPECT_FALSE(certificate::exists(str("domain"), s(subject)));
    // The entry of the other type has the same subject and must survive, so a deletion has to go
    // by type and subject together.
    EXPECT_TRUE(certificate::exists(str("server"), s(subject)));
    // TearDown of this class does not empty the certificate store, so the remaining entry is taken
    // out by hand.
    certificate::remove(str("server"), s(subject));
    // A row with an empty subject stays.
    int unnamed = certificates.create_row(false);
    certificates.set(unnamed, str("type"), str("domain"), true, false);
    post({{"deletecert", std::to_string(unnamed)}});
    EXPECT_TRUE(certificates.has_row(unnamed));
    // No row has this id; the handler must simply get through it.
    post({{"deletecert", "999"}});
    // The built-in CA is never trusted for clients.
    auto lines = post({{"importcert", "1"}, {"public", builtin_ca_certificate}, {"type", "client"}});
    EXPECT_TRUE(has_prefix(lines, "Certificate import: the built-in CA is not trusted for clients"));
    EXPECT_EQ(certificates.count(str("type"), str("client")), 0);
}

TEST_F(system_actions, access_list_entries) {
    // One posted entry and what must be stored for it. The type "true" allows the addresses and
    // "false" blocks them.
    struct row {
        const char* ip;
        const char* mask;
        const char* type;
        const char* adr;  // null: refused
        const char* stored_type;
    };
    // An IPv4 mask above 32, a negative one, text or nothing is refused, and so is an IPv6 mask
    // above 128. Only the exact word "true" allows: "True" is stored as "false". IPv6 addresses
    // are stored in brackets, whether they were typed with them or not.
    const row rows[] = {
        {"10.1.2.3", "32", "true", "10.1.2.3", "true"},
        {"10.1.2.0", "24", "True", "10.1.2.0", "false"},
        {"10.9.9.9", "33", "false", nullptr, nullptr},
        {"10.9.9.9", "-1", "false", nullptr, nullptr},
        {"10.9.9.9", "x", "false", nullptr, nullptr},
        {"10.9.9.9", "", "false", nullptr, nullptr},
        {"2001:db8::1", "64", "false", "[2001:db8::1]", "false"},
        {"[2001:db8::2]", "128", "true", "[2001:db8::2]", "true"},
        {"2001:db8::3", "129", "true", nullptr, nullptr},
        {"not an address", "32", "false", nullptr, nullptr},
        {"", "32", "false", nullptr, nullptr},
    };
    for (const row& r : rows) {
        int before = accesslist.row_count();
        post({{"addaccess", "1"}, {"ip", r.ip}, {"netmask", r.mask}, {"type", r.type}});
        if (!r.adr) {
            EXPECT_EQ(accesslist.row_count(), before) << r.ip << "/" << r.mask;
            // For a refused entry an unchanged row count is all there is to check.
            continue;
        }
        // Searched by the stored form of the address, so "2001:db8::1" is found only if the
        // brackets were added.
        int id = accesslist.find2(str("adr"), str(r.adr), str("mask"), str(r.mask));
        ASSERT_NE(id, 0) << r.ip;
        EXPECT_EQ(S(accesslist.get(id, str("type"))), r.stored_type) << r.ip;
        // The row must be on disk as soon as the form is handled, or the entry would be lost at
        // the next start.
        EXPECT_TRUE(fs::exists(S(accesslist.row_file_path(id)))) << r.ip;
    }
    // The same entry again changes the one row.
    int n = accesslist.row_count();
    // Address and mask together identify an entry; the type is the part that changes. This one
    // turns from allowed to blocked.
    post({{"addaccess", "1"}, {"ip", "10.1.2.3"}, {"netmask", "32"}, {"type", "false"}});
    EXPECT_EQ(accesslist.row_count(), n);
    // The black /24 decides for its addresses, a white /32 inside it wins.
    str a = parse_ip_address(str("10.1.2.3"));
    // Blocked twice over at this point, by its own /32 entry and by the /24 around it.
    EXPECT_FALSE(is_address_allowed(a));
    post({{"addaccess", "1"}, {"ip", "10.1.2.3"}, {"netmask", "32"}, {"type", "true"}});
    EXPECT_TRUE(is_address_allowed(a));
    // Covered by the /24 only, so the allowed neighbour does not help it.
    EXPECT_FALSE(is_address_allowed(parse_ip_address(str("10.1.2.77"))));
    // "da" removes the entry from the running lists and the row.
    int id = accesslist.find2(str("adr"), str("10.1.2.3"), str("mask"), str("32"));
    post({{"da", std::to_string(id)}});
    EXPECT_FALSE(accesslist.has_row(id));
    EXPECT_FALSE(fs::exists(S(accesslist.row_file_path(id))));
    // Without its own entry the address falls back to the blocked /24, which shows that the
    // running list was changed and not only the table.
    EXPECT_FALSE(is_address_allowed(a));
    // Lies outside the /24. An address that no entry covers is allowed.
    EXPECT_TRUE(is_address_allowed(parse_ip_address(str("10.1.3.1"))));
}

// Page name, domain and user together are the key: the second post overwrites the text of the
// first, the third has another domain and adds a row.
TEST_F(system_actions, edited_pages_keep_one_row_per_page_domain_and_user) {
    post({{"templates", "1"}, {"page", "reg_a.htm"}, {"domain", "3"}, {"user", ""}, {"content", "one"}});
    post({{"templates", "1"}, {"page", "reg_a.htm"}, {"domain", "3"}, {"user", ""}, {"content", "two"}});
    post({{"templates", "1"}, {"page", "reg_a.htm"}, {"domain", "4"}, {"user", ""}, {"content", "other"}});
    ASSERT_EQ(webpages.row_count(), 2);
    int row = webpages.find2(str("name"), str("reg_a.htm"), str("domain"), str("3"));
    EXPECT_EQ(S(webpages.get(row, str("content"))), "two");
    EXPECT_FALSE(webpages.get(row, str("timestamp")).empty());
    // A domain administrator changes nothing.
    post({{"templates", "1"}, {"page", "reg_b.htm"}, {"domain", "3"}, {"content", "x"}}, 1);
    EXPECT_EQ(webpages.row_count(), 2);
}

TEST_F(system_actions, an_edited_ring_tone_description_takes_effect_at_once) {
    // The page posted below must have exactly this name for its save to reload the ring tones.
    set_setting_raw(s_ring_description, str("ringtones.xml"));
    set_setting_raw(s_pnp_description, str("pnp.xml"));
    // The number of entries at the start is not known, so the test only asks whether it grows.
    int before = ringtone_entries_size();
    std::string tones = "<ringtones><tone name=\"edited_tone_a\" type=\"x\"><vendor type=\"alert-info\" "
                        "ua=\"\">a</vendor></tone></ringtones>";
    // Saved as a page with empty domain and user, the text replaces the ring tone description for
    // the whole system.
    post({{"templates", "1"}, {"page", "ringtones.xml"}, {"domain", ""}, {"user", ""}, {"content", tones}});
    EXPECT_GT(ringtone_entries_size(), before);
    // templates keeps the text in the table only; loadcore writes the file.
    EXPECT_FALSE(fs::exists("html/ringtones.xml"));
    before = ringtone_entries_size();
    std::string more = "<ringtones><tone name=\"edited_tone_b\" type=\"y\"><vendor type=\"alert-info\" "
                       "ua=\"\">b</vendor></tone></ringtones>";
    // The second way in: "loadcore" takes the text in the field "ringtones", writes the file and
    // reloads the entries too.
    post({{"loadcore", "1"}, {"ringtones", more}});
    EXPECT_GT(ringtone_entries_size(), before);
    EXPECT_EQ(slurp("html/ringtones.xml"), more);
    // A page of another name reloads nothing.
    before = ringtone_entries_size();
    std::string other = "<ringtones><tone name=\"edited_tone_c\" type=\"z\"><vendor type=\"alert-info\" "
                        "ua=\"\">c</vendor></tone></ringtones>";
    post({{"templates", "1"}, {"page", "other.xml"}, {"content", other}});
    EXPECT_EQ(ringtone_entries_size(), before);
}

TEST_F(system_actions, plug_and_play_parameters_and_descriptions) {
    // "savepnp" only fills rows that exist already, so both parameters are created before the
    // post.
    int p = pnp_parms.create_row(false);
    pnp_parms.set(p, str("name"), str("ntp_server"), true, false);
    int q = pnp_parms.create_row(false);
    pnp_parms.set(q, str("name"), str("savepnp"), true, false);
    // "ntp_server" matches a row and gets its value. "unknown" matches none and must not create
    // one, hence the count of 2 below.
    post({{"savepnp", "1"}, {"ntp_server", "pool.example"}, {"unknown", "x"}});
    EXPECT_EQ(S(pnp_parms.get(p, str("value"))), "pool.example");
    // The key field itself is looked up like any other.
    EXPECT_EQ(S(pnp_parms.get(q, str("value"))), "1");
    EXPECT_EQ(pnp_parms.row_count(), 2);

    set_setting_raw(s_pnp_description, str("pnp.xml"));
    set_setting_raw(s_ring_description, str("ringtones.xml"));
    // Only the ring tone field is posted, so the other description file must not appear, not even
    // as an empty one.
    post({{"loadcore", "1"}, {"ringtones", "<ringtones/>"}});
    EXPECT_EQ(slurp("html/ringtones.xml"), "<ringtones/>");
    EXPECT_FALSE(fs::exists("html/pnp.xml"));
    // A description name leading out of the folder is refused.
    set_setting_raw(s_pnp_description, str("../../outside.xml"));
    auto lines = post({{"loadcore", "1"}, {"pnp", "<pnp/>"}});
    EXPECT_EQ(count(lines, "Description: html/../../outside.xml refused, not a path inside the working directory"), 1);
    EXPECT_FALSE(fs::exists(fs::path(dir.path()).parent_path() / "outside.xml"));
    set_setting_raw(s_pnp_description, str("pnp.xml"));
}

TEST_F(system_actions, music_on_hold_keys) {
    // Without a "moh" field the form makes a new entry. The upload is a real WAV file, so it is
    // stored under the given name in audio_moh.
    auto lines = post({{"savemoh", "1"}, {"name", "Radio"}, {"type", "file"}, {"file", "radio.wav"},
                       {"upload", wav_file()}, {"domain", "2"}});
    ASSERT_EQ(mohs.row_count(), 1);
    int row = mohs.first_row_id();
    EXPECT_EQ(slurp("audio_moh/radio.wav"), wav_file());
    EXPECT_EQ(count(lines, "MoH: audio_moh/radio.wav is has been created on the PBX"), 1);
    // The source text is made of the type, a colon and the file field, here "file" and
    // "radio.wav".
    EXPECT_EQ(S(mohs.get(row, str("string"))), "file:radio.wav");
    EXPECT_EQ(S(mohs.get(row, str("domain"))), "2");
    // The form variables are emptied after the save.
    EXPECT_EQ(S(session()->get_variable(str("moh_name"))), "");
    // Not a WAV file: the row changes, its file does not.
    lines = post({{"savemoh", "1"}, {"moh", std::to_string(row)}, {"name", "Radio 2"}, {"type", "file"},
                  {"file", "text.wav"}, {"upload", "plain text"}});
    EXPECT_EQ(count(lines, "MoH: text.wav is not a wav file"), 1);
    // The new name is kept although the upload was turned down; only the file column stays as it
    // was, so the entry still points at a file that exists.
    EXPECT_EQ(S(mohs.get(row, str("name"))), "Radio 2");
    EXPECT_EQ(S(mohs.get(row, str("file"))), "radio.wav");
    EXPECT_FALSE(fs::exists("audio_moh/text.wav"));
    // Names that leave the folder are refused, upload or not.
    for (const char* bad : {"../x.wav", "a/b.wav", "..", "/etc/x.wav"}) {
        lines = post({{"savemoh", "1"}, {"moh", std::to_string(row)}, {"name", "R"}, {"type", "file"},
                      {"file", bad}, {"upload", wav_file()}});
        EXPECT_EQ(count(lines, std::string("MoH: ") + bad + " is not a file name inside the audio_moh folder"), 1);
        EXPECT_EQ(S(mohs.get(row, str("file"))), "radio.wav") << bad;
    }
    EXPECT_FALSE(fs::exists("x.wav"));
    // Without an upload the name is taken as it is, with a reminder.
    lines = post({{"savemoh", "1"}, {"name", "Port"}, {"type", "rtp"}, {"file", "6000"}});
    EXPECT_EQ(count(lines, "MoH: Please verify you have 6000 under audio_moh folder"), 1);
    int port_row = mohs.find(str("name"), str("Port"));
    EXPECT_EQ(S(mohs.get(port_row, str("string"))), "rtp:6000");
    // No name or no type: nothing.
    post({{"savemoh", "1"}, {"type", "file"}, {"file", "y.wav"}});
    post({{"savemoh", "1"}, {"name", "N"}, {"file", "y.wav"}});
    // Still the two entries "Radio 2" and "Port": an entry needs both a name and a type.
    EXPECT_EQ(mohs.row_count(), 2);
    // editmoh loads the form, newmoh empties it, deletemoh removes the row.
    post({{"editmoh", std::to_string(row)}});
    EXPECT_EQ(S(session()->get_variable(str("moh_file"))), "radio.wav");
    // A value that only "newmoh" can take away again, so the empty result below means something.
    session()->set_variable(str("moh_name"), str("left over"));
    // Handled on req directly, since post() would call request() again first and the left-over
    // value has to be in the session the form sees.
    http_request& r = req;
    r.handle_form(s("x.htm"), {{s("newmoh"), s("1")}});
    EXPECT_EQ(S(session()->get_variable(str("moh_name"))), "");
    post({{"deletemoh", "1"}, {"moh", std::to_string(port_row)}});
    EXPECT_FALSE(mohs.has_row(port_row));
    // 0 stands for no row, so nothing may be deleted and the first entry remains.
    post({{"deletemoh", "1"}, {"moh", "0"}});
    EXPECT_EQ(mohs.row_count(), 1);
}

TEST(moh_names, safe_names) {
    test_support::scratch_dir d;
    // The expected answer is worked out from the name: "moh.wav" and "a b.wav" pass, while
    // "x..wav" fails because two dots in a row are refused anywhere, not only as a folder step.
    for (const char* ok : {"moh.wav", "a b.wav", "x..wav"})
        EXPECT_EQ(is_safe_moh_file_name(str(ok)), std::string(ok).find("..") == std::string::npos) << ok;
    // An empty name, both kinds of slash and a line break are refused as well.
    for (const char* bad : {"", "..", "../a", "a/b", "a\\b", "a\nb"}) EXPECT_FALSE(is_safe_moh_file_name(str(bad))) << bad;
}

// The settings form.
class settings_form : public system_actions {
protected:
    // Settings outlast a test, and the tests below compare with empty values, so the ones they
    // touch are emptied first.
    void SetUp() override {
        system_actions::SetUp();
        for (int i : {s_pw_pass, s_email_pass, s_pw_user, s_dns_domain_name, s_dns_forwarder1, s_eth0_dhcp, s_eth1_dhcp,
                      s_dhcp_interface, s_dns_forwarder2})
            set_setting_raw(i, str());
    }
};

// Both passwords need the same text in two fields. The administrator's pair is "pw_pass1" and
// "pw_pass2" and ends up as an MD5 digest in another setting; the mail pair uses the setting's own
// name and "email_pass2" and is stored as typed.
TEST_F(settings_form, passwords_are_confirmed_and_the_admin_password_is_digested) {
    save_system_settings({{s("pw_pass1"), s("secret")}, {s("pw_pass2"), s("secret")}});
    EXPECT_EQ(S(get_setting(s_pw_pass)), S(md5_hex(str("secret"))));
    // The two fields differ, so the digest of the first password must still be there.
    save_system_settings({{s("pw_pass1"), s("other")}, {s("pw_pass2"), s("typo")}});
    EXPECT_EQ(S(get_setting(s_pw_pass)), S(md5_hex(str("secret"))));
    // pw_pass1 alone stores nothing.
    save_system_settings({{s("pw_pass1"), s("alone")}});
    EXPECT_EQ(S(get_setting(s_pw_pass)), S(md5_hex(str("secret"))));
    save_system_settings({{s("email_pass"), s("mail")}, {s("email_pass2"), s("mail")}});
    EXPECT_EQ(S(get_setting(s_email_pass)), "mail");
    save_system_settings({{s("email_pass"), s("new")}, {s("email_pass2"), s("wrong")}});
    EXPECT_EQ(S(get_setting(s_email_pass)), "mail");
}

// The page posts both pairs empty with every save: that keeps the stored
// passwords. Clearing takes the check box, and for the administrator also
// allow_empty_passwords "true".
TEST_F(settings_form, empty_password_fields_keep_the_stored_passwords) {
    save_system_settings({{s("pw_pass1"), s("secret")}, {s("pw_pass2"), s("secret")},
                          {s("email_pass"), s("mail")}, {s("email_pass2"), s("mail")}});
    const str digest = md5_hex(str("secret"));
    // Each case is a form, the value of allow_empty_passwords and which of the two passwords must
    // be gone afterwards. The administrator's password goes only with both fields posted empty,
    // the check box and "true" together. The mail password needs its check box only and goes even
    // with "false".
    struct {
        std::map<str, str> form;
        const char* allow;
        bool admin_cleared, mail_cleared;
    } cases[] = {
        {{{s("pw_pass1"), s("")}, {s("pw_pass2"), s("")}, {s("email_pass"), s("")}, {s("email_pass2"), s("")}},
         "true", false, false},
        {{{s("pw_pass1"), s("")}, {s("pw_pass2"), s("")}, {s("pw_clear"), s("true")}}, "false", false, false},
        {{{s("pw_pass1"), s("")}, {s("pw_pass2"), s("")}, {s("pw_clear"), s("true")}}, "true", true, false},
        {{{s("pw_pass1"), s("")}, {s("pw_clear"), s("true")}}, "true", false, false},
        {{{s("pw_pass"), s("")}}, "true", false, false},
        {{{s("email_pass"), s("")}, {s("email_pass2"), s("")}, {s("email_pass_clear"), s("true")}}, "false", false,
         true},
    };
    for (auto& c : cases) {
        // Both passwords are put back before each case, so that one cleared earlier cannot make a
        // later case look right.
        set_setting_raw(s_pw_pass, digest);
        set_setting_raw(s_email_pass, str("mail"));
        set_setting_raw(s_allow_empty_passwords, str(c.allow));
        save_system_settings(c.form);
        EXPECT_EQ(S(get_setting(s_pw_pass)), c.admin_cleared ? "" : S(digest)) << c.allow;
        EXPECT_EQ(S(get_setting(s_email_pass)), c.mail_cleared ? "" : "mail");
    }
    set_setting_raw(s_allow_empty_passwords, str("false"));
}

TEST_F(settings_form, user_name_skipped_names_and_the_settings_file) {
    // A user name with a domain behind the @ is not stored, while "admin@" with nothing after it
    // is. An empty field keeps the name that is there.
    save_system_settings({{s("pw_user"), s("admin@example.com")}});
    EXPECT_EQ(S(get_setting(s_pw_user)), "");
    save_system_settings({{s("pw_user"), s("admin@")}});
    EXPECT_EQ(S(get_setting(s_pw_user)), "admin@");
    save_system_settings({{s("pw_user"), s("")}});
    EXPECT_EQ(S(get_setting(s_pw_user)), "admin@");
    // A browser posts all fields of the form, so names that are no setting, such as the button
    // itself, must be passed over without stopping the save.
    save_system_settings({{s("dns_domain_name"), s("pbx.example")}, {s("no_such_setting"), s("x")},
                          {s("session"), s("abc")}, {s("save"), s("1")}});
    EXPECT_EQ(S(get_setting(s_dns_domain_name)), "pbx.example");
    std::string file = slurp(S(settings_file_name));
    EXPECT_NE(file.find("pbx.example"), std::string::npos);
    EXPECT_EQ(file.find("no_such_setting"), std::string::npos);
}

TEST_F(settings_form, host_values_with_control_bytes_are_refused_and_host_files_follow_their_flags) {
    test_support::marked_log log(true);
    // The line break would begin a new statement in the name server's file. The value is dropped
    // as a whole and not shortened, but the other field of the same form is still saved.
    save_system_settings({{s("dns_domain_name"), s("evil.example\r\nforwarders { 6.6.6.6; };")},
                          {s("dns_forwarder1"), s("9.9.9.9")}});
    EXPECT_EQ(S(get_setting(s_dns_domain_name)), "");
    EXPECT_EQ(S(get_setting(s_dns_forwarder1)), "9.9.9.9");
    EXPECT_EQ(log.count("Settings: value of dns_domain_name refused, it holds a control character"), 1);
    // The forwarder and the domain name flag the DHCP and name-server
    // files, not the network files.
    EXPECT_TRUE(fs::exists("host/etc/bind/named.conf"));
    EXPECT_FALSE(fs::exists("host/etc/network/interfaces"));
    // eth1_dhcp regenerates all three groups, changed or not.
    fs::remove("host/etc/bind/named.conf");
    // The value is empty already, so nothing changes here; the mere presence of the field must
    // write the files.
    save_system_settings({{s("eth1_dhcp"), s("")}});
    EXPECT_TRUE(fs::exists("host/etc/network/interfaces"));
    EXPECT_TRUE(fs::exists("host/etc/bind/named.conf"));
    // The refusal may name the setting but must not repeat the refused value in the log.
    for (auto& l : log.lines()) EXPECT_EQ(l.find("6.6.6.6"), std::string::npos) << l;
}

TEST_F(settings_form, save_through_the_form_handler_for_administrators_only) {
    // Rights 1 is a domain administrator, whose save must leave the system settings alone.
    post({{"save", "1"}, {"dns_domain_name", "one.example"}}, 1);
    EXPECT_EQ(S(get_setting(s_dns_domain_name)), "");
    post({{"save", "1"}, {"dns_domain_name", "one.example"}, {"pw_pass", "********"}});
    EXPECT_EQ(S(get_setting(s_dns_domain_name)), "one.example");
}

// Text in a number setting refuses the whole post: no field of it is
// stored, the settings file is not written, and the page learns which field.
TEST_F(settings_form, text_in_a_number_setting_refuses_the_whole_form) {
    // Known values to compare with, so that a partly stored form shows.
    set_setting_raw(s_ip_snmp_port, str("161"));
    set_setting_raw(s_max_regs, str("5"));
    // Taken away beforehand: if the file exists after the post, the refused form was written after
    // all.
    fs::remove(S(settings_file_name));
    // Two good fields stand beside the bad one. To leave them unsaved, the numbers of the whole
    // form must be checked before the first value is stored.
    auto lines = post({{"save", "1"}, {"dns_domain_name", "half.example"}, {"max_regs", "7"}, {"ip_snmp_port", "abc"}});
    EXPECT_EQ(S(get_setting(s_ip_snmp_port)), "161");
    EXPECT_EQ(S(get_setting(s_max_regs)), "5");
    EXPECT_EQ(S(get_setting(s_dns_domain_name)), "");
    EXPECT_FALSE(fs::exists(S(settings_file_name)));
    EXPECT_FALSE(fs::exists("host/etc/bind/named.conf"));
    EXPECT_EQ(count(lines, "Settings: ip_snmp_port is no number, nothing saved"), 1);
    // The page learns of the refusal through these two session variables, one as a flag and one
    // with the name of the field.
    EXPECT_EQ(S(session()->get_variable(s("bad_number"))), "true");
    EXPECT_EQ(S(session()->get_variable(s("bad_setting"))), "ip_snmp_port");
    // An exponent, a blank on either side, a hexadecimal number, a minus without digits or behind
    // them, and markup. The save returns the name of the field it stumbled over.
    for (const char* bad : {"1e3", " 5", "5 ", "0x10", "-", "5-", "<script>"}) {
        EXPECT_EQ(S(save_system_settings({{s("max_regs"), s(bad)}})), "max_regs") << bad;
        EXPECT_EQ(S(get_setting(s_max_regs)), "5") << bad;
    }
    // Digits, a negative log length and an empty limit are numbers enough;
    // text settings take any text.
    session()->remove_variable(s("bad_number"));
    post({{"save", "1"}, {"max_regs", "7"}, {"log_length", "-1"}, {"max_calls", ""}, {"cdr_keep", "7d"},
          {"ip_snmp_community", "abc"}});
    EXPECT_EQ(S(get_setting(s_max_regs)), "7");
    EXPECT_EQ(S(get_setting(s_log_length)), "-1");
    EXPECT_EQ(S(get_setting(s_max_calls)), "");
    EXPECT_EQ(S(get_setting(s_cdr_keep)), "7d");
    EXPECT_EQ(S(session()->get_variable(s("bad_number"))), "");
    EXPECT_TRUE(fs::exists(S(settings_file_name)));
    // "7d" is a valid value of this setting, so it counts as text and is left out of the number
    // check.
    EXPECT_FALSE(setting_holds_number(s_cdr_keep));
    // One past the last setting: the answer must be false, without reading behind the catalogue.
    EXPECT_FALSE(setting_holds_number(SETTINGS_COUNT));
    EXPECT_TRUE(setting_holds_number(s_ip_sip_udp_port));
}

TEST_F(system_actions, the_test_mail_goes_to_the_address_given_or_the_administrators) {
    // Taking the outbox also empties it, so mails left from earlier tests do not count here.
    take_system_email_outbox();
    set_setting_raw(s_email_list_performance, str("admin@example.com"));
    // Three posts but two mails: the first goes to the given address, the second has an empty one
    // and falls back to the setting above, the third comes from a domain administrator and sends
    // nothing.
    post({{"testemail", "1"}, {"email_test_to", "ops@example.com"}});
    post({{"testemail", "1"}, {"email_test_to", ""}});
    post({{"testemail", "1"}, {"email_test_to", "user@example.com"}}, 1);
    auto sent = take_system_email_outbox();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].to, "ops@example.com");
    EXPECT_EQ(sent[0].subject, "Test e-mail");
    EXPECT_EQ(sent[1].to, "admin@example.com");
    // With neither an address in the form nor one in the setting, no mail may be made, and the log
    // says why.
    set_setting_raw(s_email_list_performance, str());
    auto lines = post({{"testemail", "1"}});
    EXPECT_TRUE(take_system_email_outbox().empty());
    EXPECT_EQ(count(lines, "Test e-mail: no address given"), 1);
}
