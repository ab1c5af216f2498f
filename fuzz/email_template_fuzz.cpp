// Any bytes as an e-mail template (every command form, unbalanced blocks,
// braces anywhere) expanded with a few values, twice: the second expansion
// of the same text gives the same output, so no state leaks from one mail
// to the next; the title of the output and of the raw bytes; the bytes as
// a single command.
#include <cstddef>
#include <cstdint>

#include "messaging/email_templates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str text(data, (int)size);
    auto values = [] {
        email_variables v;
        v[str("kind")] = str("voicemail");
        v[str("name")] = str("<b>Eve & Co</b>\r\n  x");
        v[str("user")] = str("0");
        v[str("t")] = str("T");
        return v;
    };
    email_variables first = values(), second = values();
    str a = expand_email_template(text, first, str("email_fuzz.htm"));
    str b = expand_email_template(text, second, str("email_fuzz.htm"));
    if (a != b) __builtin_trap();
    get_html_title(a);
    get_html_title(text);
    int depth = 0;
    email_template_command(text, first, str(), str("en"), depth);
    url_base(text);
    return 0;
}
