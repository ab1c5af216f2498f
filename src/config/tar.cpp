// Tar writer and reader (see tar.h).
#include "config/tar.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "core/file.h"
#include "core/log.h"

// Header field offsets and widths.
namespace {
constexpr int f_name = 0, w_name = 100;
constexpr int f_mode = 100;
constexpr int f_uid = 108;
constexpr int f_gid = 116;
constexpr int f_size = 124, w_size = 11;
constexpr int f_mtime = 136;
constexpr int f_chksum = 148, w_chksum = 8;
constexpr int f_type = 156;
// The name must end with a 0 byte within the first 99 bytes of its field.
constexpr int max_name_length = 98;

// Owner and group of every entry: 500 and 100.
const char* const owner_text = "0000764";
const char* const group_text = "0000144";

void log_general(const char* text) {
    if (log_enabled(LOG_GENERAL, 0)) write_log(LOG_GENERAL, 0, str(text), str::null);
}

// Whether a name survives the trip through a header and back: printable
// ASCII without blanks, short enough for the reader's rule.
bool storable_name(const str& name) {
    if (name.empty() || name.length() > max_name_length) return false;
    for (int i = 0; i < name.length(); i++) {
        unsigned c = name.at(i);
        if (c <= 32 || c >= 128) return false;
    }
    return true;
}

unsigned header_sum(const byte* h) {
    unsigned sum = 0;
    for (int i = 0; i < tar_block_size; i++) {
        if (i >= f_chksum && i < f_chksum + w_chksum) sum += ' ';
        else sum += h[i];
    }
    return sum;
}

// Some old writers summed the bytes as signed chars; accept that sum too.
int header_sum_signed(const byte* h) {
    int sum = 0;
    for (int i = 0; i < tar_block_size; i++) {
        if (i >= f_chksum && i < f_chksum + w_chksum) sum += ' ';
        else sum += (signed char)h[i];
    }
    return sum;
}

bool checksum_matches(const byte* h) {
    // Octal digits, optionally preceded by blanks, ended by a 0 byte, a blank
    // or the end of the field.
    int i = f_chksum, end = f_chksum + w_chksum;
    while (i < end && h[i] == ' ') i++;
    if (i == end || h[i] < '0' || h[i] > '7') return false;
    long long stored = 0;
    for (; i < end && h[i] >= '0' && h[i] <= '7'; i++) stored = stored * 8 + (h[i] - '0');
    for (; i < end; i++)
        if (h[i] != 0 && h[i] != ' ') return false;
    return stored == (long long)header_sum(h) || stored == (long long)header_sum_signed(h);
}
}  // namespace

str tar_octal(unsigned value, int width) {
    str out('0', width);
    char* p = out.writable_data();
    for (int i = width - 1; i >= 0; i--) {
        p[i] = (char)('0' + (value & 7));
        value >>= 3;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Writer

tar_archive::tar_archive() : mtime((uint32_t)time(nullptr)), max_size(0) {}

bool tar_archive::fits(int more) {
    if (max_size <= 0) return true;
    if ((long long)data.length() + more <= (long long)max_size) return true;
    if (log_enabled(LOG_WEB, 5))
        write_log(LOG_WEB, 5, str("tar: Cannot add file because it would exceed the total size"), str::null);
    return false;
}

void tar_archive::add_header(const str& name, const char* mode, unsigned length, char type) {
    byte h[tar_block_size];
    memset(h, 0, sizeof h);
    memcpy(h + f_name, name.data(), (size_t)name.length());
    memcpy(h + f_mode, mode, 7);
    memcpy(h + f_uid, owner_text, 7);
    memcpy(h + f_gid, group_text, 7);
    str size = tar_octal(length, w_size);
    memcpy(h + f_size, size.data(), w_size);
    str time_text = tar_octal(mtime, 11);
    memcpy(h + f_mtime, time_text.data(), 11);
    h[f_type] = (byte)type;
    str sum = tar_octal(header_sum(h), 6);
    memcpy(h + f_chksum, sum.data(), 6);
    h[f_chksum + 6] = 0;
    h[f_chksum + 7] = ' ';
    data.append(h, tar_block_size);
}

void tar_archive::add_file(const str& name, const str& content) {
    if (content.empty()) return;
    if (!storable_name(name)) {
        if (log_enabled(LOG_WEB, 2))
            write_log(LOG_WEB, 2, str::format("tar: Cannot store the name %s", name), str::null);
        return;
    }
    if (!fits(content.length() + tar_block_size)) return;
    add_header(name, "0100644", (unsigned)content.length(), '0');
    data += content;
    int pad = (tar_block_size - content.length() % tar_block_size) % tar_block_size;
    if (pad) data += str('\0', pad);
}

void tar_archive::add_directory(const str& name) {
    str entry = name + str("/");
    if (!storable_name(entry)) {
        if (log_enabled(LOG_WEB, 2))
            write_log(LOG_WEB, 2, str::format("tar: Cannot store the name %s", entry), str::null);
        return;
    }
    if (!fits(tar_block_size)) return;
    add_header(entry, "0040755", 0, '5');
}

bool split_listing_line(const str& line, str& name, bool& is_directory) {
    int size_blank = -1, kind_blank = -1;
    for (int i = line.length() - 1; i >= 0; i--) {
        if (line.at(i) != ' ') continue;
        if (size_blank < 0) size_blank = i;
        else {
            kind_blank = i;
            break;
        }
    }
    if (kind_blank <= 0) return false;
    name = line.left(kind_blank);
    is_directory = line.substr(kind_blank + 1, size_blank - kind_blank - 1) == str::c_dir;
    return true;
}

void tar_archive::add_file_from_disk(const str& path) {
    str content = read_file(path, true);
    if (!content.empty()) add_file(path, content);
}

void tar_archive::add_tree(const str& directory) {
    add_directory(directory);
    str listing = list_directory(directory, true);
    std::vector<std::pair<std::string, bool>> entries;
    while (!listing.empty()) {
        str line = listing.get_line();
        str name;
        bool is_directory;
        if (!split_listing_line(line, name, is_directory)) continue;
        entries.emplace_back(name.to_string(), is_directory);
    }
    // By name, not in the file system's order: the same files make the same
    // archive on any file system (a memory file system lists the newest
    // first, so a restored configuration came back in reverse).
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, is_directory] : entries) {
        str path = directory + str("/") + str::from(name);
        if (is_directory) add_tree(path);
        else add_file_from_disk(path);
    }
}

