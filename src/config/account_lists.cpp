#include "config/account_lists.h"

#include "config/identity.h"
#include "config/pattern.h"

namespace {

// A plain decimal number without sign that fits an int.
bool small_integer(const str& s) {
    if (s.empty() || s.length() > 9) return false;
    for (int i = 0; i < s.length(); i++)
        if (s.at(i) < '0' || s.at(i) > '9') return false;
    return true;
}

bool word_admits(const str& word, const str& number) {
    if (word == "*") return true;
    int dash = word.find("-");
    if (dash > 0) {
        str low = word.substr(0, dash), high = word.substr(dash + 1);
        if (small_integer(low) && small_integer(high) && small_integer(number)) {
            int n = number.to_int();
            return low.to_int() <= n && n <= high.to_int();
        }
    }
    return match_number_pattern(number, word);
}

}  // namespace

bool account_in_list(int account, const str& list_text, bool default_value) {
    str list = list_text.trim(str::lws);
    if (list.empty()) return default_value;
    if (list == "*") return true;
    str number = get_user_name(account);
    // At most one word per byte, so the loop ends on any list.
    for (int i = 0; i < list.length(); i++) {
        str word = list.word(i, str(" \t"));
        if (word.empty()) break;
        if (word_admits(word, number)) return true;
    }
    return false;
}
