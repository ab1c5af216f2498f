// The dictionary editor on any dictionary text and any edited lines: the
// first byte splits the input into the stored "dict.txt" (kept in the
// `webpages` row, no file) and the edited text of the page "p" in the
// language "en". What the save stores ends with CR LF; the reading answer
// is one resultSet whose content holds no raw "<".
#include <cstddef>
#include <cstdint>

#include "admin/editor_answers.h"
#include "config/schema.h"
#include "config/table.h"

namespace {

void set_dictionary(const str& text) {
    static bool registered = false;
    if (!registered) {
        for (const table_def& d : table_defs) register_columns(d);
        registered = true;
    }
    webpages.clear();
    int row = webpages.create_row(false);
    webpages.set(row, str("name"), str("dict.txt"), false, false);
    webpages.set(row, str("content"), text, false, false);
}

int count_of(const str& text, const char* what) {
    int n = 0;
    for (str rest = text; !rest.empty();) {
        int at = rest.find(what);
        if (at < 0) break;
        n++;
        rest = rest.substr(at + 1);
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    int cut = (int)(data[0] * (size - 1) / 255);
    str all(data + 1, (int)size - 1);
    str dictionary = all.left(cut), edited = all.substr(cut);
    set_dictionary(dictionary);
    str answer = translation_text_answer(str("p"), false, str("en"), 0);
    if (!answer.empty()) {
        static const str head("<?xml version=\"1.0\"?>\r\n<resultSet>"), tail("</resultSet>\r\n");
        if (answer.left(head.length()) != head || answer.right(tail.length()) != tail) __builtin_trap();
        str inner = answer.substr(head.length(), answer.length() - head.length() - tail.length());
        if (count_of(inner, "<") != (inner.empty() ? 0 : 2)) __builtin_trap();
    }
    if (save_translations(edited, str("p"), str("en"))) {
        int row = webpages.find(str("name"), str("dict.txt"));
        str saved = webpages.get(row, str("content"));
        if (saved.right(2) != "\r\n") __builtin_trap();
    }
    return 0;
}
