/*
 * Builds multipart text piece by piece: the caller makes one boundary, puts a boundary line before
 * each part and closes with the final boundary. Keeping that order is left to the caller.
 */
#include "messaging/mime.h"

#include "core/random.h"

str make_mime_boundary() {
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    str r = random_bytes(26);
    str out("b-");
    for (int i = 0; i < 26; i++) out += alphabet[r.at(i) % 36];
    return out;
}

void mime_append_boundary(str& out, const str& boundary) {
    out += "--";
    out += boundary;
    out += "\r\n";
}

void mime_append_final_boundary(str& out, const str& boundary) {
    out += "--";
    out += boundary;
    out += "--\r\n";
}

void mime_append_header(str& out, const str& name, const str& value) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
}

void mime_append_part(str& out, const str& type, const str& body, bool normalize_lines) {
    out += "Content-Type: ";
    out += type;
    out += "\r\n\r\n";
    if (!normalize_lines) {
        out += body;
    } else {
        std::string_view v = body.view();
        std::string text;
        text.reserve(v.size() + v.size() / 32 + 2);
        size_t pos = 0;
        while (pos < v.size()) {
            size_t end = v.find_first_of("\r\n", pos);
            // A last line without an end gets one: "a", LF, "b" becomes "a", CR LF, "b", CR LF.
            if (end == std::string_view::npos) {
                text.append(v.substr(pos));
                text.append("\r\n");
                break;
            }
            text.append(v.substr(pos, end - pos));
            text.append("\r\n");
            pos = end + 1;
            // CR LF is one line end; without this skip it would add an empty line.
            if (v[end] == '\r' && pos < v.size() && v[pos] == '\n') pos++;
        }
        out += str::from(text);
    }
    // This line end belongs to the boundary that follows, not to the body.
    out += "\r\n";
}