str tar_archive::finish() const {
    if (max_size > 0 && (long long)data.length() + 2 * tar_block_size > (long long)max_size) return str();
    str out = data;
    out += str('\0', 2 * tar_block_size);
    return out;
}

// ---------------------------------------------------------------------------
// Reader

bool tar_walker::next(tar_entry& e) {
    e = tar_entry();
    int total = archive.length();
    if (pos >= total) return false;
    e.offset = pos;
    const byte* h = (const byte*)archive.data() + pos;
    int avail = total - pos;
    if (avail < tar_block_size) {
        // A piece of a block at the end: only zero bytes are harmless.
        e.truncated = true;
        e.zero_block = true;
        for (int i = 0; i < avail; i++)
            if (h[i]) e.zero_block = false;
        pos = total;
        return true;
    }

    e.zero_block = true;
    for (int i = 0; i < tar_block_size; i++)
        if (h[i]) {
            e.zero_block = false;
            break;
        }

    int n = 0;
    while (n < w_name && h[f_name + n]) n++;
    bool named = n > 0 && n <= max_name_length;
    for (int i = 0; named && i < n; i++)
        if (h[f_name + i] <= 32 || h[f_name + i] >= 128) named = false;
    if (named) e.name = str(h + f_name, n);

    e.length_field = str(h + f_size, w_size);
    e.length_valid = true;
    uint64_t length = 0;
    for (int i = 0; i < w_size; i++) {
        byte c = h[f_size + i];
        if (c == ' ') c = '0';
        if (c < '0' || c > '7') {
            e.length_valid = false;
            break;
        }
        length = length * 8 + (c - '0');
    }
    e.length = e.length_valid ? length : 0;
    e.type = (char)h[f_type];
    e.checksum_valid = !e.zero_block && checksum_matches(h);

    // The data follows the header; the next header follows the data rounded
    // up to whole blocks.
    uint64_t data_start = (uint64_t)pos + tar_block_size;
    if (data_start + e.length > (uint64_t)total) {
        e.truncated = true;
        pos = total;
        return true;
    }
    if (e.length) e.content = archive.substr((int)data_start, (int)e.length);
    uint64_t next = data_start + (e.length + tar_block_size - 1) / tar_block_size * tar_block_size;
    pos = next > (uint64_t)total ? total : (int)next;
    return true;
}

bool read_tar_files(const str& archive, std::map<str, str>& files) {
    tar_walker walk(archive);
    tar_entry e;
    while (walk.next(e)) {
        if (e.name.empty()) {
            if (e.zero_block) continue;
            log_general("Configuration: This is not a tar file");
            return false;
        }
        if (!e.length_valid || !e.checksum_valid) {
            log_general("Configuration: This is not a tar file");
            return false;
        }
        if (e.type != '0' || e.length < 1 || e.truncated) {
            log_general("Configuration: Can not read tar file");
            return false;
        }
        files[e.name] = e.content;
    }
    return true;
}
