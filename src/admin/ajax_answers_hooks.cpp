// Stand-in for the XML answers of the web interface: writes down each operation and its arguments and answers a small XML naming them; the message poll really waits.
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

str number(int n) { return str::format("%d", n); }

}  // namespace

str ajax_acd_agents(int queue, http_session& s) { return answer("ajax_acd_agents", {number(queue), number(s.rights)}); }
str ajax_acd_calls(int queue, http_session& s, const str& f, const str& c, const str& r, const str& w) {
    return answer("ajax_acd_calls", {number(queue), number(s.rights), f, c, r, w});
}

str ajax_wait_for_im(const str& d, int account) {
    write_down(str("ajax_wait_for_im|") + d + str::format("|%d", account));
    str message = wait_for_im(ajax_poll_wait_ms, d.to_int(), account);
    if (message.empty()) return str();
    str xml("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<ResultSet><Message>");
    append_xml_escaped(xml, message);
    xml += "</Message></ResultSet>\r\n";
    return xml;
}

str ajax_call_list(const str& p, const str& d, const str& token) { return answer("ajax_call_list", {p, d, token}); }
