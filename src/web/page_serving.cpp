// The page and file servers of a web connection: stored files (pages and
// scripts expanded, static files cached and revalidated) and files on disk
// (streamed by the connection thread).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/web_pages.h"
#include "core/file.h"
#include "core/log.h"
#include "web/brand.h"
#include "sipserver/access_list.h"
#include "web/http_request.h"
#include "web/upper_handlers.h"

namespace {

const char logo_name[] = "img/l11.gif";

void report_success(const http_request& r) {
    if (!r.peer.address.empty() && !r.login_failed)
        report_authentication_result(rtimestamp::now(), r.peer.address, true, str("http"));
}

// The text after the first "." of the name up to the next ".".
str extension_word(const str& name) {
    int dot = name.find(".");
    if (dot < 0) return str();
    str rest = name.substr(dot + 1);
    int next = rest.find(".");
    return next < 0 ? rest : rest.left(next);
}

bool ends_with(const str& name, const char* ending) {
    int n = (int)strlen(ending);
    return name.length() >= n && name.right(n) == ending;
}

// The first five blank-separated words of a date text, for comparing
// If-Modified-Since with the Last-Modified text we gave.
std::vector<str> first_five_words(const str& text) {
    std::vector<str> words;
    int i = 0, n = text.length();
    while (i < n && words.size() < 5) {
        while (i < n && text.at(i) == ' ') i++;
        int j = i;
        while (j < n && text.at(j) != ' ') j++;
        if (j > i) words.push_back(text.substr(i, j - i));
        i = j;
    }
    words.resize(5);
    return words;
}

}  // namespace

str get_if_modified_since(const str& header) { return get_header_field(header, str("If-Modified-Since"), ':', str(" \t")); }

bool http_request::serve_file(const str& requested, const str& if_modified_since) {
    // Reported before the lookup: a missing file still counts as a good
    // request of this peer.
    report_success(*this);
    str name = requested;
    str content, last_modified;
    if (name == logo_name) {
        str path = get_setting(s_app_logo);
        if (!path.empty()) content = ::read_file(path, true);
        if (!content.empty()) {
            name = path;   // its own extension decides the content type
        } else {
            if (!path.empty() && log_enabled(LOG_WEB, 6))
                write_log(LOG_WEB, 6, str::format("Webserver: Could not read file %s", path), str::null);
            content = get_default_logo();
        }
    } else {
        content = web_pages::get_file_text(name, &last_modified, 0, 0);
    }
    if (content.empty()) {
        send_error_page(str("404 Not Found"), str("File ") + requested + str(" not found"));
        return false;
    }

    str word = extension_word(name);
    bool page = word == "htm" || word == "html" || word == "xml" || word == "txt";
    if (page || ends_with(name, ".js") || ends_with(name, ".csv")) {
        skip_depth = 0;
        status = 200;
        body = str();
        page_template_expander(*this, content, requested);
        unsigned result = status;
        status = 200;
        if (result == 403) {
            // Also for scripts and exports: what the engine wrote before
            // the refusing command is never sent.
            body = str();
            send_error_page(str("403 Permission Denied"), str("Please log in with the appropriate permissions"));
        } else if (result != 200) {
            body = str();
            send_error_page(str("404 Not Found"), str("File ") + requested + str(" not found"));
        } else if (!page) {
            send_uncached(str(ends_with(name, ".js") ? "application/x-javascript" : "application/csv;charset=utf-8'"));
        } else {
            send_uncached(str(word == "txt" ? "text/plain" : word == "xml" ? "text/xml" : "text/html"));
        }
        return true;
    }

    str type = mime_type_of(name);
    str date = http_time_text(0);
    if (!last_modified.empty() && first_five_words(last_modified) == first_five_words(if_modified_since)) {
        send(str::format("%s 304 Not Modified\r\nDate: %s\r\n%sConnection: Keep-Alive\r\nKeep-Alive: timeout=15\r\n\r\n",
                         version, date, http_server_line()));
        return true;
    }
    str answer = str::format("%s 200 Ok\r\nDate: %s\r\n%sConnection: Keep-Alive\r\n", version, date, http_server_line());
    if (!last_modified.empty())
        answer += str::format("Keep-Alive: timeout=15\r\nLast-Modified: %s\r\nCache-Control: public\r\n", last_modified);
    answer += str::format("Content-Type: %s\r\nContent-Length: %d\r\n\r\n", type, content.length());
    answer += content;
    send(answer);
    return true;
}

bool http_request::serve_disk_file(const str& path, const str& content_type) {
    str p = path;
    // Non-blocking, so a FIFO or device at that path cannot hold the
    // connection thread in open(); only regular files are streamed.
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    bool known = fstat(fd, &st) == 0;
    if (known && !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    close_file();
    file = fd;
    long long size = known ? (long long)st.st_size : 0;
    if (log_enabled(LOG_WEB, 6)) write_log(LOG_WEB, 6, str::format("HTTP Request %s", path), str::null);
    report_success(*this);
    // Without a size the announced length is 0 and the bytes that follow it
    // cannot be told from a next answer: the connection ends after them.
    if (!known) close_after_send = true;
    send(str::format("%s 200 Ok\r\nDate: %s\r\nContent-Length: %s\r\n%sContent-Type: %s\r\n\r\n", version,
                     http_time_text(0), str::from(std::to_string(size)), http_server_line(), content_type));
    return true;
}
