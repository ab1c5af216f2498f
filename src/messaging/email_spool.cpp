/*
 * Builds outgoing e-mails as text, puts each into a numbered file of its own, and reads such text
 * back into a message. A send call picks sender and credentials, brings the addresses into one
 * written form and passes them to enqueue_email, which takes a number, writes the file and then
 * posts email_semaphore. to_spool_text and from_spool_text are a pair: a header line added to one
 * needs its key in the other. The address functions rest on one recursive parser, and an empty
 * result from them means that the text was refused.
 */
#include "messaging/email_spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "config/identity.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/file.h"
#include "core/log.h"
#include "core/text.h"

mutex spool_mutex;
semaphore email_semaphore;

namespace {

const char* const blanks = " \t\r\n";

// A header value can never end its line early.
str blank_controls(const str& value) {
    // Each bad byte is replaced by one blank, so the length stays the same: "a\r\nb" becomes "a",
    // two blanks, "b".
    str out = value;
    for (int i = 0; i < out.length(); i++) {
        unsigned b = out.at(i);
        if (b == '\r' || b == '\n' || b == 0) out.set_at(i, ' ');
    }
    return out;
}

// Only the value is filtered; the key goes out as given, so callers pass fixed header names.
void add_line(str& out, const char* key, const str& value) {
    out += key;
    out += ": ";
    out += blank_controls(value);
    out += "\r\n";
}

// The next line of the text from pos (ends at CR, LF or CR LF); pos moves
// past its end. False when pos is at the end.
bool next_line(const std::string& text, size_t& pos, std::string& line) {
    if (pos >= text.size()) return false;
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) {
        line = text.substr(pos);
        pos = text.size();
        return true;
    }
    line = text.substr(pos, end - pos);
    pos = end + 1;
    // CR LF counts as one line end. In "a\r\n\r\nb" the first call gives "a" and leaves pos at 3,
    // the second gives an empty line and leaves pos at 5, exactly on "b". Without this step the LF
    // would look like an empty line and end the header early.
    if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') pos++;
    return true;
}

std::string trim_std(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Peels one layer of quotes or brackets per call and hands the rest to itself; depth limits the
// recursion. Both outputs are cleared first, so a refused text leaves no old values behind.
bool parse_address_depth(const str& text, str& display_name, str& address, int depth) {
    display_name = str();
    address = str();
    if (depth > 8) return false;
    str t = text.trim(str(blanks));
    if (t.empty()) return false;
    int n = t.length();
    // Runs after the trim, so a line end behind the address is tolerated while one inside it
    // refuses the whole text.
    for (int i = 0; i < n; i++) {
        unsigned b = t.at(i);
        // Bytes that could end an SMTP command or a header line never pass.
        if (b < 0x20 || b == 0x7f) return false;
    }
    // Quoted name: a backslash takes the next byte literally, so "Desk \"A\"" <a@b> gives the name
    // Desk "A". What follows the closing quote is parsed as an address of its own, and a name
    // found there is dropped. Nothing after the quote, or no closing quote, is a refusal.
    if (t.at(0) == '"') {
        str name;
        bool escaped = false;
        for (int i = 1; i < n; i++) {
            unsigned b = t.at(i);
            if (escaped) {
                name += (char)b;
                escaped = false;
            } else if (b == '\\') {
                escaped = true;
            } else if (b == '"') {
                str inner_name, inner_address;
                if (!parse_address_depth(t.substr(i + 1), inner_name, inner_address, depth + 1)) return false;
                display_name = name;
                address = inner_address;
                return true;
            } else {
                name += (char)b;
            }
        }
        return false;
    }
    // The closing bracket at the very end decides which opening one is searched for, and the first
    // such opening bracket counts.
    unsigned last = t.at(n - 1);
    int open = -1;
    if (last == '>') open = t.find("<");
    else if (last == ']') open = t.find("[");
    if (open >= 0) {
        str inner_name, inner_address;
        // The length leaves out both brackets: "Desk <a@b>" has n = 10 and open = 5, so 3 bytes
        // from position 6 are taken, "a@b".
        if (!parse_address_depth(t.substr(open + 1, n - open - 2), inner_name, inner_address, depth + 1))
            return false;
        address = inner_address;
        display_name = t.substr(0, open).trim(str(blanks));
        return true;
    }
    address = t;
    return true;
}

// Sender and credentials of a domain, or the global ones.
void domain_sender(int domain, str& from, str& user, str& password) {
    // Sender, user and password come from the same source, never mixed. With the global switch on,
    // an empty global value does not fall back to the domain's.
    if (get_setting(s_email_global) == "true") {
        from = get_setting(s_email_from);
        user = get_setting(s_email_user);
        password = get_setting(s_email_pass);
    } else {
        from = domains.get(domain, str("email_from"));
        user = domains.get(domain, str("email_user"));
        password = domains.get(domain, str("email_pass"));
    }
}

// An existing directory is fine and keeps the mode it has. A failure is only logged here; the
// caller notices it when the message file cannot be opened.
void ensure_spool_directory() {
    // Created private: message files hold SMTP passwords.
    if (::mkdir("spool", 0700) != 0 && errno != EEXIST)
        log_write_failure("Could not create %s", str("spool"), errno);
}

// Writes data to a file that must not exist yet: a temporary name opened
// with O_EXCL, synced, then linked to its name (which refuses to replace an
// existing file) and the temporary name removed.
bool write_new_file(const str& data, const str& path, int n) {
    // The temporary file lies in the same directory because a hard link cannot cross file systems.
    // Its name ends in ".new", so first_spool_file passes over it while it is half written.
    str tmp = str::format("spool/tmp-%d-%d.new", (int)getpid(), n);
    str tmp_c = tmp;
    int fd = ::open(tmp_c.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        log_write_failure("Could not open %s for writing", tmp, errno);
        return false;
    }
    const char* p = data.data();
    int left = data.length();
    bool ok = true;
    // write may take only part of the data, so the loop moves on by what was accepted; an
    // interruption by a signal is simply tried again.
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            log_write_failure("Could not write %s", tmp, errno);
            ok = false;
            break;
        }
        p += w;
        left -= (int)w;
    }
    // The data is synced before the final name exists, so a crash cannot leave a ".msg" name on a
    // message whose bytes never reached the disk.
    if (ok && !sync_open_file(fd)) ok = false;
    ::close(fd);
    str path_c = path;
    // The link makes the complete file visible in one step. If the name is already taken, for
    // example after the index was lost and numbering began again, the call fails and the older
    // message stays.
    if (ok && ::link(tmp_c.c_str(), path_c.c_str()) != 0) {
        log_write_failure("Could not write %s", path, errno);
        ok = false;
    }
    ::unlink(tmp_c.c_str());
    if (ok) {
        // Syncing the directory makes the new name itself last through a crash; syncing the file
        // covered only its contents.
        sync_directory(str("spool"));
        log_write_success(path);
    }
    return ok;
}

}  // namespace

