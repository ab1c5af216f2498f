// Joining the table rows of the administration lists. No state: any thread.
#pragma once

#include <map>

#include "core/str.h"

// The row texts in byte order of their keys, each as "<tr>%s</tr>\r\n" when
// wrap is set, else as "%s\r\n". Rows stored under one key are one row.
str join_html_rows(const std::map<str, str>& rows, bool wrap);
