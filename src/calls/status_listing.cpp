/*
 * Builds an HTML listing from two tables of row templates, one for call objects and one for legs.
 * For each call object its templates are filled first, then those of the legs whose ref names it,
 * so a leg appears directly beneath its call. One shared routine pairs every template with its
 * column names, reads the cells and escapes them. Nothing is written to the tables, and changing
 * what is shown means editing the templates alone.
 */
#include "calls/status_listing.h"

#include <algorithm>
#include <vector>

#include "config/call_columns.h"
#include "config/table.h"
#include "core/html_text.h"

namespace {

// One listed row: its format, and the columns that fill its "%s" places
// in order. A "%d" (first place only) is the row id.
struct listed_row {
    // The "%s" places must match the column names in number and order, because the arguments are
    // passed purely by position.
    const char* format;
    // Entries not given are null and mark the end of the list; a row using all six has no such
    // mark.
    const char* columns[6];
};

// The first row shows the pairing: "%d" takes the row id, then domain and id fill the two "%s"
// places. The row with no columns is an empty spacer.
const listed_row cobj_rows[] = {
    {"<tr><td colspan=\"2\">cobj=%d domain=%s cid=%s</td></tr>\r\n", {"domain", "id"}},
    {"<tr><td colspan=\"2\">state=%s primary_leg=%s</td></tr>\r\n", {"state", "leg"}},
    {"<tr><td colspan=\"2\"></td></tr>\r\n", {}},
    {"<tr><td colspan=\"2\">from=%s to=%s</td></tr>\r\n", {"from", "to"}},
    {"<tr><td colspan=\"2\">segment_start=%s segment_type=%s</td></tr>\r\n", {"ss", "st"}},
    {"<tr><td colspan=\"2\">duration_ivr=%s duration_ring=%s duration_talk=%s</td></tr>\r\n", {"dw", "dr", "dt"}},
    {"<tr><td colspan=\"2\">hold_start=%s duration_hold=%s</td></tr>\r\n", {"hs", "dh"}},
    {"<tr><td colspan=\"2\">termination_reason=%s</td></tr>\r\n", {"tr"}},
    {"<tr><td colspan=\"2\">ivr_type=%s ivr_user=%s ivr_extension=%s</td></tr>\r\n", {"type", "iu", "ia"}},
    {"<tr><td colspan=\"2\">ivr_state=%s</td></tr>\r\n", {"is"}},
    {"<tr><td colspan=\"2\">lang=%s ivr_files=%s</td></tr>\r\n", {"lang", "if"}},
    {"<tr><td colspan=\"2\">ivr_var1=%s ivr_var2=%s ivr_var3=%s ivr_var4=%s ivr_var5=%s ivr_var6=%s</td></tr>\r\n",
     {"i1", "i2", "i3", "i4", "i5", "i6"}},
    {"<tr><td colspan=\"2\">clip=%s</td></tr>\r\n", {"clip"}},
    {"<tr><td colspan=\"2\">loop=%s history=%s diversion=%s</td></tr>\r\n", {"loop", "history", "diversion"}},
    {"<tr><td colspan=\"2\">cmc=%s priority=%s</td></tr>\r\n", {"cmc", "priority"}},
};

// The empty first cell of 50 pixels indents legs below their call object; later rows repeat the
// cell without a width.
const listed_row leg_rows[] = {
    {"<tr><td width=\"50\"></td><td>leg=%d reference=%s call_id=%s</td></tr>\r\n", {"ref", "id"}},
    {"<tr><td></td><td>extension=%s trunk=%s</td></tr>\r\n", {"ext", "trunk"}},
    {"<tr><td></td><td>registration=%s</td></tr>\r\n", {"reg"}},
    {"<tr><td></td><td>inbound=%s from=%s to=%s</td></tr>\r\n", {"inbound", "from", "to"}},
    {"<tr><td></td><td>state=%s</td></tr>\r\n", {"state"}},
    {"<tr><td></td><td>start=%s connect=%s</td></tr>\r\n", {"start", "connect"}},
    {"<tr><td></td><td>dtmf_digits=%s dtmf_stamp=%s</td></tr>\r\n", {"digits", "stamp"}},
    {"<tr><td></td><td>connect_symbol=%s</td></tr>\r\n", {"symbol"}},
    {"<tr><td></td><td>group_party=%s</td></tr>\r\n", {"party"}},
    {"<tr><td></td><td>charge_user=%s charge_remote_party=%s charge_price=%s charge_duration=%s "
     "charge_cost=%s</td></tr>\r\n",
     {"cu", "cr", "cp", "cd", "cc"}},
    {"<tr><td></td><td>secure=%s codec=%s</td></tr>\r\n", {"sec", "codec"}},
    {"<tr><td></td><td>tap=%s listener=%s</td></tr>\r\n", {"tap", "listener"}},
    {"<tr><td></td><td>source=%s</td></tr>\r\n", {"source"}},
    {"<tr><td></td><td>rec=%s</td></tr>\r\n", {"rec"}},
    {"<tr><td></td><td>picture=%s</td></tr>\r\n", {"pic"}},
    {"<tr><td></td><td>dp_prio=%s</td></tr>\r\n", {"prio"}},
    {"<tr><td></td><td>tapi=%s</td></tr>\r\n", {"tapi"}},
};

// Every value goes through html_escape: many of them come from phones and
// trunks (addresses, client codes, registration keys, digits), and the page
// is an administrator's. Honest values (numbers, Call-IDs, times) pass
// unchanged.
template <size_t N>
void append_rows(str& out, const listed_row (&rows)[N], const table& t, int row) {
    for (const listed_row& r : rows) {
        str values[6];
        // One more than the columns, for the row id that may come first.
        str_fmt_arg args[7];
        int n = 0;
        bool has_id = false;
        // Looks at the template before any value is added, so cell contents can't be taken for an
        // id place.
        for (const char* p = r.format; *p; p++)
            if (p[0] == '%' && p[1] == 'd') has_id = true;
        if (has_id) args[n++] = str_make_fmt_arg(row);
        // The count is tested before the entry, which keeps a full row of six from reading past
        // the array.
        for (int k = 0; k < 6 && r.columns[k]; k++) {
            values[k] = html_escape(t.get(row, str(r.columns[k])));
            args[n++] = str_make_fmt_arg(values[k]);
        }
        // Cell texts enter as arguments and not as part of the format, so a percent sign in a
        // caller's name stays plain text. The array values keeps them alive until this call is
        // done.
        out += str::format_args(r.format, args, n);
    }
}

}  // namespace

str cobj_status_html() {
    str out;
    // Call objects are listed even when they have no legs; such a one shows its own rows alone.
    for (int32_t c : cobjs.select_all(2147483647, 0, false)) {
        append_rows(out, cobj_rows, cobjs, c);
        std::vector<int32_t> own = legs.select(call_column::ref, str(c, 0), 2147483647, 0, false);
        // The index keeps the order legs joined the call; the listing is in
        // row order.
        std::sort(own.begin(), own.end());
        for (int32_t l : own) append_rows(out, leg_rows, legs, l);
    }
    return out;
}