// Optional fields are left out when empty or 0, which matches the defaults of a fresh
// email_message on reading. The body is appended unfiltered after the empty line.
str email_message::to_spool_text() const {
    str out;
    add_line(out, "From", from);
    add_line(out, "To", to);
    if (!user.empty()) add_line(out, "User", user);
    if (!password.empty()) add_line(out, "Password", password);
    if (domain != 0) add_line(out, "Domain", str::format("%d", domain));
    add_line(out, "Subject", subject);
    add_line(out, "Content-Type", content_type);
    if (!transfer_encoding.empty()) add_line(out, "Content-Transfer-Encoding", transfer_encoding);
    out += "\r\n";
    out += body;
    return out;
}

// Fields without a header line keep their present value, so this must be called on a fresh
// message, or an old user or password would survive.
void email_message::from_spool_text(const str& text) {
    std::string t = text.to_string();
    size_t pos = 0;
    std::string line;
    while (next_line(t, pos, line)) {
        // Trimmed before the test, so a line of blanks alone also ends the header.
        line = trim_std(line);
        if (line.empty()) {
            body = str::from(std::string_view(t).substr(pos));
            return;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        // Skips the colon and any directly behind it. The blank written by add_line stops the
        // loop, so "Subject: :x" still yields ":x".
        size_t v = colon;
        while (v < line.size() && line[v] == ':') v++;
        str value = str::from(trim_std(line.substr(v)));
        if (key == "From") from = value;
        else if (key == "To") to = value;
        else if (key == "User") user = value;
        else if (key == "Password") password = value;
        else if (key == "Domain") domain = value.to_int();
        else if (key == "Subject") subject = value;
        else if (key == "Content-Type") content_type = value;
        else if (key == "Content-Transfer-Encoding") transfer_encoding = value;
    }
}

int next_spool_number_nolock() {
    // The stored number is the last one used, hence the plus one. It is written back before the
    // message file exists, so a failed message leaves a gap in the numbers.
    int n = read_file(str("spool/index.txt"), true).trim(str(blanks)).to_int() + 1;
    // Keeps a damaged index from producing zero or negative numbers in file names.
    if (n < 1) n = 1;
    write_file(str::format("%d", n), str("spool/index.txt"), file_private);
    return n;
}

bool enqueue_email(int domain, const str& from, const str& to, const str& user, const str& password,
                   const str& subject, const str& content_type, const str& transfer_encoding, const str& body) {
    if (from.empty() || to.empty()) {
        if (log_enabled(LOG_EMAIL, 8))
            write_log(LOG_EMAIL, 8, str("Dont send email because To/From header is empty"), str::null);
        return false;
    }
    email_message m;
    m.domain = domain;
    m.from = from;
    m.to = to;
    m.user = user;
    m.password = password;
    m.subject = subject;
    m.content_type = content_type;
    m.transfer_encoding = transfer_encoding;
    m.body = body;
    // The text is built before the lock is taken, which keeps the time under spool_mutex short.
    str text = m.to_spool_text();
    bool ok;
    {
        // Taking the number and creating the file happen under one lock, so two threads cannot get
        // the same number.
        mutex_holder h(spool_mutex);
        ensure_spool_directory();
        int n = next_spool_number_nolock();
        // Number 42 becomes "spool/0000042-00.msg"; the leading zeros make names sort as text in
        // queueing order up to 9999999, and 00 means no failures yet.
        ok = write_new_file(text, str::format("spool/%07d-00.msg", n), n);
    }
    if (!ok) {
        if (log_enabled(LOG_EMAIL, 3))
            write_log(LOG_EMAIL, 3, str::format("Could not queue email to %s", to), str::null);
        return false;
    }
    // Posted only once the file is complete and the lock released, so a woken thread finds the
    // message and need not wait for this one.
    email_semaphore.post();
    return true;
}

bool send_domain_email(int domain, const str& to, const str& subject, const str& content_type,
                       const str& transfer_encoding, const str& body) {
    str from, user, password;
    domain_sender(domain, from, user, password);
    from = normalize_email_address(from);
    if (from.empty()) {
        if (log_enabled(LOG_EMAIL, 6))
            write_log(LOG_EMAIL, 6, str("No valid source address for sending email to user"), str::null);
        return false;
    }
    // The text is taken as one address; unlike in send_user_email, it is not split at ";".
    str recipient = normalize_email_address(to);
    if (recipient.empty()) {
        if (log_enabled(LOG_EMAIL, 8))
            write_log(LOG_EMAIL, 8, str("No valid destination address for sending email to user"), str::null);
        return false;
    }
    return enqueue_email(domain, from, recipient, user, password, subject, content_type, transfer_encoding, body);
}

bool send_user_email(int account, const str& subject, const str& content_type, const str& transfer_encoding,
                     const str& body) {
    // Account 0 means no user and is not looked up; it ends in the same refusal as an account
    // without a domain.
    int domain = account != 0 ? get_user_domain(account) : 0;
    if (account == 0 || domain == 0) {
        if (log_enabled(LOG_EMAIL, 5))
            write_log(LOG_EMAIL, 5, str::format("Cannot send Email to user %d", account), str::null);
        return false;
    }
    str from, user, password;
    domain_sender(domain, from, user, password);
    from = normalize_email_address(from);
    if (from.empty()) {
        if (log_enabled(LOG_EMAIL, 6))
            write_log(LOG_EMAIL, 6, str("No valid source address for sending email to user"), str::null);
        return false;
    }
    std::vector<str> pieces;
    // The addresses live in the account's extensions record.
    str addresses;
    // For another account type the list stays empty and the call ends below as having no
    // destination.
    if (users.get(account, str("type")) == "extensions")
        addresses = extensions.get(users.get(account, str("id")).to_int(), str("email_address"));
    for (const str& p : split_to_list(addresses, ';'))
        if (!p.trim(str(blanks)).empty()) pieces.push_back(p);
    if (pieces.empty()) {
        if (log_enabled(LOG_EMAIL, 8))
            write_log(LOG_EMAIL, 8, str("No valid destination address for sending email to user"), str::null);
        return false;
    }
    bool result = true;
    // Each address gets a message file of its own, so each is delivered and retried separately. A
    // failed one makes the result false, but the remaining ones are still queued.
    for (const str& p : pieces) {
        str name, address;
        if (!parse_email_address(normalize_email_address(p), name, address)) continue;
        if (!enqueue_email(domain, from, format_email_address(name, address), user, password, subject,
                           content_type, transfer_encoding, body))
            result = false;
    }
    return result;
}

bool is_email_address(const str& text) {
    int at = text.find("@");
    // Position 0 is not enough: "@b" is refused, while "a@" passes, since nothing behind the sign
    // is checked.
    return at > 0;
}

bool parse_email_address(const str& text, str& display_name, str& address) {
    return parse_address_depth(text, display_name, address, 0);
}

// Turns "a@b" into "<a@b>" and "Desk <a@b>" into "Desk<a@b>". A parsed text always yields at least
// the brackets, so callers can take an empty result as a refusal.
str normalize_email_address(const str& text) {
    str name, address;
    if (!parse_email_address(text, name, address)) return str();
    return format_email_address(name, address);
}

str format_email_address(const str& display_name, const str& address) {
    return str::format("%s<%s>", display_name, address);
}

str angle_bracket_address(const str& text) {
    if (text.empty()) return str();
    if (text.at(0) == '<') return text;
    return str::format("<%s>", text);
}

str first_spool_file() {
    DIR* d = ::opendir("spool");
    // A directory that cannot be opened, such as one not created yet, looks the same to the caller
    // as an empty spool.
    if (!d) return str();
    str found;
    while (struct dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        // The suffix test leaves out the index and temporary files, and the length test a file
        // named just ".msg".
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".msg") == 0) {
            found = str::format("spool/%s", str::from(name));
            break;
        }
    }
    ::closedir(d);
    return found;
}
