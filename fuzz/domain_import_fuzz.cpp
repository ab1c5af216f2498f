// Domain import from an uploaded archive: the input is the archive's
// "domain.xml", imported with a few numbered members (one of them named to
// leave the working directory) into a fresh domain. Whatever the input, the
// import never crashes, every account it creates belongs to the target
// domain, and every file cell it leaves names a path inside the working
// directory. Runs in a scratch directory of its own; the tables have no
// directories, so only recordings reach the disk.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "config/accounts.h"
#include "config/domain_export.h"
#include "config/schema.h"
#include "config/table.h"
#include "config/tar.h"
#include "core/file.h"

namespace {

char scratch[] = "/tmp/tolvard-domain-fuzz-XXXXXX";

void remove_scratch() {
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
}

void set_up_once() {
    static bool done = false;
    if (done) return;
    done = true;
    if (!mkdtemp(scratch) || chdir(scratch) != 0) abort();
    atexit(remove_scratch);
    for (const table_def& d : table_defs) register_columns(d);
}

bool safe_cell(const str& value) { return value.empty() || is_safe_relative_path(value); }

void check_file_cells(const table& t, std::initializer_list<const char*> columns) {
    for (int row = t.first_row_id(); row; row = t.next_row_id(row))
        for (const char* c : columns)
            if (!safe_cell(t.get(row, str(c)))) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    set_up_once();
    for (const table_def& d : table_defs) d.t->clear();
    std::error_code ec;
    std::filesystem::remove_all("recordings", ec);

    int domain = create_domain(str("fuzz.example"), str());
    if (domain <= 0) abort();
    tar_archive archive;
    archive.add_file(str("domain.xml"), str(data, (int)size));
    archive.add_file(str("1"), str("ONE"));
    archive.add_file(str("2"), str("TWO"));
    archive.add_file(str("../3"), str("OUT"));
    import_domain(domain, archive.finish());

    for (int u = users.first_row_id(); u; u = users.next_row_id(u))
        if (users.get(u, str("domain")) != str(domain, 0)) abort();
    check_file_cells(attendants, {"wavfile", "wf1", "wf2", "wf3", "wf4", "wf5", "def_file"});
    check_file_cells(ivrnodes, {"wavfile"});
    check_file_cells(acds, {"wavfile0", "wavfile1", "wavfile2", "wavfile3", "wavfile4", "wavfile5", "wavfile6",
                            "wavfile7", "wavfile8", "wavfile9"});
    check_file_cells(extensions, {"personal"});
    check_file_cells(messages, {"filename"});
    if (std::filesystem::exists("../3")) abort();
    return 0;
}
