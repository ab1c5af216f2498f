// Row files of persistent tables: one directory per table, "index.txt" with
// the next free id, and one file "<id>.xml" per row, either XML text or the
// binary "TLVB" form. Every file is written (by the table files' writer,
// table_writer.h) under a temporary name in the same directory and renamed
// into place, so a crash never leaves a truncated row; the temporary names
// ("~" name ".tmp") can never be taken for row files.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "config/table.h"
#include "config/table_writer.h"
#include "core/file.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/main_mutex.h"

int read_table_pauses = 0;

namespace {

const char xml_declaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
const char temp_prefix = '~';
const char temp_suffix[] = ".tmp";

// --- files ----------------------------------------------------------------------------

enum read_result { read_missing, read_whole, read_failed };

// Whole file, empty when missing or unreadable. The bytes go straight into
// the str that the cells will share; a file that changes size while it is
// read yields what was there. *result tells a missing file from one that
// exists but could not be read.
str read_whole_file(const str& path, read_result* result = nullptr) {
    std::string p = path.to_string();
    if (result) *result = read_failed;
    int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (result && errno == ENOENT) *result = read_missing;
        return str();
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > INT_MAX / 2) {
        close(fd);
        return str();
    }
    int size = (int)st.st_size;
    str data(nullptr, size > 0 ? size : 4096);
    char* buf = data.writable_data();
    int cap = data.length(), got = 0;
    for (;;) {
        if (got == cap) {
            if (size > 0) break;   // read exactly what fstat promised
            // Size 0 (a special file): grow while data comes.
            if (cap > INT_MAX / 4) break;
            str bigger(nullptr, cap * 2);
            char* nb = bigger.writable_data();
            std::memcpy(nb, buf, (size_t)got);
            data = bigger;
            buf = nb;
            cap *= 2;
        }
        ssize_t n = read(fd, buf + got, (size_t)(cap - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return str();
        }
        if (n == 0) break;
        got += (int)n;
    }
    close(fd);
    // A regular file that came up shorter than its size was not read whole.
    if (size > 0 && got < size) return str();
    if (result) *result = read_whole;
    return got == cap ? data : data.left(got);
}

// Removes a file; a missing file is silent, any other failure is logged
// because the row would come back at the next start. True when the file is
// gone.
bool remove_quietly(const str& path) {
    std::string p = path.to_string();
    if (unlink(p.c_str()) != 0) {
        if (errno == ENOENT) return true;
        log_general(1, str::format("Cannot remove file %S", p.c_str()));
        return false;
    }
    return true;
}

// Names of the entries of a directory, in the order the system lists them.
std::vector<std::string> list_names(const str& dir) {
    std::vector<std::string> out;
    std::string d = dir.to_string();
    DIR* h = opendir(d.c_str());
    if (!h) return out;
    while (struct dirent* e = readdir(h)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        out.emplace_back(n);
    }
    closedir(h);
    return out;
}

// --- XML (the subset the row files need) -----------------------------------------------

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == ':';
}

// Length of the first item of v (an element with its end tag, an empty
// element, a declaration or a comment, with any bytes in front of it);
// v.size() when v holds no complete item.
size_t first_item_length(std::string_view v) {
    int depth = 0;
    char prev = 0;
    for (size_t i = 0; i < v.size(); i++) {
        char c = v[i];
        if (prev == '<') depth += c == '/' ? -1 : 1;
        if (c == '>') {
            if (prev == '/' || prev == '?' || prev == '-') {
                if (--depth == 0) return i + 1;
            } else if (depth == 0) {
                return i + 1;
            }
        }
        prev = c;
    }
    return v.size();
}

struct element {
    std::string_view name;
    std::string_view content;
    std::string_view attributes;   // raw text between the name and the closing "/" or ">"
};

// Reads one element from v; an empty name when v holds none.
element parse_element(std::string_view v) {
    element e;
    size_t b = 0, n = v.size();
    while (b < n && is_blank(v[b])) b++;
    while (n > b && is_blank(v[n - 1])) n--;
    v = v.substr(b, n - b);
    size_t i = 0;
    if (i >= v.size() || v[i] != '<') return e;
    i++;
    while (i < v.size() && is_blank(v[i])) i++;
    if (i < v.size() && (v[i] == '?' || v[i] == '!')) return e;
    size_t ns = i;
    while (i < v.size() && is_name_char(v[i])) i++;
    e.name = v.substr(ns, i - ns);
    size_t as = i;
    bool quoted = false;
    while (i < v.size()) {
        char c = v[i];
        if (c == '"') quoted = !quoted;
        else if (!quoted && (c == '/' || c == '>')) break;
        i++;
    }
    e.attributes = v.substr(as, i - as);
    if (i >= v.size()) return e;   // unterminated start tag: no content
    if (v[i] == '/') i++;          // the ">" after it is passed over too
    size_t cs = i + 1;
    if (cs > v.size()) return e;
    size_t last = v.rfind('<');
    if (last == std::string_view::npos || last < cs) return e;
    e.content = v.substr(cs, last - cs);
    return e;
}

