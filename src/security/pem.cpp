#include "security/pem.h"

#include "core/text.h"

const char pem_begin_certificate[] = "BEGIN CERTIFICATE";
const char pem_end_certificate[] = "END CERTIFICATE";
const char pem_begin_rsa_key[] = "BEGIN RSA PRIVATE KEY";
const char pem_end_rsa_key[] = "END RSA PRIVATE KEY";

std::vector<str> pem_decode(const str& text, const str& begin_label, const str& end_label) {
    std::vector<str> blocks;
    str collector;
    bool in_block = false;
    static const str blanks(" \t\r\n");
    int pos = 0, n = text.length();
    while (pos < n) {
        int end = pos;
        while (end < n && text.at(end) != '\r' && text.at(end) != '\n') end++;
        str line = text.substr(pos, end - pos).trim(blanks);
        pos = end + 1;
        if (line.empty()) continue;
        if (line.at(0) == '-') {
            str label = line.trim('-').to_upper();
            if (label == begin_label) {
                in_block = true;
                collector = str();
            } else if (label == end_label) {
                blocks.push_back(base64_decode(collector));
            }
            continue;
        }
        if (in_block) collector += line;
    }
    return blocks;
}
