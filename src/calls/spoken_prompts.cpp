// Prompt-list builders: numbers, digit strings, phone numbers, clock times,
// dates, pauses and press-key hints said by concatenating short prompts.
#include "calls/spoken_prompts.h"

#include "config/settings.h"
#include "config/time_zones.h"
#include "sip/constants.h"

namespace {

// Indexed by month less 1, so the order is fixed: month 3 is entry 2, the March prompt.
const char* const month_prompts[12] = {"$a/bi_jan.wav", "$a/bi_feb.wav", "$a/bi_mar.wav", "$a/bi_apr.wav",
                                       "$a/bi_may.wav", "$a/bi_jun.wav", "$a/bi_jul.wav", "$a/bi_aug.wav",
                                       "$a/bi_sep.wav", "$a/bi_oct.wav", "$a/bi_nov.wav", "$a/bi_dec.wav"};

str number_prompt(int n) { return str::format("$a/bi_%d.wav", n); }

// n is at least 0 here; the sign is said by speak_number. German says 21
// to 23 like the other tens ("one and twenty"), so its single prompts end
// at 20; the other languages have prompts up to 23.
str speak_positive(int64_t n, bool german) {
    if (n <= (german ? 20 : 23)) return number_prompt((int)n);
    if (n <= 99) {
        // Splits into units and tens: 47 gives u = 7 and t = 40, both of which have a prompt of
        // their own.
        int u = (int)(n % 10), t = (int)n - u;
        if (german) {
            str out;
            // A one before "and" has its own prompt, so 21 becomes bi_1n, mb_and, bi_20, while 45
            // becomes bi_5, mb_and, bi_40. With u = 0 only the tens are said.
            if (u == 1) out = str("$a/bi_1n.wav $a/mb_and.wav ");
            else if (u > 1) out = number_prompt(u) + str(" $a/mb_and.wav ");
            return out + number_prompt(t);
        }
        if (u == 0) return number_prompt(t);
        return number_prompt(t) + str(" ") + number_prompt(u);
    }
    if (n <= 999) {
        int h = (int)(n / 100), r = (int)(n - 100 * h);
        // A single hundred is said without a leading one. 342 gives bi_3, bi_100 and then the
        // remainder 42 through the recursion.
        str out = h == 1 ? str("$a/bi_100.wav") : number_prompt(h) + str(" $a/bi_100.wav");
        if (r > 0) out += str(" ") + speak_positive(r, german);
        return out;
    }
    // Must come before the thousands branch, which would take these numbers as well and say bi_2,
    // bi_1000. 2005 becomes bi_2000, bi_5.
    if (n >= 2000 && n <= 2098) {
        str out("$a/bi_2000.wav");
        if (n > 2000) out += str(" ") + speak_positive(n - 2000, german);
        return out;
    }
    if (n <= 999999) {
        // k is at most 999 here, so the recursion for it ends in the branches above. 12345 splits
        // into 12 and 345, and 1000 is said as bi_1, bi_1000.
        int64_t k = n / 1000, r = n - 1000 * k;
        str out = speak_positive(k, german) + str(" $a/bi_1000.wav");
        if (r > 0) out += str(" ") + speak_positive(r, german);
        return out;
    }
    // Beyond 999999 nothing is said; callers get an empty text, not an error.
    return str();
}

str digit_prompt(char c, const str& dir) {
    switch (c) {
    case '*': return dir + str("/bi_star.wav");
    case '#': return dir + str("/bi_pound.wav");
    case '+': return dir + str("/bi_plus.wav");
    case '-': return dir + str("/bi_minus.wav");
    case '.': return dir + str("/bi_dot.wav");
    // Puts the character into the file name unchecked, so callers pass dial characters only; with
    // "$a" a 7 gives "$a/bi_7.wav".
    default: return str::format("%s/bi_%c.wav", dir, c);
    }
}

// The calendar day before the date of a local timestamp text, as its words
// 0 to 2 ("2025 03 30"). Counted on the calendar rather than as 24 hours
// back, which misses the first hour of the day before a 23-hour day.
str previous_day(const str& text) {
    int y = text.word(0, ' ').to_int(), m = text.word(1, ' ').to_int(), d = text.word(2, ' ').to_int();
    if (d > 1) {
        d--;
    } else {
        // On the first of a month the day comes from the month before: "2025 01 01" wraps to month
        // 12 of 2024 and gives "2024 12 31".
        if (--m < 1) {
            m = 12;
            y--;
        }
        static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // Keeps the index inside the table when the text held no proper month.
        int mi = m >= 1 && m <= 12 ? m - 1 : 0;
        // Tested with the year after any wrap. "2024 03 01" gives day 29 of month 02, "2025 03 01"
        // gives day 28.
        bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        d = lengths[mi] + (m == 2 && leap ? 1 : 0);
    }
    // speak_date_time compares these words as text, so month and day need the same two-digit form
    // as in a timestamp.
    return str::format("%d %s %s", y, str(m, 2), str(d, 2));
}

}  // namespace