// The root element of a document: declarations and comments are skipped.
element parse_document(std::string_view v) {
    while (!v.empty()) {
        size_t k = first_item_length(v);
        element e = parse_element(v.substr(0, k));
        if (!e.name.empty()) return e;
        v = v.substr(k);
        size_t b = 0;
        while (b < v.size() && is_blank(v[b])) b++;
        v = v.substr(b);
    }
    return element();
}

// --- whole-file check ---------------------------------------------------------------

bool starts_with(std::string_view v, size_t i, std::string_view what) {
    return v.size() - i >= what.size() && v.substr(i, what.size()) == what;
}

size_t skip_blanks(std::string_view v, size_t i) {
    while (i < v.size() && is_blank(v[i])) i++;
    return i;
}

// Skips blanks and comments; npos when a comment is not closed.
size_t skip_blanks_and_comments(std::string_view v, size_t i) {
    for (;;) {
        i = skip_blanks(v, i);
        if (!starts_with(v, i, "<!--")) return i;
        size_t e = v.find("-->", i + 4);
        if (e == std::string_view::npos) return std::string_view::npos;
        i = e + 3;
    }
}

// Past the name at i; i itself when there is none.
size_t skip_name(std::string_view v, size_t i) {
    while (i < v.size() && is_name_char(v[i])) i++;
    return i;
}

// Past the rest of a start tag (attributes, then ">" or "/>"); *empty tells
// which. npos when the tag is not closed.
size_t skip_start_tag_rest(std::string_view v, size_t i, bool* empty) {
    bool quoted = false;
    for (; i < v.size(); i++) {
        char c = v[i];
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '>') {
            *empty = false;
            return i + 1;
        }
        if (c == '/' && i + 1 < v.size() && v[i + 1] == '>') {
            *empty = true;
            return i + 2;
        }
        if (c == '<') return std::string_view::npos;
    }
    return std::string_view::npos;
}

// True when an XML row file is complete: an optional declaration, the root
// element "row" closed by its end tag (or written short), holding only
// complete leaf elements with blanks and comments between them, and nothing
// but blanks after it. A file cut anywhere fails this.
bool xml_row_is_whole(std::string_view v) {
    const size_t npos = std::string_view::npos;
    // A byte-order mark from an editor is no damage (the reader skips it too).
    size_t i = skip_blanks(v, starts_with(v, 0, "\xEF\xBB\xBF") ? 3 : 0);
    if (starts_with(v, i, "<?")) {
        size_t e = v.find("?>", i + 2);
        if (e == npos) return false;
        i = e + 2;
    }
    i = skip_blanks_and_comments(v, i);
    if (i == npos || !starts_with(v, i, "<row")) return false;
    i += 4;
    if (i < v.size() && is_name_char(v[i])) return false;   // "<rows>" is another element
    bool empty = false;
    i = skip_start_tag_rest(v, i, &empty);
    if (i == npos) return false;
    if (!empty) {
        for (;;) {
            i = skip_blanks_and_comments(v, i);
            if (i == npos || i >= v.size() || v[i] != '<') return false;
            if (starts_with(v, i, "</")) {
                i = skip_blanks(v, i + 2);
                if (!starts_with(v, i, "row")) return false;
                i = skip_blanks(v, i + 3);
                if (i >= v.size() || v[i] != '>') return false;
                i++;
                break;
            }
            size_t ns = i + 1, ne = skip_name(v, ns);
            if (ne == ns) return false;
            std::string_view name = v.substr(ns, ne - ns);
            bool leaf_empty = false;
            i = skip_start_tag_rest(v, ne, &leaf_empty);
            if (i == npos) return false;
            if (leaf_empty) continue;
            size_t close = v.find('<', i);
            if (close == npos || !starts_with(v, close, "</")) return false;
            i = close + 2;
            if (!starts_with(v, i, name)) return false;
            i = skip_blanks(v, i + name.size());
            if (i >= v.size() || v[i] != '>') return false;
            i++;
        }
    }
    i = skip_blanks_and_comments(v, i);
    return i == v.size();
}

