// Stand-in for the voice prompt builders until they are built: the English-order lists of the call's language only.
#include "voice/spoken_prompts.h"

#include "sip/constants.h"

str speak_digits(const str& text, const str&) {
    str out;
    str lower = text.to_lower();
    for (int i = 0; i < lower.length(); i++) {
        char c = lower.at(i);
        const char* name = nullptr;
        // A two-byte string lets a digit serve as its own file name: '7' gives "$a/bi_7.wav".
        char digit[2] = {c, 0};
        if (c == '*') name = "star";
        else if (c == '#') name = "pound";
        else if (c == '+') name = "plus";
        else if (c == '-') name = "minus";
        else if (c == '.') name = "dot";
        else if (c >= '0' && c <= '9') name = digit;
        // Skipped before the separator is added, so "5 6" gives two file names with one blank
        // between them.
        if (!name) continue;
        if (!out.empty()) out += " ";
        out += str::format("$a/bi_%S.wav", name);
    }
    return out;
}

str speak_phone_number(const str& number) {
    // "18005551234" is cut at offsets 0, 4 and 7 into "1800", "555" and "1234", with a pause
    // between the groups.
    if (number.length() == 11 && number.at(0) == '1')
        return str::format("%s %s %s %s %s", speak_digits(number.substr(0, 4)), bi_space,
                           speak_digits(number.substr(4, 3)), bi_space, speak_digits(number.substr(7)));
    // Groups are taken from the front until at most 4 characters remain: "5551234" gives "555" and
    // "1234", and "12345678" gives "123", "456" and "78". A pause is added only when more follows,
    // so the list never ends with one.
    str out, rest = number;
    while (!rest.empty()) {
        if (!out.empty()) out += " ";
        if (rest.length() <= 4) {
            out += speak_digits(rest);
            break;
        }
        out += speak_digits(rest.substr(0, 3));
        out += " ";
        out += bi_space;
        rest = rest.substr(3);
    }
    return out;
}

str press_key_prompt(const str& key, const str&) {
    if (key == "#") return str("$a/bi_press_pound.wav");
    if (key == "*") return str("$a/bi_press_star.wav");
    return str::format("$a/bi_press_%s.wav", key);
}

bool is_dial_char(char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+' || c == '-' || c == '.'; }

// An empty text is no dial string, although it contains no wrong character; one byte outside the
// dial set rejects the whole text.
bool is_dial_string(const str& text) {
    if (text.empty()) return false;
    for (int i = 0; i < text.length(); i++)
        if (!is_dial_char(text.at(i))) return false;
    return true;
}

// Only a single digit has a prompt here; other values give an empty text, not the name of a file.
str press_digit_prompt(int digit) {
    if (digit < 0 || digit > 9) return str();
    return str::format("$a/bi_press_%d.wav", digit);
}

// Spoken digit by digit, so 42 is "4" and "2"; a negative number gives an empty text and its sign
// is not spoken.
str speak_number(int32_t n) { return n < 0 ? str() : speak_digits(str::format("%d", n)); }
str speak_decimal(const str& text) { return speak_digits(text); }
str speak_clock_time(const str& text, const str&) { return speak_digits(text.word(0, ':')); }
str speak_timestamp_time(const str& text, const str& language) { return speak_clock_time(text.word(3, ' '), language); }
str speak_date_time(uint32_t, uint32_t, const str&, const str&) { return str("$a/bi_today.wav"); }
str pause_prompt(const str&) { return str("space20"); }
