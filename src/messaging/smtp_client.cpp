/*
 * Runs the client side of an SMTP dialogue as a state machine that does no network input or output
 * itself. The caller feeds received text to smtp_on_input, which parses complete replies, acts on
 * them by s.state and appends the next command to s.output. The usual path is greeting, EHLO,
 * STARTTLS with a second EHLO if offered, authentication, MAIL FROM, RCPT TO, DATA, the text and
 * QUIT. It ends as delivered, failed (worth another try) or rejected. The remaining functions
 * format addresses, headers and the body for these commands.
 */
#include "messaging/smtp_client.h"

#include <set>
#include <string>

#include "config/settings.h"
#include "core/log.h"
#include "core/text.h"
#include "provisioning/date_formats.h"

namespace {

bool is_2xx(int c) { return c > 199 && c < 300; }
bool is_3xx(int c) { return c > 299 && c < 400; }
bool is_5xx(int c) { return c > 499 && c < 600; }

// A temporary answer (4xx) lets the message be tried again later; the
// others give it up.
void server_returned(smtp_session& s, int code) {
    if (log_enabled(LOG_EMAIL, 5))
        write_log(LOG_EMAIL, 5, str::format("SMTP Server returned %d", code), str::null);
    // 421 leads to another try and 550 does not. An answer that is merely out of place, such as
    // 250 to DATA, also counts as final.
    bool temporary = code > 399 && code < 500;
    // Must come before the state changes, because the text names the command that s.state still
    // stands for.
    s.failure = str::format("%S refused: %s", smtp_state_command(s.state), s.last_reply);
    s.state = temporary ? smtp_failed : smtp_rejected;
}

// The reply text taken off the buffer, as one line for the log: line ends
// and other control bytes become blanks, and it is cut at 400 bytes.
str reply_text(const str& consumed) {
    str out;
    for (int i = 0; i < consumed.length() && out.length() < 400; i++) {
        unsigned b = consumed.at(i);
        // Dropping CR makes a CR LF one blank in the log line instead of two.
        if (b == '\r') continue;
        out += (b < 0x20 || b == 0x7f) ? ' ' : (char)b;
    }
    return out.trim(str(" "));
}

// The state changes together with the command, so the next reply is judged as the answer to MAIL
// FROM.
void send_mail_from(smtp_session& s) {
    smtp_send(s, str::format("MAIL FROM:%s\r\n", smtp_path_address(s.message.from)), str());
    s.state = smtp_mail;
}

// PLAIN carries the user and password in the command itself. For LOGIN only the method name goes
// out here, and smtp_on_input answers the server's prompts. The log gets a masked text in place of
// the credentials.
void send_auth(smtp_session& s) {
    if (s.auth_method == "PLAIN")
        smtp_send(s, str::format("AUTH PLAIN %s\r\n", smtp_auth_plain_token(s.message)), str("AUTH PLAIN ****"));
    else
        smtp_send(s, str::format("AUTH %s\r\n", s.auth_method), str());
    s.state = smtp_auth;
}

// Authentication is skipped when the server offered no method known here or the message names no
// user.
void auth_or_mail(smtp_session& s) {
    if (!s.auth_method.empty() && !s.message.user.empty())
        send_auth(s);
    else
        send_mail_from(s);
}

// STARTTLS and the EHLO after it must succeed: a temporary refusal is tried
// again later, anything else gives the message up.
bool refused(smtp_session& s, int code) {
    if (is_2xx(code)) return false;
    server_returned(s, code);
    return true;
}

// The second word of the reply text, separated by blanks or line ends.
str second_word(const str& buffer) {
    std::string_view v = buffer.view();
    size_t a = v.find_first_of(" \r\n");
    if (a == std::string_view::npos) return str();
    a = v.find_first_not_of(" \r\n", a);
    if (a == std::string_view::npos) return str();
    size_t b = v.find_first_of(" \r\n", a);
    return str::from(v.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a));
}

bool is_utf8_continuation(unsigned b) { return b >= 0x80 && b < 0xc0; }

}  // namespace

