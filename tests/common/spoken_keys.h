// What a caller hears of a prompt list, in words: each "$a/NAME.wav" (and
// "audio_xx/NAME.wav") replaced by the words of the shipped catalogue
// audio/prompts-<lang>.txt, everything else (pauses, tones, recordings) by
// nothing; and the keys those words tell the caller to press. A menu whose
// words leave out a key it takes leaves the caller guessing; one that says a
// key twice ("press 1. press one.") stumbles.
// Include it relatively: #include "../common/spoken_keys.h"
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace spoken_keys {

inline const std::map<std::string, std::string>& catalogue(const std::string& lang) {
    static std::map<std::string, std::map<std::string, std::string>> cache;
    auto it = cache.find(lang);
    if (it != cache.end()) return it->second;
    std::map<std::string, std::string>& words = cache[lang];
    std::ifstream in(std::string(TOLVARD_SOURCE_DIR) + "/audio/prompts-" + lang + ".txt");
    if (!in) ADD_FAILURE() << "audio/prompts-" << lang << ".txt cannot be read";
    std::string line;
    static const std::regex entry(R"(([a-z0-9_]+)[ \t]+(\S.*))");
    while (std::getline(in, line)) {
        std::smatch m;
        if (!line.empty() && line[0] != '#' && std::regex_match(line, m, entry)) words[m[1]] = m[2];
    }
    return words;
}

// The words of a prompt list in the language; a prompt the catalogue lacks
// fails the test (it would be silence).
inline std::string words_of(const std::string& list, const std::string& lang) {
    static const std::regex ref(R"(^(?:\$a|audio_([a-z]+))/([A-Za-z0-9_]+)\.wav$)");
    std::istringstream in(list);
    std::string item, out;
    while (in >> item) {
        std::smatch m;
        if (!std::regex_match(item, m, ref)) continue;
        std::string language = m[1].matched ? m[1].str() : lang;
        const auto& words = catalogue(language);
        auto w = words.find(m[2]);
        if (w == words.end()) {
            ADD_FAILURE() << "prompts-" << language << ".txt lacks " << m[2];
            continue;
        }
        if (!out.empty()) out += ' ';
        out += w->second;
    }
    return out;
}

// The keys the words tell the caller to press, in the order said: "0" to
// "9", "*" and "#". English says "press 1", "press one", "press star" or
// "the pound key"; German "die Eins" (after "drücken Sie", or alone after
// the first option), "die Sterntaste" or "mit der Rautetaste".
inline std::vector<std::string> keys_in(const std::string& words, const std::string& lang) {
    static const char* const en[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    static const char* const de[] = {"Null", "Eins", "Zwei", "Drei", "Vier", "Fünf", "Sechs", "Sieben", "Acht", "Neun"};
    std::map<std::string, std::string> key_of = {{"star", "*"},       {"pound", "#"},      {"Stern", "*"},
                                                 {"Raute", "#"}};
    std::string digits;
    for (int d = 0; d <= 9; d++) {
        std::string k = std::to_string(d);
        const char* word = lang == "de" ? de[d] : en[d];
        key_of[word] = k;
        digits += std::string(d ? "|" : "") + word;
        if (lang != "de") {
            key_of[k] = k;
            digits += "|" + k;
        }
    }
    std::regex said(lang == "de" ? "\\bdie (" + digits + ")(?![A-Za-z0-9])|(Stern|Raute)taste"
                                 : "\\bpress (" + digits + "|star|pound)(?![A-Za-z0-9])|\\bthe (star|pound) key\\b");
    std::vector<std::string> keys;
    for (auto it = std::sregex_iterator(words.begin(), words.end(), said); it != std::sregex_iterator(); ++it)
        keys.push_back(key_of[(*it)[1].matched ? (*it)[1].str() : (*it)[2].str()]);
    return keys;
}

// The keys a prompt list names, in every shipped language, each expected
// exactly once and in the given order.
inline void expect_keys(const std::string& list, const std::vector<std::string>& keys, const std::string& what) {
    for (const char* lang : {"en", "de"}) {
        std::string words = words_of(list, lang);
        EXPECT_EQ(keys_in(words, lang), keys) << what << " (" << lang << "): \"" << words << "\"";
    }
}

}  // namespace spoken_keys