// True when a binary row file is complete: "TLVB" and records none of which
// runs past the end.
bool binary_row_is_whole(std::string_view v) {
    size_t i = 4;
    while (i < v.size()) {
        if (v.size() - i < 2) return false;
        size_t nl = ((unsigned char)v[i] << 8) | (unsigned char)v[i + 1];
        i += 2;
        if (v.size() - i < nl + 4) return false;
        i += nl;
        size_t vl = ((size_t)(unsigned char)v[i] << 24) | ((size_t)(unsigned char)v[i + 1] << 16) |
                    ((size_t)(unsigned char)v[i + 2] << 8) | (size_t)(unsigned char)v[i + 3];
        i += 4;
        if (v.size() - i < vl) return false;
        i += vl;
    }
    return true;
}

void append_escaped(std::string& out, std::string_view v) {
    for (char c : v) {
        switch (c) {
        case '\'': out += "&apos;"; break;
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
}

// Decodes the six entity names of the XML layer, one level only; any other
// reference stays as it is.
std::string unescape(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size();) {
        if (v[i] != '&') {
            out += v[i++];
            continue;
        }
        size_t j = i + 1;
        while (j < v.size() && v[j] != ';' && v[j] != '\r' && v[j] != '\n') j++;
        std::string_view name = v.substr(i + 1, j - i - 1);
        char c = 0;
        if (name == "apos") c = '\'';
        else if (name == "quot" || name == "aquot") c = '"';
        else if (name == "amp") c = '&';
        else if (name == "lt") c = '<';
        else if (name == "gt") c = '>';
        if (c) {
            out += c;
            i = std::min(j + 1, v.size());
        } else {
            out += '&';
            i++;
        }
    }
    return out;
}

str to_str(std::string_view v) { return str(v.data(), (int)v.size()); }
str to_str(const std::string& v) { return str(v.data(), (int)v.size()); }

void put_u16(std::string& out, size_t n) {
    out += (char)((n >> 8) & 0xff);
    out += (char)(n & 0xff);
}
void put_u32(std::string& out, size_t n) {
    out += (char)((n >> 24) & 0xff);
    out += (char)((n >> 16) & 0xff);
    out += (char)((n >> 8) & 0xff);
    out += (char)(n & 0xff);
}

// Parses a decimal id without sign or leading zero; -1 when v is not one,
// 0 for "0", and -1 for values beyond the 32-bit range.
long long parse_id(std::string_view v) {
    if (v.empty() || v.size() > 10) return -1;
    if (v.size() > 1 && v[0] == '0') return -1;
    long long n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n > INT32_MAX ? -1 : n;
}

// "<integer>.xml" in the loose sense of the batch count: a sign and leading
// zeros allowed, so "0.xml" and "-3.xml" count although they are never read.
bool looks_like_row_file(std::string_view v) {
    if (v.size() < 5 || v.substr(v.size() - 4) != ".xml") return false;
    v = v.substr(0, v.size() - 4);
    if (!v.empty() && (v[0] == '-' || v[0] == '+')) v = v.substr(1);
    if (v.empty()) return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

// --- file names ---------------------------------------------------------------------------

bool is_row_file_name(const str& name, int* id) {
    std::string_view v = name.view();
    if (v.size() < 5 || v.substr(v.size() - 4) != ".xml") return false;
    long long n = parse_id(v.substr(0, v.size() - 4));
    if (n < 1) return false;
    if (id) *id = (int)n;
    return true;
}

bool is_set_aside_file_name(const str& name, int* id) {
    std::string_view v = name.view();
    size_t dot = v.find(".xml.bad");
    if (dot == std::string_view::npos) return false;
    std::string_view tail = v.substr(dot + 8);
    for (char c : tail)
        if (c < '0' || c > '9') return false;
    long long n = parse_id(v.substr(0, dot));
    if (n < 1) return false;
    if (id) *id = (int)n;
    return true;
}

bool is_whole_row_text(const str& text) {
    std::string_view v = text.view();
    if (v.empty()) return false;
    if (v.size() >= 4 && v.substr(0, 4) == "TLVB") return binary_row_is_whole(v);
    return xml_row_is_whole(v);
}

bool is_temporary_file_name(const str& name) {
    std::string_view v = name.view();
    return v.size() > 5 && v[0] == temp_prefix && v.substr(v.size() - 4) == temp_suffix;
}

// --- writing ------------------------------------------------------------------------------

str table::row_file_path(int row) const { return dir + str::format("/%d.xml", row); }

str table::row_file_text(int row) const {
    auto r = rows.find(row);
    if (r == rows.end()) return str();
    const table_row& tr = r->second;
    std::string out;
    if (binary) {
        out = "TLVB";
        for (auto& c : columns) {
            const str& cell = tr.cells[c.second];
            if (cell.empty()) continue;
            std::string_view n = c.first.view(), v = cell.view();
            put_u16(out, n.size());
            out.append(n);
            put_u32(out, v.size());
            out.append(v);
        }
        return to_str(out);
    }
    out = xml_declaration;
    out += "<row>";
    bool any = false;
    for (auto& c : columns) {
        const str& cell = tr.cells[c.second];
        if (cell.empty()) continue;
        std::string_view n = c.first.view();
        any = true;
        out += '<';
        out.append(n);
        out += '>';
        append_escaped(out, cell.view());
        out += "</";
        out.append(n);
        out += '>';
    }
    if (any)
        out += "</row>";
    else
        out.replace(out.size() - 5, 5, "<row/>");
    return to_str(out);
}

void table::save_row(int row, bool notify) {
    if (row < 1 || !persistent) return;
    // A table without a directory (the spare table, a table not yet read)
    // has no files; its callback still runs.
    if (!dir.empty()) {
        auto r = rows.find(row);
        if (r != rows.end()) {
            if (r->second.dirty) {
                // The file is written by the table files' writer. A failed
                // write keeps the row dirty and on the list of unsaved
                // rows, which save_unsaved_rows tries again (when space
                // returns to a full disk), so the change is not lost; the
                // writer's own failures come back through
                // take_failed_table_writes.
                if (store_table_file(dir, str::format("%d.xml", row), row_file_text(row), sync_writes)) {
                    r->second.dirty = false;
                    unsaved_rows.erase(row);
                } else {
                    unsaved_rows.insert(row);
                }
            } else {
                unsaved_rows.erase(row);
            }
        } else if (remove_table_file(dir, str::format("%d.xml", row))) {
            unsaved_rows.erase(row);
        } else {
            unsaved_rows.insert(row);
        }
    }
    if (notify && change_callback) change_callback(*this, row);
}

void table::write_index_file() {
    if (!persistent || next_id == saved_next_id || dir.empty()) return;
    // saved_next_id moves when the file is written or queued; a failure of
    // the queued write puts it back (note_failed_write).
    index_write_failed = !store_table_file(dir, str("index.txt"), str::format("%d", next_id), sync_writes);
    if (!index_write_failed) saved_next_id = next_id;
}

int table::save_unsaved_rows() {
    if (!persistent || dir.empty()) {
        unsaved_rows.clear();
        return 0;
    }
    std::vector<int32_t> ids(unsaved_rows.begin(), unsaved_rows.end());
    for (int32_t id : ids) save_row(id, false);
    if (index_write_failed) write_index_file();
    return (int)unsaved_rows.size() + (index_write_failed ? 1 : 0);
}

void table::note_failed_write(const str& name) {
    int id = 0;
    if (name == "index.txt") {
        // saved_next_id moved when the write was queued; 0 lets the next
        // write_index_file run.
        index_write_failed = true;
        saved_next_id = 0;
    } else if (name == "table.xml") {
        write_schema_file();
    } else if (is_row_file_name(name, &id)) {
        auto r = rows.find(id);
        if (r != rows.end()) r->second.dirty = true;
        unsaved_rows.insert(id);
    }
}

int save_unsaved_rows_of_all_tables() {
    // Files the writer thread could not write or remove go back to their
    // tables as unsaved, to be written again below.
    for (const auto& f : take_failed_table_writes())
        for (const named_table& n : table_registry)
            if (!n.t->get_dir().empty() && n.t->get_dir().view() == f.first) {
                n.t->note_failed_write(str::from(f.second));
                break;
            }
    int left = 0;
    for (const named_table& n : table_registry) left += n.t->save_unsaved_rows();
    return left;
}

void table::write_schema_file() {
    if (dir.empty()) return;
    std::string out = xml_declaration;
    out += "<table>";
    for (auto& c : columns) {
        out += is_indexed(c.second) ? "<row index=\"true\">" : "<row>";
        append_escaped(out, c.first.view());
        out += "</row>";
    }
    out += "</table>";
    store_table_file(dir, str("table.xml"), to_str(out), true);
}

// --- reading ------------------------------------------------------------------------------

void table::read_index_file() {
    next_id = 1;
    if (dir.empty()) return;
    str text = read_whole_file(dir + "/index.txt");
    std::string_view v = text.view();
    size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) i++;
    bool neg = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) neg = v[i++] == '-';
    long long n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; i++) n = std::min(n * 10 + (v[i] - '0'), (long long)INT32_MAX);
    if (neg) n = -n;
    // A damaged file (negative, zero, not a number) must not hand out id 0
    // or negative ids.
    next_id = n < 1 ? 1 : (int32_t)n;
}