// The three EHLO states share one name because the result is meant for failure texts, not for
// telling states apart.
const char* smtp_state_command(int state) {
    switch (state) {
    case smtp_greeting: return "greeting";
    case smtp_ehlo:
    case smtp_ehlo_again:
    case smtp_ehlo_tls: return "EHLO";
    case smtp_starttls: return "STARTTLS";
    case smtp_auth: return "authentication";
    case smtp_mail: return "MAIL FROM";
    case smtp_rcpt: return "RCPT TO";
    case smtp_data: return "DATA";
    case smtp_message: return "message text";
    case smtp_quit: return "QUIT";
    default: return "dialogue";
    }
}

// Without a CR LF the buffer stays as it is and the result is empty, just as for an empty line. A
// caller that must tell the two apart looks for the CR LF first, as parse_smtp_reply does.
str take_crlf_line(str& buffer) {
    int p = buffer.find("\r\n");
    if (p < 0) return str();
    str line = buffer.substr(0, p);
    buffer = buffer.substr(p + 2);
    return line;
}

// Takes lines off the buffer up to the final line of a reply and returns its code, or 0 when no
// complete line is left. Lines taken before a 0 are gone from the buffer, so the caller must keep
// what they set in auth_method and starttls. For "250-AUTH LOGIN PLAIN" followed by "250 STARTTLS"
// the method is PLAIN and the result 250.
int parse_smtp_reply(str& buffer, str& auth_method, bool& starttls) {
    for (;;) {
        if (buffer.find("\r\n") < 0) return 0;
        str line = take_crlf_line(buffer);
        // A stray empty line is no reply; what follows it still counts.
        if (line.empty()) continue;
        int n = line.length();
        if (n > 4 && line.left(3) == "250") {
            str text = line.substr(4);
            str keyword = text.word(0, ' ');
            if (keyword == "AUTH") {
                // In upper case the names match however the server writes them.
                str mechanisms = text.rest_from_word(1, ' ').to_upper();
                std::set<str> names;
                for (const str& w : split_to_list(mechanisms, ' '))
                    if (!w.empty()) names.insert(w);
                // PLAIN wins when both are offered; it needs no exchange of prompts.
                if (names.count(str("PLAIN")))
                    auth_method = "PLAIN";
                else if (names.count(str("LOGIN")))
                    auth_method = "LOGIN";
                else
                    auth_method = str();
            } else if (keyword == "STARTTLS") {
                // The server's offer counts only if the setting allows STARTTLS; otherwise the
                // dialogue goes on as if it had not been made.
                starttls = get_setting(s_smtp_starttls) == "true";
            }
        }
        // A bare code is a final line as well as a code followed by a blank.
        bool bare_code = n == 3 && line.is_integer();
        // A hyphen in fourth place, as in "250-SIZE", marks a line that others follow, so the loop
        // goes on; "250 OK" ends the reply with 250.
        if ((n > 3 && line.at(3) == ' ') || bare_code) return line.word(0, ' ').to_int();
    }
}

// Queues a command in s.output. A log_text that is not empty replaces the text in the log only;
// what is sent and what s.commands records stay unchanged.
void smtp_send(smtp_session& s, const str& text, const str& log_text) {
    if (log_enabled(LOG_EMAIL, 8))
        write_log(LOG_EMAIL, 8, str::format("SMTP: Send %s", log_text.empty() ? text : log_text), str::null);
    // Recorded before the TLS branch, so s.commands holds readable text even when the output is
    // encrypted.
    if (s.record_commands) s.commands += text;
    if (s.tls_active)
        s.output += s.endpoint.write(text);
    else
        s.output += text;
}

