/*
 * Fills the blank star-code columns of a domain's row from a fixed table that pairs each column
 * with its code. Columns already filled are kept, so a second run on the same row finds nothing to
 * write, and the result tells the caller whether there is anything to save.
 */
#include "voice/star_codes.h"

#include "config/table.h"

namespace {

// Both members point to string literals, so an entry owns no memory.
struct star_code {
    const char* column;
    const char* code;
};

// In the order in which they are written.
const star_code default_codes[] = {
    {"code_callcell", "*00"},   {"code_c1", "*51"},           {"code_c2", "*52"},
    {"code_conf", "*53"},       {"code_connect", "*601"},     {"code_seize", "*602"},
    {"code_unseize", "*603"},   {"code_credit", "*61"},       {"code_wakeup", "*62"},
    {"code_trace", "*63"},      {"code_agent_login", "*64"},  {"code_agent_logout", "*65"},
    {"code_redial", "*66"},     {"code_bcide", "*67"},        {"code_bcidd", "*68"},
    {"code_return", "*69"},     {"code_cfr", "*70"},          {"code_cfae", "*71"},
    {"code_cfad", "*72"},       {"code_cfbe", "*73"},         {"code_cfbd", "*74"},
    {"code_cfne", "*75"},       {"code_cfnd", "*76"},         {"code_transfer", "*77"},
    {"code_dnde", "*78"},       {"code_dndd", "*79"},         {"code_cfaa", "*80"},
    {"code_barge", "*81"},      {"code_teach", "*82"},        {"code_listen", "*83"},
    {"code_cleanup", "*84"},    {"code_park", "*85"},         {"code_retrieve", "*86"},
    {"code_pickup", "*87"},     {"code_banoe", "*88"},        {"code_banod", "*89"},
    {"code_intercom", "*90"},   {"code_white", "*91"},        {"code_black", "*92"},
    {"code_vme", "*95"},        {"code_vmd", "*96"},          {"code_govm", "*97"},
    {"code_rec", "*98"},        {"code_clrvm", "*99"},
};

}  // namespace


bool fill_empty_star_codes(int domain) {
    // A missing row gives the same false as a row that is already complete.
    if (!domains.has_row(domain)) return false;
    bool changed = false;
    for (const star_code& c : default_codes) {
        // Only emptiness counts: a row with code_park "*55" and a blank code_redial keeps "*55"
        // and receives "*66". A code that was blanked on purpose is therefore filled in again.
        if (!domains.get(domain, str(c.column)).empty()) continue;
        domains.set(domain, str(c.column), str(c.code), false, false);
        changed = true;
    }
    return changed;
}
