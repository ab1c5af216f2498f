// What the keys dialled into the auto attendant mean: a menu entry (a fixed
// key sequence, the language key or a pattern rewritten into a number), the
// trigger of the name search, a mailbox behind the domain's prefix, or a
// complete extension number; the name search itself; and the hand-over of
// the call to what was dialled.
#include <limits.h>

#include "calls/destination_routing.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/log.h"
#include "core/rewrite.h"
#include "sip/uri.h"
#include "trunkcalls/dial_plans.h"
#include "trunkcalls/dialplan_syntax.h"
#include "voice/account_permissions.h"
#include "voice/attendant.h"
#include "voice/attendant_keys.h"
#include "config/phone_number.h"

namespace {

bool begins_with(const str& text, const str& prefix) {
    return prefix.length() <= text.length() && text.left(prefix.length()) == prefix;
}

// The telephone key of one byte of a name.
char keypad_digit(unsigned char c) {
    static const char letters[] = "22233344455566677778889999";
    if (c >= 'A' && c <= 'Z') c = (unsigned char)(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z') return letters[c - 'a'];
    if (c == '0' || (c >= '2' && c <= '9')) return (char)c;
    return '1';
}

// Whether the name in telephone keys begins with keyed; the name is mapped
// only as far as keyed reaches.
bool keypad_begins_with(const str& name, const str& keyed) {
    if (name.length() < keyed.length()) return false;
    for (int i = 0; i < keyed.length(); i++)
        if ((unsigned char)keypad_digit(name.at(i)) != keyed.at(i)) return false;
    return true;
}

// The blank-separated words of a list as a set (at most one word per byte,
// so the walk ends on any text).
std::set<str> word_set(const str& list) {
    std::set<str> words;
    int n = list.length();
    int i = 0;
    while (i < n) {
        while (i < n && list.at(i) == ' ') i++;
        int start = i;
        while (i < n && list.at(i) != ' ') i++;
        if (i > start) words.insert(list.substr(start, i - start));
    }
    return words;
}

}  // namespace

str name_to_keypad_digits(const str& text) {
    str digits;
    for (int i = 0; i < text.length(); i++) digits += keypad_digit(text.at(i));
    return digits;
}

str join_id_set(const std::set<int>& ids) {
    str text;
    for (int id : ids) {
        if (!text.empty()) text += ' ';
        text += str::format("%d", id);
    }
    return text;
}

void find_name_candidates(int settings, int domain, std::map<int, str>& out, const str& keyed) {
    // The accounts whose name is excluded, found once from the few excluded
    // words rather than by asking every matching account for its name.
    std::set<int> excluded;
    str domain_text = str::format("%d", domain);
    for (const str& word : word_set(attendants.get(settings, str("excluded")))) {
        for (int32_t alias : user_alias.select2(str("name"), word, str("domain"), domain_text, INT_MAX, 0, false)) {
            int account = user_alias.get(alias, str("user")).to_int();
            if (account > 0 && get_user_name(account) == word) excluded.insert(account);
        }
    }
    // Columns by number: one lookup each for the whole walk.
    const int id_column = users.column_index(str("id"));
    const int first_column = extensions.column_index(str("first_name"));
    const int display_column = extensions.column_index(str("display_name"));
    for (int32_t account :
         users.select2(str("domain"), domain_text, str("type"), str("extensions"), INT_MAX, 0, false)) {
        int row = users.get_at(account, id_column).to_int();
        if (row <= 0) continue;
        str name = extensions.get_at(row, first_column);
        if (!keypad_begins_with(name, keyed)) {
            name = extensions.get_at(row, display_column);
            if (!keypad_begins_with(name, keyed)) continue;
        }
        if (!excluded.empty() && excluded.count(account)) continue;
        out.emplace_hint(out.end(), account, name_to_keypad_digits(name));
    }
}

bool attendant::target_allowed(const str& text) {
    str list = attendants.get(settings, str("excluded"));
    for (int i = 0; i < list.length(); i++) {
        str word = list.word(i, ' ');
        if (word.empty()) break;
        if (word == text) return false;
    }
    return true;
}

bool attendant::match_menu_key(const str& input_column, const str& prompt_column, const str& code_column,
                               const str& key, bool& pending, str& result) {
    str input = attendants.get(settings, input_column);
    if (input.empty()) return false;
    str code = attendants.get(settings, code_column);
    if (input == dialled) {
        if (!code.empty()) {
            dialled = normalize_phone_number(domain, code);
            result = "r";
            return true;
        }
        if (attendants.get(settings, prompt_column) == "lang") {
            str first = attendants.get(settings, str("first_lang"));
            str second = attendants.get(settings, str("second_lang"));
            str lang = cobjs.get(cobj, str("lang")) == second ? first : second;
            log_app(7, str::format("Attendant: Set language to %s", lang));
            cobjs.set(cobj, str("lang"), lang, true, true);
            dialled = str();
            result = "l";
            return true;
        }
    }
    bool special = attendants.get(settings, str("special_key")) != "false";
    bool pattern = false;
    for (int i = 0; i < input.length() && !pattern; i++) {
        char c = (char)input.at(i);
        pattern = c == 'x' || c == 'X' || c == '|' || c == '[' || c == ']' || (special && c == '*');
    }
    if (pattern && !code.empty()) {
        str rule = str::format("!%s!%s!i", dialplan_pattern_to_regex(input), dialplan_replacement_to_uri(code));
        str rewritten = regex_replace_simple(str::format("%s@localhost", dialled), rule);
        if (!rewritten.empty()) {
            sip_uri uri(rewritten);
            dialled = normalize_phone_number(domain, uri.get_user());
            result = "r";
            return true;
        }
    }
    if (key == "#" && input == dialled + str("#") && !code.empty()) {
        dialled = code;
        result = "r";
        return true;
    }
    if (begins_with(input, dialled)) pending = true;
    return false;
}

str attendant::classify_input(const str& key) {
    target = 0;
    if (dialled.empty()) return str();
    str trigger = attendants.get(settings, str("name_trigger"));
    if (dialled == trigger) return str("n");
    bool pending = begins_with(trigger, dialled);
    str result;
    for (int n = 0; n < 10; n++) {
        if (match_menu_key(str::format("input_%d", n), str::format("prompt_%d", n), str::format("code_%d", n), key,
                           pending, result))
            return result;
    }
    bool allowed = target_allowed(dialled);
    str prefix = domains.get(domain, str("mb_prefix"));
    bool has_prefix = !prefix.empty() && begins_with(dialled, prefix);
    str rest = has_prefix ? dialled.substr(prefix.length()) : str();
    if (allowed && has_prefix) {
        if (domains.get(domain, str("voicemail")).empty()) {
            int box = find_user(domain, rest, false);
            if (box && is_extension(box)) {
                target = box;
                return str("m");
            }
        } else {
            log_app(7, str("Mailbox prefix ignored because external voicemail in use"));
        }
    }
    str completion = attendants.get(settings, str("completion"));
    if (completion.is_integer()) {
        // A length beyond what dialled can hold is never reached.
        str digits = completion.trim(str(" \t"));
        int expected = digits.length() > 4 ? INT_MAX : digits.to_int();
        if (expected != INT_MAX && has_prefix) expected += prefix.length();
        if (dialled.length() != expected) return str();
        if (allowed) target = find_user(domain, dialled, false);
        return pending ? str() : str("c");
    }
    if (completion == "pound") {
        if (key != "#") return str();
        if (allowed) target = find_user(domain, dialled, false);
        return str("c");
    }
    if (allowed) target = find_user(domain, dialled, false);
    if (target) return str("c");
    str domain_text = str::format("%d", domain);
    if (has_prefix && user_alias.has_prefix_match(str("domain"), domain_text, str("name"), rest)) return str();
    if (pending) return str();
    if (user_alias.has_prefix_match(str("domain"), domain_text, str("name"), dialled)) return str();
    return str("c");
}

str attendant::name_search() {
    str minimum = attendants.get(settings, str("min_digits"));
    if (minimum.is_integer() && name_digits.length() < minimum.to_int()) return str();
    std::map<int, str> found;
    find_name_candidates(settings, domain, found, name_digits);
    if (found.empty()) {
        target = 0;
        return str("c");
    }
    if (found.size() == 1) {
        target = found.begin()->first;
        return str("c");
    }
    std::set<int> ids;
    const str& digits = found.begin()->second;
    for (auto& [id, keys] : found) {
        if (keys != digits) return str();
        ids.insert(id);
    }
    candidates = join_id_set(ids);
    return str("s");
}

void attendant::route_dialled() {
    if (!cobj) return;
    fax_detection_off();
    sip_uri uri = build_request_uri(dialled, domain);
    int caller_ext = legs.get(leg, str("ext")).to_int();
    int from = caller_ext && is_extension(caller_ext) ? caller_ext : account;
    int handed = cobj;
    cobj = 0;
    cobj_route_to_destination(from, handed, uri, str());
}
