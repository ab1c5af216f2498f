// Stand-in for the row joiner of the administration-page work: the rows of a sorted map, wrapped or one per line.
#include "admin/html_rows.h"

str join_html_rows(const std::map<str, str>& rows, bool wrap) {
    str out;
    for (const auto& [key, row] : rows) {
        if (wrap) out += "<tr>";
        out += row;
        out += wrap ? "</tr>\r\n" : "\r\n";
    }
    return out;
}
