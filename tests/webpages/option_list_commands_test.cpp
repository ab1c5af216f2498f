// The option-list commands of the forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "page_commands_fixture.h"
#include "webpages/translation.h"

namespace {

class option_lists : public page_test::list_fixture {
protected:
    // The texts go under the page test.htm because run() evaluates every command as part of that
    // page.
    void translated(const char* item, const char* text) {
        set_translation(str("test.htm"), str(item), str("en"), str(text));
    }
};

TEST_F(option_lists, commands_and_their_exact_output) {
    set("langsel", "en");
    set("lang", "en");
    // Every item first gets its own name as text; the next two calls replace the texts of en and
    // de.
    for (const char* item : {"none", "spec", "en", "de", "pick", "b", "c"}) translated(item, item);
    translated("en", "English");
    translated("de", "Deutsch & Co");
    // The doubled blank between the languages must not become an empty option.
    set_setting_raw(s_languages_web, str("en  de"));
    int d1 = add(domains, {{"name", "a.example"}});
    int d2 = add(domains, {{"name", "b<example"}});
    add(domain_alias, {{"domain", std::to_string(d1)}, {"name", "a.example"}});
    add(domain_alias, {{"domain", std::to_string(d2)}, {"name", "b<example"}});
    set("domain", std::to_string(d1));
    // A source without a domain is global. Of the other two, one belongs to the second domain and
    // one to the first, which is the page's domain, so the lists below must contain m1 and m3 but
    // not the source named Other.
    int m1 = add(mohs, {{"name", "Global"}});
    add(mohs, {{"name", "Other"}, {"domain", std::to_string(d2)}});
    int m3 = add(mohs, {{"name", "Own & mine"}, {"domain", std::to_string(d1)}});
    set("cur", "");
    set("curd", std::to_string(d2));
    set("mohsel", std::to_string(m3));

    // Each row holds a command and its whole output. cur is empty, so it matches the option with
    // the empty value: none is selected where it is offered, and nothing is selected without it.
    // The domain options carry the literal row numbers 1 and 2, which relies on SetUp having
    // emptied the tables.
    const struct {
        const char *command, *text;
    } rows[] = {
        {"list_languages cur languages_web",
         "<select id=\"cur\" name=\"cur\" class=\"cCombo\">\r\n<option value=\"en\">English</option>\r\n"
         "<option value=\"de\">Deutsch &#38; Co</option>\r\n</select>\r\n"},
        {"list_languages cur languages_web none",
         "<select id=\"cur\" name=\"cur\" class=\"cCombo\">\r\n<option value=\"\" selected=\"selected\">none</option>\r\n"
         "<option value=\"en\">English</option>\r\n<option value=\"de\">Deutsch &#38; Co</option>\r\n</select>\r\n"},
        {"list_languages cur no_such_setting none",
         "<select id=\"cur\" name=\"cur\" class=\"cCombo\">\r\n<option value=\"\" selected=\"selected\">none</option>\r\n"
         "</select>\r\n"},
        {"list_domains curd",
         "<option value=\"1\">a.example</option>\r\n<option value=\"2\" selected>b&#60;example</option>\r\n"},
        {"list_domains missing", "<option value=\"1\">a.example</option>\r\n<option value=\"2\">b&#60;example</option>\r\n"},
        {"list_confrooms missing sel none", ""},
        {"list_certs cRow", ""},
        {"pnp_parms lab ven", ""},
    };
    for (auto& r : rows) EXPECT_EQ(out(r.command), r.text) << r.command;

    // Global sources in every domain, the page domain's own, no other's.
    std::string moh = out("list_moh var:mohs:name:mohsel moh none");
    (void)moh;
    std::string expected = "<select id=\"moh\" name=\"moh\" class=\"cCombo\">\r\n<option value=\"\">none</option>\r\n" +
                           std::string("<option value=\"") + std::to_string(m1) + "\">Global</option>\r\n" +
                           "<option value=\"" + std::to_string(m3) + "\">Own &#38; mine</option>\r\n</select>\r\n";
    // The first word of list_moh may name a setting that holds the current choice. The time zone
    // setting is borrowed for this and given the row number m3, so Own & mine must come out
    // selected.
    set_setting_raw(s_timezone, str(std::to_string(m3).c_str()));
    std::string by_setting = out("list_moh timezone moh none");
    EXPECT_EQ(by_setting, "<select id=\"moh\" name=\"moh\" class=\"cCombo\">\r\n<option value=\"\">none</option>\r\n"
                          "<option value=\"" + std::to_string(m1) + "\">Global</option>\r\n<option value=\"" +
                              std::to_string(m3) + "\" selected=\"selected\">Own &#38; mine</option>\r\n</select>\r\n");
    // With a single word, that word also serves as id and name of the select. There is no none
    // option, and since the word leads to no row number, nothing is selected.
    EXPECT_EQ(out("list_moh no_reference_here"),
              "<select id=\"no_reference_here\" name=\"no_reference_here\" class=\"cCombo\">\r\n<option value=\"" +
                  std::to_string(m1) + "\">Global</option>\r\n<option value=\"" + std::to_string(m3) +
                  "\">Own &#38; mine</option>\r\n</select>\r\n");
    // Ends the borrowing, so that no row number is left behind as the time zone.
    set_setting_raw(s_timezone, str("GMT"));

    // A domain administrator is offered its own domain only.
    with_session(1);
    set("domain", std::to_string(d1));
    set("curd", std::to_string(d1));
    // The new session started without variables, which is why domain and curd were set again. The
    // second domain still exists but is missing from the list under rights 1.
    EXPECT_EQ(out("list_domains curd"), "<option value=\"1\" selected>a.example</option>\r\n");
    EXPECT_EQ(log.count("Unknown SSI command"), 0);
}

TEST_F(option_lists, prompts_that_exist_in_the_page_language) {
    std::filesystem::create_directory("audio_en");
    for (const char* f : {"audio_en/aa_sales.wav", "audio_en/aa_bar.wav"}) std::ofstream(f) << "RIFF";
    // The prompt files have to exist before this scan, which is told the language to look for.
    scan_audio_prompts(str("en"));
    set("lang", "en");
    set("langsel", "en");
    set_translation(str("test.htm"), str("aa_sales"), str("en"), str("Sales"));
    // The angle bracket shows that the option text is escaped, as &#60; in the expected output.
    set_translation(str("test.htm"), str("aa_bar"), str("en"), str("Bar<"));
    set("cur", "aa_bar");
    // Given in this order; aa_support has no file.
    EXPECT_EQ(out("list_avail_prompts cur aa_support aa_sales aa_bar"),
              "<option value=\"aa_sales\">Sales</option>\r\n<option value=\"aa_bar\" selected>Bar&#60;</option>\r\n");
    set("lang", "de");
    // langsel is still en, so it is lang that picks the prompts. None were scanned for de, and the
    // list is empty.
    EXPECT_EQ(out("list_avail_prompts cur aa_sales aa_bar"), "");
}

TEST_F(option_lists, service_flags_with_specify) {
    set("langsel", "en");
    translated("none", "none");
    translated("spec", "spec");
    int d = add(domains, {{"name", "a.example"}});
    // The word specify in the column stands for the spec option, whereas a flag is stored by
    // number.
    int ext = add(extensions, {{"cfa", "specify"}});
    int account = add(users, {{"domain", std::to_string(d)}, {"type", "extensions"}, {"id", std::to_string(ext)}});
    int flag_record = add(srvflags, {{"display", "Night & Day"}});
    // The flag is offered under the number of this users row, not under that of its srvflags row.
    int flag = add(users, {{"domain", std::to_string(d)}, {"type", "srvflags"}, {"id", std::to_string(flag_record)}});
    // The same flag record in another domain must not add a second option.
    add(users, {{"domain", "99"}, {"type", "srvflags"}, {"id", std::to_string(flag_record)}});
    set("id", std::to_string(account));
    // The words are the column, the texts of the two fixed options and the script function, which
    // ends up as onChange="pick(this);". The column is read from the account whose users row is in
    // id.
    std::string flags = out("list_flags cfa none spec pick");
    EXPECT_EQ(flags, "<select id=\"cfa\" name=\"cfa\" onChange=\"pick(this);\" class=\"cCombo\">\r\n"
                     "<option value=\"\">none</option>\r\n<option value=\"specify\" selected=\"selected\">spec</option>\r\n"
                     "<option value=\"" + std::to_string(flag) + "\">Night &#38; Day</option>\r\n</select>\r\n");
    // Once the column holds the flag's number, the selection has to move from spec to the flag;
    // spec stays in the list unselected.
    extensions.set(ext, str("cfa"), page_test::s(std::to_string(flag)), false, false);
    flags = out("list_flags cfa none spec pick");
    EXPECT_NE(flags.find("<option value=\"specify\">spec</option>"), std::string::npos) << flags;
    EXPECT_NE(flags.find("<option value=\"" + std::to_string(flag) + "\" selected=\"selected\">"), std::string::npos);
}

TEST_F(option_lists, plug_and_play_parameters_certificates_and_the_account_export) {
    add(pnp_parms, {{"name", "z_url"}, {"display", "URL"}, {"value", "a\"b"}, {"vendor", "vako"}, {"active", "true"}});
    // Of the four rows, this inactive one and the acme one must not appear. The last row has no
    // active value at all and is still listed, so an unset value does not hide a parameter.
    add(pnp_parms, {{"name", "off"}, {"display", "Off"}, {"vendor", "vako"}, {"active", "false"}});
    add(pnp_parms, {{"name", "other"}, {"display", "Other"}, {"vendor", "acme"}, {"active", "true"}});
    add(pnp_parms, {{"name", "a_port"}, {"display", "Port<"}, {"value", "5060"}, {"vendor", "vako"}});
    // The vendor heading is written once for both rows, and the rows keep table order: z_url comes
    // before a_port. The label gets a colon after escaping, and the quote in the value becomes
    // &#34; so that it cannot end the attribute.
    EXPECT_EQ(out("pnp_parms lab ven"),
              "<tr><td class=\"ven\">vako</td></tr>\r\n"
              "<tr><td class=\"lab\">URL:</td><td><input name=\"z_url\" id=\"z_url\" type=\"text\" value=\"a&#34;b\" "
              "class=\"cText250\" /></td></tr>\r\n"
              "<tr><td class=\"lab\">Port&#60;:</td><td><input name=\"a_port\" id=\"a_port\" type=\"text\" "
              "value=\"5060\" class=\"cText250\" /></td></tr>\r\n");
    int cert = add(certificates, {{"subject", "CN=<x>"}, {"type", "server"}});
    // The word of the command becomes the class of the row. Both links carry the row number of the
    // certificate, and the delete link leads back to the page being expanded, here test.htm.
    EXPECT_EQ(out("list_certs row"),
              "<tr class=\"row\"><td>CN=&#60;x&#62;</td><td>server</td><td><a href=\"test.htm?deletecert=" +
                  std::to_string(cert) + "\"><img src=\"img/delete.gif\" /></a><a href=\"certificate.cert?id=" +
                  std::to_string(cert) + "\"><img src=\"img/record.gif\" /></a></td></tr>\r\n");
    // Triples up to the first short one: the lone "b" is ignored; a later
    // triple of a key replaces the earlier one.
    set("langsel", "en");
    set_translation(str("labels.htm"), str("ext"), str("en"), str("Ext label"));
    set_translation(str("labels.htm"), str("old"), str("en"), str("Old label"));
    int d = add(domains, {{"name", "a.example"}});
    int u = add(users, {{"domain", std::to_string(d)}, {"type", "extensions"}});
    int a = add(user_alias, {{"user", std::to_string(u)}, {"domain", std::to_string(d)}, {"name", "40"}});
    // The alias row needs the number of the users row first, so the link back is set last.
    users.set(u, str("alias"), page_test::s(std::to_string(a)), false, false);
    set("domain", std::to_string(d));
    // After the page name come the triples extensions x old and extensions x ext, then the lone b.
    // The two triples differ in the label alone, so the second replaces the first and just its
    // text is found.
    std::string csv = out("list_users labels.htm extensions x old extensions x ext b");
    EXPECT_NE(csv.find("Ext label"), std::string::npos) << csv;
    EXPECT_EQ(csv.find("Old label"), std::string::npos);
    // Without triples the export has no such label, which shows that Ext label came from the
    // command.
    std::string bare = out("list_users labels.htm");
    EXPECT_EQ(bare.find("Ext label"), std::string::npos);
    EXPECT_EQ(log.count("Unknown SSI command"), 0);
}

TEST_F(option_lists, selects_of_time_zones_dial_plans_and_melodies) {
    set("lang", "en");
    std::string tz = out("list_timezones timezone");
    // rfind with position 0 can match at the very start alone, so this demands that the output
    // begins with the select. The rest of the list is only sampled for GMT and the closing tag.
    EXPECT_EQ(tz.rfind("<select id=\"timezone\" name=\"timezone\"", 0), 0u) << tz;
    EXPECT_NE(tz.find("GMT"), std::string::npos);
    EXPECT_NE(tz.find("</select>"), std::string::npos);
    // A reference of the form var:table:column is accepted here as well. No account is set in id,
    // and the test checks no more than that a select is written.
    std::string plans = out("list_dialplans var:extensions:dialplan");
    EXPECT_NE(plans.find("<select"), std::string::npos) << plans;
    std::string melodies = out("list_melodies ring_melody");
    EXPECT_NE(melodies.find("<select"), std::string::npos) << melodies;
    EXPECT_EQ(log.count("Unknown SSI command"), 0);
}

}  // namespace
