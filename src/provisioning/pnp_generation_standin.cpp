// Stand-in for provisioning file generation: the generated file only names its entry, accounts, "ip", "mac" and "filename".
#include <algorithm>

#include "core/ip.h"
#include "core/xml.h"
#include "provisioning/pnp_entries.h"
#include "provisioning/pnp_files.h"

// Arguments of the latest call only; each call overwrites them, even one that returns nothing.
pnp_generation last_pnp_generation;
// Counts calls, including those that give an empty result.
int pnp_generation_count = 0;
// Entries listed here give an empty result although pnp_entries knows them.
std::vector<str> pnp_entries_without_template;

namespace {

// Ids 41 and 42 give "41,42"; an empty list gives empty text.
str join_ids(const std::vector<int>& ids) {
    str out;
    for (size_t i = 0; i < ids.size(); i++) {
        if (i) out += ",";
        out += str::format("%d", ids[i]);
    }
    return out;
}

// A missing parameter and an empty one look the same to the caller.
str parameter(const std::map<str, str>& parameters, const char* name) {
    auto it = parameters.find(str(name));
    return it == parameters.end() ? str() : it->second;
}

}  // namespace

// The arguments are recorded before the entry is looked up, so failed lookups show in them too.
str generate_pnp_file(const std::vector<int>& accounts, const str& entry, const std::map<str, str>& parameters) {
    last_pnp_generation.accounts = accounts;
    last_pnp_generation.entry = entry;
    last_pnp_generation.parameters = parameters;
    pnp_generation_count++;
    auto entries = pnp_entries.get();
    auto it = entries->find(entry);
    // An entry without a template gives nothing, as a missing template would.
    if (it == entries->end() ||
        std::find(pnp_entries_without_template.begin(), pnp_entries_without_template.end(), entry) !=
            pnp_entries_without_template.end())
        return str();
    str ip = parameter(parameters, "ip");
    // The "ip" parameter holds raw address bytes, 4 or 16 of them; other lengths print as empty
    // text.
    str ip_text = ip.length() == 4 || ip.length() == 16 ? ip_to_text(ip, false) : str();
    if (it->second.encoding == "xml")
        return str::format("<file entry=\"%s\" accounts=\"%s\" ip=\"%s\" mac=\"%s\" filename=\"%s\"/>\n",
                           xml_escape(entry), join_ids(accounts), ip_text,
                           xml_escape(parameter(parameters, "mac")), xml_escape(parameter(parameters, "filename")));
    // Only the xml form escapes its values; here they go out unchanged.
    return str::format("entry=%s\naccounts=%s\nip=%s\nmac=%s\nfilename=%s\n", entry, join_ids(accounts), ip_text,
                       parameter(parameters, "mac"), parameter(parameters, "filename"));
}
