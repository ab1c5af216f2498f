// Stand-in for the ring-tone description file until it is read: two built-in tones, "intercom" and "internal".
#include "provisioning/ringtone_entries.h"

namespace {

std::map<str, std::vector<ringtone_variant>> built_in() {
    std::map<str, std::vector<ringtone_variant>> m;
    // Auto-answer: phones that know Answer-Mode get it, the others the
    // Call-Info form.
    m[str("intercom")] = {{str("snom"), 2, str("Auto")}, {str(), 1, str("<{from-uri}>;answer-after=0")}};
    m[str("internal")] = {{str(), 3, str("<http://127.0.0.1/Bellcore-dr2>")}};
    return m;
}

}  // namespace

std::map<str, std::vector<ringtone_variant>> ringtone_entries = built_in();

str call_info_auto_answer("intercom");
str call_info_internal("internal");
