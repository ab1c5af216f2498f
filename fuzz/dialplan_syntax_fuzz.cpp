// Dial-plan entries of any content: the input is cut at its first two NUL
// bytes into pattern, replacement and dialled user part (missing pieces are
// empty); the converted rule is applied to "user@dom" as an evaluation does.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/rewrite.h"
#include "trunkcalls/dialplan_syntax.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str parts[3];
    size_t pos = 0;
    for (int k = 0; k < 3 && pos <= size; k++) {
        const uint8_t* nul = k < 2 ? static_cast<const uint8_t*>(memchr(data + pos, 0, size - pos)) : nullptr;
        size_t end = nul ? (size_t)(nul - data) : size;
        parts[k] = str(data + pos, (int)(end - pos));
        pos = end + 1;
    }
    str regex = dialplan_pattern_to_regex(parts[0]);
    str templ = dialplan_replacement_to_uri(parts[1]);
    regex_replacement_table vars;
    vars['r'] = str("gw.example");
    vars['a'] = str("4711");
    vars['c'] = str("line1");
    regex_replace(parts[2] + str("@dom"), dialplan_rule(regex, templ), vars);
    regex_replace_simple(parts[2] + str("@dom"), dialplan_rule(regex, parts[1]));
    return 0;
}
