// Reading and writing CSV records (also TAB-separated ones such as the
// translation dictionary). The readers consume their input in place, so a
// whole file is read by calling them in a loop until the text is empty.
//
// No state; any thread.
#pragma once

#include "core/str.h"

// The next record of text, which loses it: the record ends at the first LF
// outside double quotes (a doubled quote does not toggle), or with the text.
// CR and LF bytes at the record's two ends are cut; quotes, inner line ends
// and blanks stay.
str csv_next_line(str& text);

// The next field of record, which loses the field and its separator. An
// unquoted field runs to the separator as it is. A quoted field ends at a
// single double quote ("" stands for one), or with the record when it is
// never closed; bytes between the closing quote and the next separator are
// dropped. An empty record gives an empty field, so an empty last field
// cannot be told from the end of the record.
str csv_next_field(str& record, char separator);

// The field enclosed in double quotes, inner quotes doubled, when it holds
// the separator, a double quote, CR or LF; otherwise unchanged.
str csv_quote(const str& field, char separator);