bool is_dial_char(char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+' || c == '-' || c == '.'; }

bool is_dial_string(const str& text) {
    if (text.empty()) return false;
    for (int i = 0; i < text.length(); i++)
        if (!is_dial_char((char)text.at(i))) return false;
    return true;
}

str press_digit_prompt(int digit) {
    static const str* const prompts[10] = {&c_press0, &c_press1, &c_press2, &c_press3, &c_press4,
                                           &c_press5, &c_press6, &c_press7, &c_press8, &c_press9};
    // Checked before indexing, since the table has exactly ten entries.
    if (digit < 0 || digit > 9) return str();
    return *prompts[digit];
}

str press_key_prompt(const str& key, const str& language) {
    str name = key == "#" ? str("pound") : key == "*" ? str("star") : key;
    if (language.empty()) return str::format("$a/bi_press_%s.wav", name);
    return str::format("audio_%s/bi_press_%s.wav", language, name);
}

// The sign is said once, then the magnitude. The magnitude is taken in 64
// bits, so the most negative 32-bit value is beyond the spoken range like
// every number below -999999: it says only the sign and its trailing blank.
str speak_number(int32_t n) {
    // The word order of numbers follows this setting; there is no language parameter to override
    // it.
    bool german = get_setting(s_language_audio) == lang_de;
    if (n < 0) return bi_minus + str(" ") + speak_positive(-(int64_t)n, german);
    return speak_positive(n, german);
}

str speak_digits(const str& text, const str& language) {
    str dir = language.empty() ? str("$a") : str("audio_") + language;
    str lower = text.to_lower();
    str out;
    for (int i = 0; i < lower.length(); i++) {
        char c = (char)lower.at(i);
        if (!is_dial_char(c)) continue;
        // Tests the output, not the index, so skipped characters at the start or in between leave
        // no extra blanks.
        if (!out.empty()) out += " ";
        out += digit_prompt(c, dir);
    }
    return out;
}

str speak_decimal(const str& text) {
    str whole = text.word(0, '.'), fraction = text.word(1, '.');
    // Covers "12" as well as "12.": neither has a fraction, so no dot is said. "3.14" goes on to
    // bi_3, bi_dot, bi_14.
    if (fraction.empty()) return speak_number(whole.to_int());
    return str::format("%s %s %s", speak_number(whole.to_int()), speak_digits(str(".")),
                       speak_number(fraction.to_int()));
}

str speak_phone_number(const str& number) {
    // "12345678901" is said as 1234, 567, 8901 with a pause between the groups.
    if (number.length() == 11 && number.at(0) == '1')
        return str::format("%s %s %s %s %s", speak_digits(number.substr(0, 4)), bi_space,
                           speak_digits(number.substr(4, 3)), bi_space, speak_digits(number.substr(7)));
    str out, rest = number;
    while (!rest.empty()) {
        if (!out.empty()) out += " ";
        // Taking up to 4 at the end avoids a lone last digit: 7 characters are said as 3 and 4, 10
        // as 3, 3 and 4. The rest is never empty after a cut, because more than 4 were left.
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

str speak_clock_time(const str& text, const str& language) {
    int hours = text.word(0, ':').to_int(), minutes = text.word(1, ':').to_int();
    if (language == lang_de) {
        str out = speak_number(hours) + str(" $a/bi_oclock.wav");
        // A full hour ends after "oclock"; "14:05" adds the 5 behind it.
        if (minutes >= 1) out += str(" ") + speak_number(minutes);
        return out;
    }
    // Hour 0 and hour 12 are both said as 12, and 13 becomes 1; the am or pm at the end tells them
    // apart.
    int said = hours == 0 ? 12 : hours > 12 ? hours - 12 : hours;
    str out = speak_number(said) + str(" ");
    if (minutes != 0) {
        // A single-digit minute gets a spoken zero, so "9:05" is 9, 0, 5, am.
        if (minutes <= 9 && minutes > 0) out += speak_number(0) + str(" ");
        out += speak_number(minutes);
    } else {
        out += "$a/bi_oclock.wav";
    }
    // Uses the original hour, not the said one: 12:00 is pm and 0:00 is am.
    out += hours > 11 ? " $a/bi_pm.wav" : " $a/bi_am.wav";
    return out;
}

str speak_timestamp_time(const str& text, const str& language) { return speak_clock_time(text.word(3, ' '), language); }

str speak_date_time(uint32_t event, uint32_t now, const str& language, const str& zone) {
    // Both times go through the same zone, so "today" and "yesterday" mean calendar days there,
    // not spans of 24 hours.
    str a = format_local_timestamp(event, zone), b = format_local_timestamp(now, zone);
    str t = speak_timestamp_time(a, language);
    int month = a.word(1, ' ').to_int() - 1;
    if (month < 0 || month > 11) month = 0;
    str d = str::format("%s $a/bi_%dth.wav", month_prompts[month], a.word(2, ' ').to_int());
    // The year is compared first, so 31 December heard on 1 January is said as a date with its
    // year and never reaches the yesterday test.
    if (a.word(0, ' ') != b.word(0, ' ')) return str::format("%s %s %s %s", d, speak_number(a.word(0, ' ').to_int()), bi_space, t);
    if (a.word(1, ' ') == b.word(1, ' ') && a.word(2, ' ') == b.word(2, ' ')) return str("$a/bi_today.wav ") + t;
    str y = previous_day(b);
    if (y.word(0, ' ') == a.word(0, ' ') && y.word(1, ' ') == a.word(1, ' ') && y.word(2, ' ') == a.word(2, ' '))
        return str("$a/bi_yesterday.wav ") + t;
    return str::format("%s %s %s", d, bi_space, t);
}

str pause_prompt(const str& setting) {
    // Larger pauses are built from the two longer tokens below, 5 being bi_space2 twice and
    // bi_space once; a number outside 0 to 5 is treated like 2.
    int n = setting.empty() ? 2 : setting.to_int();
    switch (n) {
    case 0: return bi_spaceh;
    case 1: return bi_space;
    case 2: return bi_space2;
    case 3: return str::format("%s %s", bi_space2, bi_space);
    case 4: return str::format("%s %s", bi_space2, bi_space2);
    case 5: return str::format("%s %s %s", bi_space2, bi_space2, bi_space);
    default: return bi_space2;
    }
}