// Accepts input in pieces of any size: an unfinished line waits in s.reply_buffer for the next
// call. Once TLS is active the data must already be decrypted, since it is parsed as it comes.
void smtp_on_input(smtp_session& s, const str& data) {
    if (log_enabled(LOG_EMAIL, 8)) write_log(LOG_EMAIL, 8, str::format("SMTP: Received %s", data), str::null);
    // Input after the end of the dialogue is ignored. This test and the one closing the loop rely
    // on the final states being numbered from smtp_rejected upwards.
    if (s.state >= smtp_rejected) return;
    s.reply_buffer += data;
    // Bounds the memory a server can take up by never finishing a reply. The message counts as
    // failed, not rejected, so it may be tried again.
    if (s.reply_buffer.length() > smtp_reply_limit) {
        if (log_enabled(LOG_EMAIL, 5)) write_log(LOG_EMAIL, 5, str("SMTP: Reply too long"), str::null);
        s.failure = str::format("the server's answer to %S is longer than %d bytes", smtp_state_command(s.state),
                                smtp_reply_limit);
        s.reply_buffer = str();
        s.state = smtp_failed;
        return;
    }
    // One read may hold several replies; each pass handles one, in the state the previous one
    // left.
    for (;;) {
        // Read before parsing, which takes the line off the buffer; only the LOGIN prompts use it.
        str challenge = second_word(s.reply_buffer);
        str auth;
        bool starttls = false;
        str before = s.reply_buffer;
        int code = parse_smtp_reply(s.reply_buffer, auth, starttls);
        // The text taken is the difference between the buffer before and after: with 40 bytes
        // before and 10 left, the first 30 are the reply.
        if (code != 0) s.last_reply = reply_text(before.left(before.length() - s.reply_buffer.length()));
        // Lines already taken count even while the reply is incomplete: an
        // EHLO reply may come in several reads.
        if (!auth.empty()) s.auth_method = auth;
        // Only ever set here, so a later line without the keyword does not undo the offer; the
        // switch to TLS clears it.
        if (starttls) s.starttls_offered = true;
        if (code == 0) return;
        switch (s.state) {
        case smtp_greeting:
            if (is_2xx(code)) {
                smtp_send(s, str("EHLO localhost\r\n"), str());
                s.state = smtp_ehlo;
            } else {
                server_returned(s, code);
            }
            break;
        case smtp_ehlo:
            if (is_2xx(code)) {
                // An offered STARTTLS comes first: neither credentials nor addresses are sent
                // until TLS is active.
                if (s.starttls_offered) {
                    smtp_send(s, str("STARTTLS\r\n"), str());
                    s.state = smtp_starttls;
                } else {
                    auth_or_mail(s);
                }
            } else if (is_5xx(code)) {
                smtp_send(s, str("EHLO localhost\r\n"), str());
                s.state = smtp_ehlo_again;
            } else {
                server_returned(s, code);
            }
            break;
        case smtp_ehlo_again:
            if (is_2xx(code))
                send_mail_from(s);
            else
                server_returned(s, code);
            break;
        case smtp_starttls:
            if (refused(s, code)) break;
            // Whatever the server said before TLS no longer counts.
            s.reply_buffer = str();
            // Set before the EHLO below, so that smtp_send writes it through the TLS endpoint.
            s.tls_active = true;
            // What was offered in plain text is forgotten; the EHLO reply under TLS has to name
            // the methods again.
            s.auth_method = str();
            s.starttls_offered = false;
            s.endpoint.connect();
            smtp_send(s, str("EHLO localhost\r\n"), str());
            s.state = smtp_ehlo_tls;
            // Returns instead of looping because the buffer was just emptied.
            return;
        case smtp_ehlo_tls:
            if (refused(s, code)) break;
            // s.starttls_offered is not looked at in this state, so TLS is not started a second
            // time.
            auth_or_mail(s);
            break;
        case smtp_auth:
            if (is_2xx(code)) {
                send_mail_from(s);
            } else if (is_3xx(code)) {
                // The state stays smtp_auth through both prompts: the user name answers the first
                // challenge, the password the next, and the 2xx after them leads to MAIL FROM.
                if (s.auth_method == "LOGIN") {
                    // Servers word the prompts differently ("Username:",
                    // "User Name"); values go in one Base64 line, since a
                    // break would end the answer early.
                    str prompt = base64_decode(challenge).to_lower();
                    if (prompt.left(4) == "user")
                        smtp_send(s, base64_encode(s.message.user, 0) + "\r\n", str("****"));
                    else if (prompt.left(4) == "pass")
                        smtp_send(s, base64_encode(s.message.password, 0) + "\r\n", str("****"));
                } else {
                    // Other methods have sent everything already, so there is nothing to answer a
                    // further challenge with.
                    if (log_enabled(LOG_EMAIL, 5))
                        write_log(LOG_EMAIL, 5,
                                  str::format("SMTP Server returned unexpected authentication result %d", code),
                                  str::null);
                    s.failure = str::format("authentication refused: unexpected challenge %s", s.last_reply);
                    s.state = smtp_rejected;
                }
            } else {
                server_returned(s, code);
            }
            break;
        case smtp_mail:
            if (is_2xx(code)) {
                smtp_send(s, str::format("RCPT TO:%s\r\n", smtp_path_address(s.message.to)), str());
                s.state = smtp_rcpt;
            } else {
                server_returned(s, code);
            }
            break;
        case smtp_rcpt:
            if (is_2xx(code)) {
                smtp_send(s, str("DATA\r\n"), str());
                s.state = smtp_data;
            } else {
                server_returned(s, code);
            }
            break;
        case smtp_data:
            if (is_3xx(code)) {
                str header;
                // A nonzero s.now fixes the time in the Date header; otherwise the clock is used.
                str text = smtp_message_text(s.message, s.now != 0 ? s.now : time(nullptr), header);
                // The log gets the header and a mark in place of the body.
                smtp_send(s, text, header + "\r\n[...]");
                s.state = smtp_message;
            } else {
                server_returned(s, code);
            }
            break;
        case smtp_message:
            if (is_2xx(code)) {
                smtp_send(s, str("QUIT\r\n"), str());
                s.state = smtp_quit;
            } else {
                server_returned(s, code);
            }
            break;
        case smtp_quit:
            // The server took the message with its answer to the text: what
            // it says to QUIT changes nothing, and trying again would send
            // the message twice.
            if (log_enabled(LOG_EMAIL, 8))
                write_log(LOG_EMAIL, 8, str::format("Sucessfully sent email to %s", s.message.to), str::null);
            s.state = smtp_delivered;
            break;
        default:
            if (log_enabled(LOG_EMAIL, 0)) write_log(LOG_EMAIL, 0, str("SMTP: Illegal state"), str::null);
            s.failure = str("illegal state of the dialogue");
            s.state = smtp_rejected;
            break;
        }
        if (s.state >= smtp_rejected) return;
    }
}