void table::read_row_file(int row) {
    if (row < 1 || dir.empty()) return;
    read_result result;
    str text = read_whole_file(row_file_path(row), &result);
    if (result == read_missing) return;   // gone since the directory was listed
    if (result == read_failed) set_aside_row_file(row, "cannot be read");
    else if (text.empty()) set_aside_row_file(row, "is empty");
    else if (!is_whole_row_text(text)) set_aside_row_file(row, "is not complete");
    else load_row_text(row, text);
}

// A row file that cannot be read whole must neither load as a row with
// missing cells (the account would fail for ever) nor look like a missing
// row (the start-up check would delete everything that points at it). It is
// moved out of the way under a name the load ignores, its id stays reserved,
// and the rows that point at it are kept.
void table::set_aside_row_file(int row, const char* reason) {
    str path = row_file_path(row);
    str aside = path + ".bad";
    std::string target = aside.to_string();
    struct stat st;
    for (int n = 2; lstat(target.c_str(), &st) == 0 && n < 1000; n++) target = (path + str::format(".bad%d", n)).to_string();
    std::string from = path.to_string();
    bool moved = rename(from.c_str(), target.c_str()) == 0;
    if (moved) sync_directory(dir);
    damaged_rows.insert(row);
    if (next_id <= row && row < INT32_MAX) next_id = row + 1;
    if (moved)
        log_general(0, str::format("Table: row file %s %S; moved aside as %S, row %d is kept reserved", path,
                                   reason, target.c_str(), row));
    else
        log_general(0, str::format("Table: row file %s %S and could not be moved aside; row %d is kept reserved",
                                   path, reason, row));
}

