// The HTTP response writers (see http_request.h). Each answer is built as
// one text and queued in one piece, so TLS sees one write per answer.
#include <string.h>
#include <time.h>

#include "web/brand.h"
#include "sipserver/access_list.h"
#include "web/http_request.h"

namespace {

// The line ends with its own CR LF, so writers append it between other header fields without
// adding a break.
str server_line() { return str::format("Server: PBX/%s (Linux)\r\n", version_text); }

// A successful answer clears the failed attempts of its peer.
void report_success(const http_request& r) {
    // An answer counts as success only when the peer's address is known and no login failed on
    // this request. Without the login_failed test, a 200 page shown after a wrong password would
    // clear the failures it has just added to.
    if (!r.peer.address.empty() && !r.login_failed)
        report_authentication_result(rtimestamp::now(), r.peer.address, true, str("http"));
}

// A text as HTML text or as the value of a double-quoted HTML attribute.
str attribute_escape(const str& text) {
    // Each input byte is looked at once and the result goes to a separate text, so an ampersand
    // written by an escape is not escaped again. Bytes outside the five special characters,
    // including those of UTF-8 sequences, pass unchanged.
    str out;
    for (int i = 0; i < text.length(); i++) {
        unsigned c = text.at(i);
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else if (c == '\'') out += "&#39;";
        else out += (char)c;
    }
    return out;
}

}  // namespace

str http_server_line() { return server_line(); }

// The offset chooses the form as well as the moment. Zero or less gives the day with the time
// fixed at 00:00:00, so all answers of one UTC day carry the same Date text; a positive offset
// gives a dashed date with the real time of day.
str http_time_text(int offset_seconds) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int64_t seconds = (int64_t)(timestamp::now().to_seconds()) + offset_seconds;
    time_t t = (time_t)seconds;
    struct tm tm;
    // gmtime_r fills the local tm; plain gmtime would return a static buffer shared by all
    // threads.
    gmtime_r(&t, &tm);
    str day(tm.tm_mday, 2);
    if (offset_seconds <= 0)
        return str::format("%s, %s %s %d 00:00:00 GMT", days[tm.tm_wday], day, months[tm.tm_mon], tm.tm_year + 1900);
    return str::format("%s, %s-%s-%d %s:%s:%s GMT", days[tm.tm_wday], day, months[tm.tm_mon], tm.tm_year + 1900,
                       str(tm.tm_hour, 2), str(tm.tm_min, 2), str(tm.tm_sec, 2));
}

str mime_type_of(const str& file_name) {
    // Endings compared case-sensitively with their dot; the pages also ship
    // PNG and SVG images, web fonts and JSON data.
    static const struct {
        const char* ending;
        const char* type;
    } types[] = {
        {".gif", "image/gif"},      {".jpg", "image/jpg"},     {".tif", "image/tiff"},
        {".bmp", "image/bmp"},      {".ico", "image/x-icon"},  {".css", "text/css"},
        {".wav", "audio/wav"},      {".png", "image/png"},     {".svg", "image/svg+xml"},
        {".woff2", "font/woff2"},   {".json", "application/json"},
    };
    // The length is tested first, so right(n) is not asked for more than the name holds. "a.gif"
    // gives image/gif, while "a.GIF" matches nothing and falls through to
    // application/octet-stream. Pages, scripts and CSV exports get their type in serve_file.
    for (auto& t : types) {
        int n = (int)strlen(t.ending);
        if (file_name.length() >= n && file_name.right(n) == t.ending) return str(t.type);
    }
    return str("application/octet-stream");
}

// Sends what the page expansion left in body and empties it, so a second call would send an empty
// page. Success is not reported here, because serve_file has done so before expanding.
void http_request::send_uncached(const str& content_type) {
    // The header's fixed words, its date and length take under 256 bytes
    // besides the type: the answer is written into one block.
    str answer;
    answer.reserve(version.length() + content_type.length() + 256 + body.length());
    answer += version;
    answer += " 200 Ok\r\nDate: ";
    answer += http_time_text(0);
    answer += "\r\nContent-Type: ";
    answer += content_type;
    answer += "\r\nCache-Control: no-cache\r\nCache-Control: no-store\r\n";
    answer += server_line();
    answer += str::format("Content-Length: %d\r\n\r\n", body.length());
    answer += body;
    body = str();
    send(answer);
}