// Reduces a header-style address to the form MAIL FROM and RCPT TO take. After a quoted name only
// the text behind the last quote counts, so "<" and ">" inside the quotes do not mislead it.
// Otherwise the last bracketed part is used, and text without one goes to angle_bracket_address
// whole.
str smtp_path_address(const str& text) {
    if (text.empty()) return str();
    int n = text.length();
    if (text.at(0) == '"') {
        int last = -1;
        // Stops before index 0, so an opening quote without a partner is not taken for the closing
        // one.
        for (int i = n - 1; i > 0; i--)
            if (text.at(i) == '"') {
                last = i;
                break;
            }
        if (last > 0) return angle_bracket_address(text.substr(last + 1).trim(str(" \t\r\n")));
    }
    // Finds the last "<" and the first ">" after it: "a <b> <c>" gives open 6 and close 8, hence
    // "<c>".
    int open = 0, close = -1;
    for (int i = 0; i < n; i++) {
        unsigned b = text.at(i);
        if (b == '<') open = i;
        else if (b == '>' && close < open) close = i;
    }
    // open is 0 also when there is no "<" at all: "a>b" gives open 0 and close 1, and only the
    // look at the character itself rules it out.
    if (close > open && text.at(open) == '<') return text.substr(open, close - open + 1);
    return angle_bracket_address(text);
}

// The user stands both as the identity to act for and as the one logging in, separated by NUL
// bytes as the PLAIN mechanism wants.
str smtp_auth_plain_token(const email_message& m) {
    str plain = m.user;
    plain += '\0';
    plain += m.user;
    plain += '\0';
    plain += m.password;
    return base64_encode(plain, 0);
}

bool needs_header_encoding(const str& value) {
    for (int i = 0; i < value.length(); i++) {
        unsigned b = value.at(i);
        // The range starts at 33, so a plain blank also asks for encoding: "Hello world" is
        // encoded, "Hello" is not.
        if (b < 33 || b > 126 || b == '?' || b == '=' || b == '_') return true;
    }
    return false;
}

