#include "config/ringtone_entries.h"

#include "core/xml.h"

published<ringtone_map> ringtone_entries;
ringtone_name call_info_auto_answer;
ringtone_name ringtone_internal;
ringtone_name ringtone_external;

namespace {

int vendor_kind(const str& type) {
    str t = type.to_lower();
    if (t == "call-info") return 1;
    if (t == "answer-mode") return 2;
    return 0;
}

}  // namespace

void load_ringtones(const str& text) {
    xml_node root = xml_node::parse(text, true);
    if (root.name() != "ringtones") return;
    ringtone_map tones = *ringtone_entries.get();
    str auto_answer, internal, external;
    for (const xml_node& element : root.child_elements()) {
        if (element.name() != "tone") continue;
        str name = element.get_attribute(str("name"));
        str type = element.get_attribute(str("type"));
        ringtone tone;
        tone.intercom = type == "intercom";
        for (const xml_node& v : element.child_elements()) {
            if (v.name() != "vendor") continue;
            tone.vendors.push_back({v.get_attribute(str("ua")), vendor_kind(v.get_attribute(str("type"))), v.value()});
        }
        if (name.empty()) continue;
        tones[name] = tone;
        if (tone.intercom) auto_answer = name;
        else if (type == "internal") internal = name;
        else if (type == "external") external = name;
    }
    // The tones first: a leg that sees a new name finds its tone.
    ringtone_entries.set(std::move(tones));
    if (!auto_answer.empty()) call_info_auto_answer.set(auto_answer);
    if (!internal.empty()) ringtone_internal.set(internal);
    if (!external.empty()) ringtone_external.set(external);
}

int ringtone_entries_size() { return (int)ringtone_entries.get()->size(); }
