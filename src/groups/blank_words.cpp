#include "groups/blank_words.h"

std::vector<str> blank_words(const str& list) {
    std::vector<str> out;
    const char* p = list.data();
    int n = list.length();
    int start = -1;
    for (int i = 0; i <= n; i++) {
        bool blank = i == n || p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n';
        if (!blank) {
            if (start < 0) start = i;
        } else if (start >= 0) {
            out.push_back(list.substr(start, i - start));
            start = -1;
        }
    }
    return out;
}
