// A trunk's settings imported from any text, as the trunk text form hands it
// over. Whatever the input: the import never crashes, never adds or removes
// a trunk and never changes its domain or uuid; the export of the result
// imports back to the same export (export, import, export gives the same
// text); the stored password survives the export's mask. The tables have
// no directories, so nothing reaches the disk; the commands the saves queue
// for the SIP server are dropped after each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "admin/trunk_text.h"
#include "config/schema.h"
#include "config/table.h"
#include "core/mutex.h"
#include "link/link_frame.h"
#include "web/http_session.h"

namespace {

void set_up_once() {
    static bool done = false;
    if (done) return;
    done = true;
    for (const table_def& d : table_defs) register_columns(d);
    int d = domains.create_row(false);
    domains.set(d, str("name"), str("pbx.example"), false, false);
    int t = trunks.create_row(false);
    trunks.set(t, str("domain"), str("1"), false, false);
    trunks.set(t, str("uuid"), str("urn:uuid:0"), false, false);
}

void check(bool ok) {
    if (!ok) abort();
}

void drop_commands() {
    mutex_holder h(srv_queue_mutex);
    srv_queue.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    set_up_once();
    http_session session(0);
    session.set_variable(str("domain"), str("1"));
    str text(data, int(size));
    trunks.set(1, str("reg_pass"), str("kept"), false, false);
    import_trunk_text(1, text, session);
    check(trunks.row_count() == 1 && trunks.has_row(1));
    check(trunks.get(1, str("domain")) == "1" && trunks.get(1, str("uuid")) == "urn:uuid:0");
    str first = export_trunk_text(1);
    str pass = trunks.get(1, str("reg_pass"));
    import_trunk_text(1, first, session);
    check(export_trunk_text(1) == first);
    check(trunks.get(1, str("reg_pass")) == pass);
    drop_commands();
    return 0;
}