// An empty last_modified marks the content as not cacheable, otherwise the text is sent as
// Last-Modified with public caching. An empty content_type leaves that field out.
void http_request::send_content(const str& content, const str& content_type, const str& last_modified,
                                bool keep_alive) {
    report_success(*this);
    str answer = version;
    answer += " 200 Ok\r\nDate: ";
    answer += http_time_text(0);
    answer += str::format("\r\nContent-Length: %d\r\n", content.length());
    answer += server_line();
    if (keep_alive) answer += "Connection: Keep-Alive\r\nKeep-Alive: timeout=15\r\n";
    if (last_modified.empty()) answer += "Cache-Control: no-cache\r\n";
    else answer += str::format("Last-Modified: %s\r\nCache-Control: public\r\n", last_modified);
    if (!content_type.empty()) answer += str::format("Content-Type: %s\r\n", content_type);
    answer += "\r\n";
    answer += content;
    send(answer);
}

void http_request::send_status(int code, const str& reason, const str& content_type, const str& content) {
    // Only 2xx codes clear the peer's failed attempts; a 302 or 404 sent this way leaves the count
    // alone.
    if (code >= 200 && code <= 299) report_success(*this);
    str answer = str::format("%s %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n", version, code, reason,
                             content_type, content.length());
    answer += content;
    send(answer);
}

// status_text holds code and reason together, such as "404 Not Found", and goes into the status
// line as given. No success is reported for an error page.
void http_request::send_error_page(const str& status_text, const str& message) {
    // Callers put the requested name into the message: it is text, never
    // markup of the page.
    str page = str("<html><head>\r\n<title>Error</title>\r\n</head><body>\r\n<h1>");
    page += attribute_escape(message);
    page += "</h1>\r\n<p>Please ask your system administrator to check the log file.</p>\r\n</body></html>\r\n";
    str answer = version;
    answer += " ";
    answer += status_text;
    answer += "\r\nContent-Type: text/html\r\nCache-Control: no-cache\r\nCache-Control: no-store\r\n";
    answer += str::format("Content-Length: %d\r\n\r\n", page.length());
    answer += page;
    send(answer);
}

void http_request::send_basic_challenge(const str& realm) {
    // The length is fixed by hand: "Unauthorized request" is 20 bytes and the line end 2, giving
    // 22. Change both together, or the client misjudges where the answer ends.
    send(str::format("%s 401 Unauthorized\r\nWww-Authenticate: Basic REALM=\"%s\"\r\nContent-Type: text/plain\r\n"
                     "Content-Length: 22\r\n\r\nUnauthorized request\r\n",
                     version, realm));
}

void http_request::send_redirect(const str& location, const str& session_id) {
    slowdown(1);
    // Cleared here as serve_file does before it expands a page, so no skipping state outlives the
    // redirect.
    skip_depth = 0;
    str page = str::format("<html><head>\r\n<title>Redirect</title>\r\n</head><body>\r\nIf you don't get redirected "
                           "automatically, please click <a href=\"%s\">here</a>\r\n</body></html>\r\n",
                           attribute_escape(location));
    // The link in the page is escaped because it stands in an HTML attribute; the Location field
    // is not HTML, so an ampersand must stay bare there.
    str answer = str::format("%s 302 Moved Temporarily\r\nLocation: %s\r\nContent-Type: text/html\r\n"
                             "Cache-Control: no-cache\r\nCache-Control: no-store\r\n",
                             version, location);
    // Without an id no cookie is set, and the browser keeps the one it has.
    if (!session_id.empty()) answer += str::format("Set-Cookie: session=%s\r\n", session_id);
    answer += str::format("Content-Length: %d\r\n\r\n", page.length());
    answer += page;
    send(answer);
}
