// Build tool: writes the C++ source that stores the program's web files.
//
//   embed_files <manifest> <files directory> <output .cpp> [<made files directory>]
//
// The manifest names one file a line as "<category> <name>" ("#" starts a
// comment line). Each file is read from <made files directory>/<name> when
// the build made it there (the images, tools/make_images.sh), else from
// <files directory>/<name>, scrambled
// (config/stored_form.h) and written as a writable array; registration at
// start-up restores the bytes in place. The table lists the files by
// category in registration order (email, user, domain, admin, dict, image,
// menu, prov), manifest order within a category.
//
// Fails (exit 1, message on standard error) on an unknown category, a
// doubled or unsafe name, or a file that cannot be read; the output is
// written through a temporary file and renamed, so a failed run leaves no
// half-written source for the next build to pick up.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/stored_form.h"

namespace {

const char* const categories[] = {"email", "user", "domain", "admin", "dict", "image", "menu", "prov"};
const int category_count = sizeof categories / sizeof categories[0];

struct entry {
    int category;
    std::string name;
    std::vector<unsigned char> bytes;
};

bool fail(const std::string& text) {
    std::cerr << "embed_files: " << text << "\n";
    return false;
}

// Registry names are plain relative paths: no leading "/" or ".", no "..",
// no backslash, quote or control byte (they go into C++ text as they are).
bool safe_name(const std::string& n) {
    if (n.empty() || n[0] == '/' || n[0] == '.' || n.find("..") != std::string::npos) return false;
    for (unsigned char c : n)
        if (c < 33 || c > 126 || c == '\\' || c == '"' || c == '?') return false;
    return true;
}

bool read_manifest(const std::string& path, const std::string& dir, const std::string& made,
                   std::vector<entry>& out) {
    std::ifstream in(path);
    if (!in) return fail("cannot read manifest " + path);
    std::set<std::string> seen;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        number++;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string category, name, extra;
        if (!(words >> category) || category[0] == '#') continue;
        if (!(words >> name) || (words >> extra))
            return fail(path + ":" + std::to_string(number) + ": expected \"<category> <name>\"");
        int c = 0;
        while (c < category_count && category != categories[c]) c++;
        if (c == category_count) return fail(path + ":" + std::to_string(number) + ": unknown category " + category);
        if (!safe_name(name)) return fail(path + ":" + std::to_string(number) + ": unsafe name " + name);
        if (!seen.insert(name).second) return fail(path + ":" + std::to_string(number) + ": doubled name " + name);
        std::string from = dir + "/" + name;
        if (!made.empty() && std::ifstream(made + "/" + name, std::ios::binary)) from = made + "/" + name;
        std::ifstream file(from, std::ios::binary);
        if (!file) return fail("cannot read " + from);
        entry e{c, name, {}};
        e.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (file.bad()) return fail("cannot read " + from);
        out.push_back(std::move(e));
    }
    return true;
}

bool write_source(const std::string& path, const std::vector<entry>& entries) {
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return fail("cannot write " + tmp);
        out << "// Written by tools/embed_files from webfiles/manifest.txt; edit those, not this.\n"
               "#include \"config/stored_files_table.h\"\n\nnamespace {\n\n";
        std::vector<size_t> order;
        for (int c = 0; c < category_count; c++)
            for (size_t i = 0; i < entries.size(); i++)
                if (entries[i].category == c) order.push_back(i);
        char octal[8];
        for (size_t k = 0; k < order.size(); k++) {
            std::vector<unsigned char> b = entries[order[k]].bytes;
            stored_form::scramble(b.data(), b.size());
            // Every byte as a three-digit octal escape: never merged with
            // the next character, and quick for the compiler to read.
            out << "alignas(8) unsigned char f" << k << "[" << (b.size() + 1) << "] =\n\"";
            for (size_t i = 0; i < b.size(); i++) {
                snprintf(octal, sizeof octal, "\\%03o", b[i]);
                out << octal;
                if (i % 40 == 39 && i + 1 < b.size()) out << "\"\n\"";
            }
            out << "\";\n";
        }
        out << "\n}  // namespace\n\nstored_file_entry stored_file_table[] = {\n";
        for (size_t k = 0; k < order.size(); k++) {
            const entry& e = entries[order[k]];
            out << "    {\"" << e.name << "\", " << e.category << ", f" << k << ", " << e.bytes.size() << "},\n";
        }
        if (order.empty()) out << "    {nullptr, 0, nullptr, 0},\n";
        out << "};\nconst int stored_file_count = " << order.size() << ";\n";
        out.flush();
        if (!out) return fail("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) return fail("cannot rename " + tmp + " to " + path);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: embed_files <manifest> <files directory> <output .cpp> [<made files directory>]\n";
        return 2;
    }
    std::vector<entry> entries;
    if (!read_manifest(argv[1], argv[2], argc == 5 ? argv[4] : "", entries)) return 1;
    for (const entry& e : entries)
        if (e.bytes.size() > 0x7fffffffu) return fail(e.name + " is too large") ? 0 : 1;
    return write_source(argv[3], entries) ? 0 : 1;
}