// Returns prefix and value as a header line without its line end. With keep_address the part from
// the last "<" on stays unencoded, since a mail address must not stand in an encoded word; only
// the name before it is encoded.
str encode_header_value(const str& prefix, const str& value, bool keep_address) {
    // A value of harmless characters that is too long still goes the encoded way, because that is
    // where lines are folded.
    if (!needs_header_encoding(value) && prefix.length() + value.length() <= 71) return prefix + value;
    str text = value, tail;
    if (keep_address) {
        int lt = -1;
        for (int i = value.length() - 1; i >= 0; i--)
            if (value.at(i) == '<') {
                lt = i;
                break;
            }
        if (lt >= 0) {
            text = value.substr(0, lt);
            tail = value.substr(lt);
        }
    }
    std::string out = prefix.to_string() + " =?UTF-8?Q?";
    int column = prefix.length() + 10;
    static const char hex[] = "0123456789ABCDEF";
    for (int i = 0; i < text.length(); i++) {
        unsigned b = text.at(i);
        // Fold only between characters, never inside a UTF-8 sequence.
        if (column > 66 && !is_utf8_continuation(b)) {
            // Closes the encoded word and opens another on a continuation line. Readers drop the
            // white space between adjacent encoded words, so the fold adds no blank to the text.
            out += "?=\r\n =?UTF-8?Q?";
            // 11 is the blank plus the ten characters that open an encoded word.
            column = 11;
        }
        if (b == ' ') {
            // The Q encoding writes a blank as an underscore, which is why a real underscore has
            // to be written as =5F.
            out += '_';
            column += 1;
        } else if (b < 33 || b > 126 || b == '?' || b == '=' || b == '_') {
            out += '=';
            // One byte becomes three characters: the two bytes C3 A9 of an accented e give =C3=A9
            // and add 6 columns.
            out += hex[b >> 4];
            out += hex[b & 15];
            column += 3;
        } else {
            out += (char)b;
            column += 1;
        }
    }
    out += "?=";
    column += 2;
    if (!tail.empty()) {
        // The blank added next either separates the address from the name or, after this line end,
        // marks the continuation line.
        if (tail.length() + column > 70) out += "\r\n";
        out += " ";
        out += tail.to_string();
    }
    return str::from(out);
}

// Returns everything that follows DATA: header, body and the closing dot line. header_out gets the
// header alone, for the log.
str smtp_message_text(const email_message& m, time_t now, str& header_out) {
    str h;
    h += encode_header_value(str("From:"), m.from, true) + "\r\n";
    h += encode_header_value(str("To:"), m.to, true) + "\r\n";
    // A line end inside the subject is encoded as =0D=0A and so cannot begin a header line of its
    // own.
    h += encode_header_value(str("Subject:"), m.subject, false) + "\r\n";
    h += str::format("Date: %s\r\n", format_email_date(now));
    h += "MIME-Version: 1.0\r\n";
    h += str::format("Content-Type: %s\r\n", m.content_type);
    if (!m.transfer_encoding.empty()) h += str::format("Content-Transfer-Encoding: %s\r\n", m.transfer_encoding);
    h += str::format("Content-Length: %d\r\n", m.body.length());
    h += "\r\n";
    header_out = h;
    // The body with CR LF line ends and a dot added before every line that
    // starts with one (RFC 5321 section 4.5.2), so no line of it ends DATA.
    std::string_view v = m.body.view();
    std::string out;
    out.reserve(v.size() + v.size() / 64 + 8);
    size_t pos = 0;
    while (pos < v.size()) {
        size_t end = v.find_first_of("\r\n", pos);
        // A line "." goes out as ".."; the receiving server takes the added dot off again.
        if (v[pos] == '.') out += '.';
        // A last line without an end gets one, so that the closing dot stands on a line of its
        // own.
        if (end == std::string_view::npos) {
            out.append(v.substr(pos));
            out += "\r\n";
            break;
        }
        out.append(v.substr(pos, end - pos));
        out += "\r\n";
        pos = end + 1;
        // CR LF counts as one line end; a lone CR or LF is accepted too.
        if (v[end] == '\r' && pos < v.size() && v[pos] == '\n') pos++;
    }
    // Ends the DATA text; for an empty body it directly follows the blank line after the header.
    out += ".\r\n";
    return h + str::from(out);
}
