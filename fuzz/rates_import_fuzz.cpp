// Rate tables imported from any text, as the web form hands them over, and
// money texts cut from the same bytes. Whatever the input: the import never
// crashes; every row it creates passes the prefix and price tests; the
// export imports back to the same rows, and from then on export, import,
// export gives the same text; the arithmetic never overflows (UBSan) and
// decimal_less agrees with the sign of the difference. The tables have no
// directories, so nothing reaches the disk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "config/schema.h"
#include "config/table.h"
#include "trunkcalls/money.h"
#include "trunkcalls/rates.h"

namespace {

void set_up_once() {
    static bool done = false;
    if (done) return;
    done = true;
    for (const table_def& d : table_defs) register_columns(d);
    trunks.create_row(false);
}

// The rows of the export, without the currency line.
str rows_part(const str& text) {
    if (text.at(0) != '#') return text;
    int end = text.find("\r\n");
    return end < 0 ? str() : text.substr(end + 2);
}

// The value of a text made by number() in hundredths.
uint64_t v_of(const str& x) { return uint64_t(x.word(0, '.').to_uint()) * 100 + x.word(1, '.').to_uint(); }

void check(bool ok) {
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    set_up_once();
    str text(data, int(size));
    delete_trunk_rates(1);
    import_rates(1, text);
    for (int r = rates.first_row_id(); r; r = rates.next_row_id(r)) {
        str prefix = rates.get(r, str("prefix")), price = rates.get(r, str("price"));
        check(prefix == "*" || prefix.is_integer() || (prefix.at(0) == '+' && prefix.substr(1).is_integer()));
        check(price.is_integer() || (price.word(0, '.').is_integer() && price.word(1, '.').is_integer()));
    }
    str first = export_rates(1);
    delete_trunk_rates(1);
    import_rates(1, first);
    str second = export_rates(1);
    check(rows_part(first) == rows_part(second));
    delete_trunk_rates(1);
    import_rates(1, second);
    check(export_rates(1) == second);

    int half = int(size / 2);
    str a = text.left(half), b = text.substr(half);
    decimal_less(decimal_add(a, b), decimal_sub(a, b));
    // Two numbers from the bytes, both of the form digits "." two digits.
    if (size >= 8) {
        auto number = [&](size_t at) {
            uint32_t v;
            __builtin_memcpy(&v, data + at, 4);
            return str::format("%u.%02d", v / 100, int(v % 100));
        };
        str x = number(0), y = number(4);
        check(decimal_sub(decimal_add(x, y), y) == x);
        check(decimal_less(x, y) == (v_of(x) < v_of(y)));
    }
    return 0;
}