void table::load_row_text(int row, const str& text) {
    if (row < 1 || text.empty()) return;
    unindex_row(row);   // a row read twice keeps one index entry per column
    table_row& r = make_row(row);
    std::string_view v = text.view();
    if (v.size() >= 4 && v.substr(0, 4) == "TLVB") {
        size_t i = 4;
        while (i < v.size()) {
            if (v.size() - i < 2) break;
            size_t nl = ((unsigned char)v[i] << 8) | (unsigned char)v[i + 1];
            i += 2;
            std::string_view name = v.substr(i, std::min(nl, v.size() - i));
            i += name.size();
            if (name.size() < nl || v.size() - i < 4) break;   // cut inside the record head
            size_t vl = ((size_t)(unsigned char)v[i] << 24) | ((size_t)(unsigned char)v[i + 1] << 16) |
                        ((size_t)(unsigned char)v[i + 2] << 8) | (size_t)(unsigned char)v[i + 3];
            i += 4;
            std::string_view value = v.substr(i, std::min(vl, v.size() - i));
            i += value.size();
            if (!name.empty()) {
                auto c = columns.find(to_str(name));
                if (c != columns.end())
                    r.cells.assign(c->second, text.substr((int)(value.data() - v.data()), (int)value.size()),
                                   (int)columns.size());
            }
        }
    } else {
        element root = parse_document(v);
        if (root.name == "row") {
            std::string_view rest = root.content;
            while (!rest.empty()) {
                size_t k = first_item_length(rest);
                element child = parse_element(rest.substr(0, k));
                rest = rest.substr(k);
                if (child.name.empty()) continue;
                auto c = columns.find(to_str(child.name));
                if (c == columns.end()) continue;
                if (child.content.empty())
                    r.cells.assign(c->second, str(), (int)columns.size());
                else if (child.content.find('&') == std::string_view::npos)
                    r.cells.assign(c->second,
                                   text.substr((int)(child.content.data() - v.data()), (int)child.content.size()),
                                   (int)columns.size());
                else
                    r.cells.assign(c->second, to_str(unescape(child.content)), (int)columns.size());
            }
        }
    }
    index_row(row, r);
}

