// What the e-mail tests share: an account model with a sender, templates in
// the override directory, the spool read back, and MIME bodies taken apart.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "../config/config_fixture.h"
#include "config/settings.h"
#include "config/table.h"
#include "config/translation.h"
#include "core/file.h"
#include "core/text.h"
#include "messaging/account_events.h"
#include "messaging/email_spool.h"

namespace mail_fixture {

inline void put_template(const std::string& name, const std::string& text) {
    mkdir("html", 0700);
    std::ofstream("html/" + name, std::ios::binary) << text;
}

// The shipped template of that name, copied into the override directory.
inline bool use_shipped_template(const std::string& name) {
    std::ifstream in(std::string(TOLVARD_SOURCE_DIR) + "/webfiles/" + name, std::ios::binary);
    if (!in) return false;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    put_template(name, text);
    return true;
}

// The shipped dictionary, where the shipped templates take their texts
// (titles, hence subjects), copied into the override directory and loaded.
inline void use_shipped_dictionary() {
    mkdir("html", 0700);
    std::ifstream dict(std::string(TOLVARD_SOURCE_DIR) + "/webfiles/dict.txt", std::ios::binary);
    std::ofstream("html/dict.txt", std::ios::binary) << dict.rdbuf();
    load_dictionary();
}

// The spool's messages in order of queueing.
inline std::vector<email_message> spooled() {
    std::vector<email_message> out;
    for (int n = 1; n < 1000; n++) {
        str text = read_file(str::format("spool/%07d-00.msg", n), true);
        if (text.empty()) break;
        email_message m;
        m.from_spool_text(text);
        out.push_back(m);
    }
    return out;
}

struct mime_part {
    std::string headers;   // the part's header lines, each ended by CR LF
    std::string body;      // as it stands in the message
};

// The boundary of a "multipart/...;boundary=\"...\"" content type; empty
// when the type has none in that form.
inline std::string boundary_of(const std::string& content_type) {
    size_t at = content_type.find(";boundary=\"");
    if (at == std::string::npos || content_type.back() != '"') return std::string();
    return content_type.substr(at + 11, content_type.size() - at - 12);
}

// The parts of a multipart body; ok when it ends with exactly one closing
// boundary line and every part has a header block.
inline std::vector<mime_part> parts_of(const std::string& body, const std::string& boundary, bool& ok) {
    std::vector<mime_part> out;
    std::string mark = "--" + boundary + "\r\n", closing = "--" + boundary + "--\r\n";
    ok = !boundary.empty() && body.size() >= closing.size() && body.substr(body.size() - closing.size()) == closing &&
         body.find(closing) == body.size() - closing.size();
    size_t at = body.find(mark);
    while (ok && at != std::string::npos) {
        size_t start = at + mark.size();
        size_t next = body.find("\r\n--" + boundary, start);
        if (next == std::string::npos) {
            ok = false;
            break;
        }
        std::string piece = body.substr(start, next - start);
        size_t blank = piece.find("\r\n\r\n");
        if (blank == std::string::npos) {
            ok = false;
            break;
        }
        out.push_back({piece.substr(0, blank + 2), piece.substr(blank + 4)});
        at = body.find(mark, next + 2);
    }
    return out;
}

inline std::string decoded(const std::string& base64) { return base64_decode(str::from(base64)).to_string(); }

// Base64 as the recipe writes it: lines of 72 characters joined by CR LF,
// none after the last.
inline bool recipe_lines(const std::string& text) {
    size_t start = 0;
    for (;;) {
        size_t end = text.find("\r\n", start);
        size_t length = (end == std::string::npos ? text.size() : end) - start;
        if (end == std::string::npos) return length > 0 && length <= 72;
        if (length != 72) return false;
        start = end + 2;
    }
}

// A domain with a sender and an extension "41" with an address.
struct account_model {
    int domain = 0;
    int account = 0;
};

inline account_model make_account_model() {
    account_model m;
    m.domain = add_domain("example.org");
    domains.set(m.domain, str("email_from"), str("pbx@example.org"), false, false);
    m.account = add_account(m.domain, "41");
    set_extension(m.account, "email_address", "Owner <owner@example.org>");
    set_extension(m.account, "first_name", "Ann");
    set_extension(m.account, "display_name", "Owner");
    return m;
}

}  // namespace mail_fixture
