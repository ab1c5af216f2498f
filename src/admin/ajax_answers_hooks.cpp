// Stand-in for the XML answers of the web interface: writes down each operation and its arguments and answers a small XML naming them.
#include "admin/ajax_answers.h"

#include "admin/state_changes.h"
#include "core/xml.h"
#include "web/http_session.h"

std::vector<str> ajax_requests;
int ajax_poll_wait_ms = 120000;

namespace {

void write_down(const str& line) {
    if (ajax_requests.size() >= 1024) ajax_requests.erase(ajax_requests.begin(), ajax_requests.begin() + 512);
    ajax_requests.push_back(line);
}

// Writes the call down and answers <ResultSet op="name"><Arg>..</Arg>...</ResultSet>.
str answer(const char* name, std::initializer_list<str> args) {
    str line(name);
    str xml = str::format("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<ResultSet op=\"%s\">", name);
    for (const str& a : args) {
        line += "|";
        line += a;
        xml += "<Arg>";
        append_xml_escaped(xml, a);
        xml += "</Arg>";
    }
    xml += "</ResultSet>\r\n";
    write_down(line);
    return xml;
}

}  // namespace

str ajax_verify_agents(const str& a, const str& d) { return answer("ajax_verify_agents", {a, d}); }
str ajax_verify_extension(const str& e, const str& d) { return answer("ajax_verify_extension", {e, d}); }
str ajax_verify_service_flag(const str& f, const str& d) { return answer("ajax_verify_service_flag", {f, d}); }

str ajax_suggest_extensions(const str& t, const str& d) { return answer("ajax_suggest_extensions", {t, d}); }
str ajax_suggest_autoattendants(const str& t, const str& d) { return answer("ajax_suggest_autoattendants", {t, d}); }
str ajax_suggest_conferences(const str& t, const str& d) { return answer("ajax_suggest_conferences", {t, d}); }
str ajax_suggest_service_flags(const str& t, const str& d) { return answer("ajax_suggest_service_flags", {t, d}); }
str ajax_suggest_ivr_nodes(const str& t, const str& d) { return answer("ajax_suggest_ivr_nodes", {t, d}); }
str ajax_suggest_speed_dials(const str& t, const str& d) { return answer("ajax_suggest_speed_dials", {t, d}); }
str ajax_suggest_address_book(const str& t, const str& d, const str& a) {
    return answer("ajax_suggest_address_book", {t, d, a});
}
str ajax_suggest_accounts(const str& t, const str& d, const str& a) { return answer("ajax_suggest_accounts", {t, d, a}); }

str ajax_get_user_id(const str& d, const str& u) { return answer("ajax_get_user_id", {d, u}); }
str ajax_get_user_type(const str& d, const str& u) { return answer("ajax_get_user_type", {d, u}); }