void table::read_schema_file() {
    if (dir.empty()) return;
    str text = read_whole_file(dir + "/table.xml");
    element root = parse_document(text.view());
    if (root.name != "table") return;
    rows.clear();
    indexes.clear();
    for (auto& p : pair_indexes) p.index.clear();
    columns.clear();
    column_slots.clear();
    column_by_number.clear();
    std::string_view rest = root.content;
    while (!rest.empty()) {
        size_t k = first_item_length(rest);
        element child = parse_element(rest.substr(0, k));
        rest = rest.substr(k);
        if (child.name != "row") continue;
        std::string name = unescape(child.content);
        std::string_view a = child.attributes;
        bool indexed = a.find("index=\"true\"") != std::string_view::npos;
        if (!name.empty()) add_field(to_str(name), indexed);
    }
}

void table::remove_stray_files() {
    if (!persistent || dir.empty()) return;
    // Queued jobs of this directory land first: none may bring a file back
    // after the sweep, nor lose its temporary file to it.
    flush_table_writes();
    for (const std::string& n : list_names(dir)) {
        str name = to_str(n);
        if (is_row_file_name(name, nullptr) || is_temporary_file_name(name))
            remove_quietly(dir + "/" + name);
    }
}

void reserve_table_files(table& t, const str& directory) {
    flush_table_writes();   // the directory as the tables left it
    t.dir = directory;
    t.read_index_file();
    if (!t.persistent) return;
    for (const std::string& n : list_names(directory)) {
        int id = 0;
        if (!is_row_file_name(to_str(n), &id)) continue;
        t.loading_ids.insert(id);
        if (t.next_id <= id && id < INT32_MAX) t.next_id = id + 1;
    }
}

void read_table(table& t, const str& directory, int pause_ms, int batch) {
    assert_locked(main_mutex, "read_table");
    // What the tables queued reaches the disk before the directory is read
    // back (a restart reads every table again).
    flush_table_writes();
    t.changes++;
    bool keep = pause_ms > 0 && t.dir == directory && !t.rows.empty();
    int32_t made_next = t.next_id;
    if (!keep) {
        t.rows.clear();
        t.damaged_rows.clear();
        t.unsaved_rows.clear();
        t.index_write_failed = false;
        // The indexes read their values from the rows: no entry may outlive
        // its row.
        for (auto& ix : t.indexes) ix.second.clear();
        for (auto& p : t.pair_indexes) p.index.clear();
    }
    t.next_id = 1;
    t.dir = directory;
    t.read_index_file();
    if (keep && t.next_id < made_next) t.next_id = made_next;
    if (!t.persistent) return;
    std::vector<std::string> names = list_names(directory);
    // Rows enter the indexes in ascending id, as they were made: a walk of
    // one value's rows then goes by row id (newest last), whatever order
    // the directory lists its files in.
    std::vector<std::pair<int, std::string>> by_id;
    by_id.reserve(names.size());
    for (std::string& n : names) {
        int id = 0;
        is_row_file_name(to_str(n), &id);
        by_id.emplace_back(id, std::move(n));
    }
    std::stable_sort(by_id.begin(), by_id.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < by_id.size(); i++) names[i] = std::move(by_id[i].second);
    if (batch < 1) batch = 1;
    if (pause_ms > 0) {
        for (const std::string& n : names) {
            int id = 0;
            if (is_row_file_name(to_str(n), &id)) t.loading_ids.insert(id);
        }
    }
    int counted = 0;
    std::vector<int> set_aside;
    for (const std::string& n : names) {
        int id = 0;
        if (is_set_aside_file_name(to_str(n), &id)) set_aside.push_back(id);
        bool is_row = is_row_file_name(to_str(n), &id);
        if (is_row) {
            t.loading_ids.erase(id);
            if (!keep || !t.has_row(id)) t.read_row_file(id);
        }
        if (pause_ms > 0 && (is_row || looks_like_row_file(n)) && ++counted == batch) {
            counted = 0;
            read_table_pauses++;
            main_mutex.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
            main_mutex.lock();
        }
    }
    t.loading_ids.clear();
    // Rows moved aside at an earlier start stay reserved, and the rows that
    // point at them stay, until the administrator puts a row file back or
    // removes the set-aside file.
    for (int id : set_aside) {
        if (t.has_row(id)) continue;
        t.damaged_rows.insert(id);
        if (t.next_id <= id && id < INT32_MAX) t.next_id = id + 1;
    }
}
