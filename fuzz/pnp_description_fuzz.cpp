// The three provisioning descriptions read from any text: the plug-and-play
// description (entries, protocols, MAC ranges, User-Agent expressions and
// the parameters it creates), the ring tones and the vendor dial plans;
// then the lookups each serves. Nothing crashes, and what a load publishes
// is whole: every entry found by a name of its own pattern answers it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "config/schema.h"
#include "config/table.h"
#include "config/pnp_entries.h"
#include "provisioning/pnp_files.h"
#include "config/ringtone_entries.h"
#include "provisioning/vendor_dial_plans.h"

namespace {

// The parameters' rows are written at once: into a scratch directory of
// this process.
void setup() {
    static bool done = false;
    if (done) return;
    done = true;
    for (const table_def& d : table_defs) register_columns(d);
    char dir[] = "/tmp/tolvard-pnp-fuzz-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    setup();
    pnp_parms.clear();
    str text(data, (int)size);
    pnp_entries.set(pnp_entry_map());
    load_pnp_description(text);
    load_pnp_description(str("<plug-and-play>") + text + "</plug-and-play>");
    auto entries = pnp_entries.get();
    for (const auto& e : *entries) {
        std::string name = e.second.pattern.to_string();
        for (char& c : name)
            if (c == '#') c = 'a';
            else if (c == '?') c = 'x';
        bool needs = false;
        str found = find_pnp_file(str::from(name), str("tftp"), needs);
        if (!found.empty() && !e.second.tftp && found == e.first) abort();
    }
    find_vendor_by_mac(text);
    is_pnp_user_agent(text.left(512));
    ringtone_entries.set(ringtone_map());
    load_ringtones(text);
    load_ringtones(str("<ringtones>") + text + "</ringtones>");
    auto tones = ringtone_entries.get();
    for (const auto& t : *tones)
        for (const ringtone_vendor& v : t.second.vendors)
            if (v.kind < 0 || v.kind > 2) abort();
    vendor_dial_plans.clear();
    read_dial_plans(str("<dialplans default=\"a\">") + text + "</dialplans>");
    find_vendor_dial_plan(str("a"), text.left(64));
    return 0;
}
