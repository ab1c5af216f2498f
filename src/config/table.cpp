// The in-memory table: rows, cells, value indexes, lookups and changes.
// The file side (row files, "index.txt") is in table_storage.cpp.
#include "config/table.h"

#include <algorithm>
#include <cstddef>
#include <climits>
#include <new>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "core/mutex.h"
#include "core/main_mutex.h"

// --- table_index::row_links ---------------------------------------------------------

namespace {

// Slots of the next array (row links or values): at least twice the entries, and as many as the
// block the allocator hands out for them holds (the string pool gives
// blocks of 2^(k+7) - 84 bytes; asking for a power of two would take the
// next class, half of it unused).
size_t row_link_slots(size_t entries, size_t slot_bytes) {
    // For one entry and 16-byte slots want is 8: the first class holds (128 - 84) / 16 = 2 slots,
    // the second (256 - 84) / 16 = 10, so 10 is returned. Slot counts are therefore not powers of
    // two, and the home functions scale a hash into the range instead of masking it. A request
    // beyond the largest class tried gets exactly the slots it wants.
    size_t want = entries * 2 < 8 ? 8 : entries * 2;
    for (int k = 0; k < 19; k++) {
        size_t n = ((size_t(1) << (k + 7)) - 84) / slot_bytes;
        if (n >= want) return n;
    }
    return want;
}

}  // namespace

// The upper 32 bits of the product are taken as a fraction of the array length, which gives a slot
// in 0..slot_count - 1 without a division. With 10 slots an upper half of 0x80000000 gives slot 5.
// Callers make sure that an array exists before they probe it.
size_t table_index::row_links::home(int32_t row) const {
    // Row ids are mostly consecutive; the multiplication spreads them so
    // that the runs of one index do not meet those of the next.
    uint64_t h = uint64_t(uint32_t(row)) * 0x9E3779B97F4A7C15ull;
    return size_t((h >> 32) * slot_count >> 32);
}

// Linear probing from the home slot, wrapping at the end of the array. Row 0 marks a free slot, so
// it can never be a key and is answered with nullptr at once. The loop ends because insert keeps
// at least a quarter of the slots free.
table_index::link* table_index::row_links::find(int32_t row) {
    if (!used || row == 0) return nullptr;
    for (size_t i = home(row);; i = i + 1 == slot_count ? 0 : i + 1) {
        if (slots[i].row == row) return &slots[i].l;
        if (slots[i].row == 0) return nullptr;
    }
}

const table_index::link* table_index::row_links::find(int32_t row) const {
    return const_cast<row_links*>(this)->find(row);
}

// The new array is sized for one entry more than now and starts zeroed, which means free. Entries
// are placed anew because their home depends on slot_count; pointers and references to links
// obtained earlier are invalid afterwards.
void table_index::row_links::grow() {
    slot* old = slots;
    size_t old_count = slot_count;
    slot_count = row_link_slots(used + 1, sizeof(slot));
    slots = new slot[slot_count]();
    for (size_t j = 0; j < old_count; j++) {
        if (old[j].row == 0) continue;
        size_t i = home(old[j].row);
        while (slots[i].row != 0) i = i + 1 == slot_count ? 0 : i + 1;
        slots[i] = old[j];
    }
    delete[] old;
}

// A row already present keeps its link untouched; a new one starts with a zeroed link. The
// reference holds until the next insert, erase or clear, since these may move or free the slots.
table_index::link& table_index::row_links::insert(int32_t row) {
    if (link* l = find(row)) return *l;
    // At most three quarters full: probes stay short.
    if ((used + 1) * 4 > slot_count * 3) grow();
    size_t i = home(row);
    while (slots[i].row != 0) i = i + 1 == slot_count ? 0 : i + 1;
    slots[i].row = row;
    slots[i].l = link{};
    used++;
    return slots[i].l;
}

// Erasing can move other rows' links to other slots, so a caller must copy what it needs from a
// link beforehand and look the others up again.
bool table_index::row_links::erase(int32_t row) {
    link* l = find(row);
    if (!l) return false;
    // find answers the link inside a slot; stepping back by the link's offset gives the slot
    // itself, and the difference to the array start its number.
    size_t hole = size_t(reinterpret_cast<slot*>(reinterpret_cast<char*>(l) - offsetof(slot, l)) - slots);
    // Backward shift: every later entry of the run that may sit in the hole
    // moves into it, so no tombstones are left and lookups stop at a free
    // slot.
    size_t i = hole;
    for (;;) {
        i = i + 1 == slot_count ? 0 : i + 1;
        if (slots[i].row == 0) break;
        // With 10 slots, a hole at 9 and an entry at 1: home 8 lies outside the cyclic range 0..1,
        // so the entry moves to 9, where a probe from 8 still meets it. Home 0 lies inside, so it
        // stays; at 9 a probe starting from 0 would miss it.
        size_t h = home(slots[i].row);
        // The entry at i may move to the hole when its home is not in the
        // cyclic range (hole, i].
        bool stays = hole <= i ? (hole < h && h <= i) : (hole < h || h <= i);
        if (stays) continue;
        slots[hole] = slots[i];
        hole = i;
    }
    slots[hole].row = 0;
    used--;
    // A table that emptied gives its array back.
    if (used == 0) clear();
    return true;
}

void table_index::row_links::clear() {
    delete[] slots;
    slots = nullptr;
    slot_count = 0;
    used = 0;
}

// --- table_index ---------------------------------------------------------------------

table_index::table_index(table_index&& o) noexcept
    : entries(o.entries), owner(o.owner), first_column(o.first_column), second_column(o.second_column),
      values(o.values), value_count(o.value_count), values_used(o.values_used), values_erased(o.values_erased),
      by_row(std::move(o.by_row)) {
    // The array now belongs to the new object. Without the reset both destructors would delete it,
    // and with no values counted the emptied object answers lookups without touching an array.
    o.values = nullptr;
    o.value_count = o.values_used = o.values_erased = 0;
    o.entries = 0;
}

table_index::~table_index() { delete[] values; }

// A negative second column makes this an index of one column. The table is only pointed to and
// must outlive the index; binding has to come before add, which reads the column numbers, and
// before remove, which reads rows through owner.
void table_index::bind(const table* t, int first, int second) {
    owner = t;
    first_column = first;
    second_column = second;
}

// The second text is mixed in after the first hash was multiplied, so the order of the two counts:
// callers must pass the values in the order of the bound columns. The upper half is folded into
// the lower one before the cut to 32 bits.
uint32_t table_index::hash_of(const probe& p) {
    uint64_t h = std::hash<std::string_view>()(p.first->view());
    if (p.second) h = h * 0x9E3779B97F4A7C15ull + std::hash<std::string_view>()(p.second->view());
    return uint32_t(h ^ (h >> 32));
}

size_t table_index::value_home(uint32_t hash) const { return size_t(uint64_t(hash) * value_count >> 32); }

const table_cells* table_index::cells_of(int32_t row) const {
    auto r = owner->rows.find(row);
    return r == owner->rows.end() ? nullptr : &r->second.cells;
}

// The index keeps no copy of the value: it reads the text from the cells of the first row in the
// bucket. first_cells must therefore point to a row that still holds the value whenever a value is
// looked up.
bool table_index::holds(const table_cells* cells, const probe& p) const {
    return cells && (*cells)[first_column] == *p.first && (!p.second || (*cells)[second_column] == *p.second);
}

// Answers value_count for "not found". A bucket count of 0 is a free slot and ends the probe, a
// positive one is a value in use, and a negative one is an erased value that the probe steps over.
// The stored hash spares most text comparisons, but the texts decide.
size_t table_index::find_value(const probe& p, uint32_t hash) const {
    if (!values_used) return value_count;
    for (size_t i = value_home(hash);; i = i + 1 == value_count ? 0 : i + 1) {
        const value_slot& v = values[i];
        if (v.b.count == 0) return value_count;
        if (v.b.count > 0 && v.hash == hash && holds(v.first_cells, p)) return i;
    }
}

// Builds a new value array without the erased slots. Values change their slot numbers here, and
// each row's link holds such a number, so the links must be translated too. References into the
// old array are invalid afterwards.
void table_index::rehash_values(size_t entries_wanted) {
    value_slot* old = values;
    size_t old_count = value_count;
    value_count = row_link_slots(entries_wanted, sizeof(value_slot));
    values = new value_slot[value_count]();
    values_erased = 0;
    // Where each old slot went; the rows' links are told afterwards.
    std::vector<uint32_t> moved(old_count, 0);
    for (size_t j = 0; j < old_count; j++) {
        if (old[j].b.count <= 0) continue;
        size_t i = value_home(old[j].hash);
        while (values[i].b.count != 0) i = i + 1 == value_count ? 0 : i + 1;
        values[i] = old[j];
        moved[j] = uint32_t(i);
    }
    delete[] old;
    // A link refers to a value in use, so its old slot has an entry in moved. In add the rehash
    // happens before the new row gets its link, so no link is translated that already has a new
    // number.
    if (old_count) by_row.for_each([&](link& l) { l.value = moved[l.value]; });
}

// The slot of a new value comes back with a count of 0 and thus still looks free; add must fill it
// before the next lookup or insertion.
size_t table_index::insert_value(const probe& p) {
    uint32_t hash = hash_of(p);
    size_t found = find_value(p, hash);
    if (found != value_count) return found;
    // At most three quarters taken, erased slots counted: probes stay short.
    if ((values_used + values_erased + 1) * 4 > value_count * 3) rehash_values(values_used + 1);
    // The probe stops at an erased slot as well as at a free one. Reusing it is correct because
    // find_value has just shown that the value is not further along; the erased counter then drops
    // by one.
    size_t i = value_home(hash);
    while (values[i].b.count > 0) i = i + 1 == value_count ? 0 : i + 1;
    if (values[i].b.count < 0) values_erased--;
    values[i].hash = hash;
    values[i].b = bucket{};
    values[i].first_cells = nullptr;
    values_used++;
    return i;
}

// Rows of equal value form a chain through their links, with the new row at the end, so the chain
// is in order of adding and not of row id. After adding rows 9 and then 5 the bucket has first 9,
// last 5 and count 2; link 9 has next 5 and link 5 has prev 9. 0 ends the chain either way.
void table_index::add(int32_t row, const table_cells& cells) {
    if (by_row.find(row)) remove(row);   // a row has exactly one entry
    probe p{&cells[first_column], second_column < 0 ? nullptr : &cells[second_column]};
    // This comes before the reference to the bucket is taken, because insert_value may replace the
    // whole array.
    size_t v = insert_value(p);
    bucket& b = values[v].b;
    link& l = by_row.insert(row);
    l = link{b.last, 0, uint32_t(v)};
    if (b.last) {
        by_row.find(b.last)->next = row;
    } else {
        b.first = row;
        values[v].first_cells = &cells;
    }
    b.last = row;
    b.count++;
    entries++;
}

// Works from the row's link alone and never looks at the row's own text, so it may be called after
// the cell has changed. An unknown row is ignored.
void table_index::remove(int32_t row) {
    const link* r = by_row.find(row);
    if (!r) return;
    // A copy, because erase frees this slot and may move another row's link into it.
    link l = *r;
    by_row.erase(row);
    value_slot& v = values[l.value];
    if (l.prev) {
        by_row.find(l.prev)->next = l.next;
    } else {
        // The head of the chain also supplies the text of the value, so first_cells must follow to
        // the next row. That row has to be in the table still, as cells_of looks it up there.
        v.b.first = l.next;
        v.first_cells = l.next ? cells_of(l.next) : nullptr;
    }
    if (l.next)
        by_row.find(l.next)->prev = l.prev;
    else
        v.b.last = l.prev;
    entries--;
    if (--v.b.count > 0) return;
    // The slot stays marked, so that probes of the values after it go on;
    // the next rehash drops it.
    v.b = bucket{0, 0, -1};
    v.first_cells = nullptr;
    values_used--;
    values_erased++;
    // With no value left there is nothing to probe past, so the erased slots go together with the
    // arrays.
    if (values_used == 0) clear();
}

void table_index::clear() {
    delete[] values;
    values = nullptr;
    value_count = values_used = values_erased = 0;
    by_row.clear();
    entries = 0;
}

// The bucket lies inside the value array: the pointer is good until the index changes next.
// nullptr means that no row has the value; an empty text is a value like others.
const table_index::bucket* table_index::find(const str& value) const {
    probe p{&value, nullptr};
    size_t i = find_value(p, hash_of(p));
    return i == value_count ? nullptr : &values[i].b;
}

const table_index::bucket* table_index::find_pair(const str& first_value, const str& second_value) const {
    probe p{&first_value, &second_value};
    size_t i = find_value(p, hash_of(p));
    return i == value_count ? nullptr : &values[i].b;
}

// Needs no value: the row alone leads to its neighbour in the chain. 0 means the end of the chain
// or a row that is not in the index.
int32_t table_index::next(int32_t row) const {
    const link* l = by_row.find(row);
    return l ? l->next : 0;
}

int32_t table_index::prev(int32_t row) const {
    const link* l = by_row.find(row);
    return l ? l->prev : 0;
}

// --- table_cells -------------------------------------------------------------------------

table_cells& table_cells::operator=(table_cells&& o) noexcept {
    // A move onto itself must not reach clear, which would free the block about to be taken over.
    if (this != &o) {
        clear();
        b = o.b;
        o.b = nullptr;
    }
    return *this;
}

// The size handed to exact_free is computed from columns and used, so both must match the block as
// it was allocated. A null block means that all cells are empty.
void table_cells::clear() {
    if (!b) return;
    str* t = texts();
    for (uint32_t i = 0; i < b->used; i++) t[i].~str();
    exact_free(b, block_bytes(b->columns, b->used));
    b = nullptr;
}

// Copies the block for a new number of columns or texts, then frees the old one; the caller must
// store the answer in b. skip drops the text at that position, gap leaves a place without a
// constructed text, and -1 means neither. The bitmap is copied as it was, so the caller also
// corrects the bit and constructs the text in the gap.
table_cells::block* table_cells::rebuild(uint32_t columns, uint32_t used, int skip, int gap) {
    block* nb = static_cast<block*>(exact_allocate(block_bytes(columns, used)));
    nb->columns = columns;
    nb->used = used;
    uint64_t* bits = bitmap_of(nb);
    size_t old_words = words(b->columns);
    for (size_t w = 0; w < words(columns); w++) bits[w] = w < old_words ? bitmap()[w] : 0;
    // The texts move over in order; moving keeps each one in its ring.
    str* from = texts();
    str* to = texts_of(nb);
    uint32_t j = 0;
    // With texts A, B, C and gap 1, A goes to place 0, B to 2 and C to 3. A gap equal to the old
    // number of texts leaves the last place open.
    for (uint32_t i = 0; i < b->used; i++) {
        if (int(i) == skip) continue;
        if (int(j) == gap) j++;
        new (to + j) str(std::move(from[i]));
        j++;
    }
    for (uint32_t i = 0; i < b->used; i++) from[i].~str();
    exact_free(b, block_bytes(b->columns, b->used));
    return nb;
}

// Never shrinks. Within the same 64-bit word of the bitmap, say from 3 to 60 columns, the bits of
// the new columns are there already as 0 and the block can stay. A row without texts has no block
// and nothing to record.
void table_cells::resize(int columns) {
    if (!b || columns <= 0 || uint32_t(columns) <= b->columns) return;
    if (words(uint32_t(columns)) == words(b->columns)) {
        b->columns = uint32_t(columns);
        return;
    }
    b = rebuild(uint32_t(columns), b->used, -1, -1);
}

// Only cells with text take up room: one bit per column says whether there is text, and the texts
// lie side by side in column order. With text in columns 1, 4 and 6, column 4 is found at position
// 1. Setting or emptying a cell may rebuild the block, so references to the row's texts do not
// survive it.
void table_cells::assign(int column, str&& value, int columns) {
    if (column < 0) return;
    uint32_t cover = uint32_t(std::max(columns, column + 1));
    uint64_t bit = uint64_t(1) << (column & 63);
    bool has = b && uint32_t(column) < b->columns && (bitmap()[column >> 6] & bit);
    if (has) {
        uint32_t pos = rank(column);
        if (value.empty()) {
            // The last text is going, and a row without texts is represented by a null block
            // rather than by one with zero texts.
            if (b->used == 1) {
                clear();
                return;
            }
            b = rebuild(std::max(cover, b->columns), b->used - 1, int(pos), -1);
            bitmap()[column >> 6] &= ~bit;
            return;
        }
        texts()[pos] = std::move(value);
        resize(int(cover));
        return;
    }
    if (value.empty()) {
        resize(int(cover));
        return;
    }
    if (!b) {
        b = static_cast<block*>(exact_allocate(block_bytes(cover, 1)));
        b->columns = cover;
        b->used = 1;
        for (size_t w = 0; w < words(cover); w++) bitmap()[w] = 0;
        bitmap()[column >> 6] |= bit;
        new (texts()) str(std::move(value));
        return;
    }
    // A column beyond the block's bitmap lies after the present ones, so its text goes to the end.
    // The position is taken from the old block, before rebuild replaces it.
    uint32_t pos = uint32_t(column) < b->columns ? rank(column) : b->used;
    b = rebuild(std::max(cover, b->columns), b->used + 1, -1, int(pos));
    bitmap()[column >> 6] |= bit;
    new (texts() + pos) str(std::move(value));
}

// Sets several cells with at most one new block instead of one rebuild for each cell. The columns
// must be ascending and without duplicates, since the last one is taken as the highest and the
// merge below walks them in step. The non-empty values are moved out of the caller's texts.
void table_cells::assign_all(const int* column, str* const* value, int n, int columns) {
    if (n <= 0) return;
    uint32_t cover = uint32_t(std::max(columns, column[n - 1] + 1));
    if (b) cover = std::max(cover, b->columns);
    // The cells that hold text afterwards.
    uint64_t bits[8] = {};
    // The final bitmap is worked out in a local array of 8 words, enough for 512 columns; a wider
    // row goes cell by cell.
    size_t nw = words(cover);
    if (nw > 8) {
        for (int i = 0; i < n; i++) assign(column[i], std::move(*value[i]), columns);
        return;
    }
    if (b)
        for (size_t w = 0; w < words(b->columns); w++) bits[w] = bitmap()[w];
    for (int i = 0; i < n; i++) {
        uint64_t bit = uint64_t(1) << (column[i] & 63);
        if (value[i]->empty())
            bits[column[i] >> 6] &= ~bit;
        else
            bits[column[i] >> 6] |= bit;
    }
    uint32_t used = 0;
    // same stays true while the set of cells with text is unchanged, in which case no text changes
    // its position and the block can be kept.
    bool same = b != nullptr;
    for (size_t w = 0; w < nw; w++) {
        used += uint32_t(__builtin_popcountll(bits[w]));
        if (same && bits[w] != (w < words(b->columns) ? bitmap()[w] : 0)) same = false;
    }
    if (used == 0) {
        clear();
        return;
    }
    if (same) {
        // Only texts replaced, each in its place (an empty value here is
        // for a cell that was empty already).
        for (int i = 0; i < n; i++)
            if (!value[i]->empty()) texts()[rank(column[i])] = std::move(*value[i]);
        resize(int(cover));
        return;
    }
    block* nb = static_cast<block*>(exact_allocate(block_bytes(cover, used)));
    nb->columns = cover;
    nb->used = used;
    for (size_t w = 0; w < nw; w++) bitmap_of(nb)[w] = bits[w];
    str* to = texts_of(nb);
    str* from = b ? texts() : nullptr;
    uint32_t old_columns = b ? b->columns : 0;
    uint32_t old_at = 0, new_at = 0;
    int next = 0;
    // Merges old texts and new values in column order. With text in 1 and 4, setting 2 to "x" and
    // 4 to empty moves the old text of 1, places "x", and at 4 places nothing. old_at advances
    // past a replaced or emptied cell too, or the next old text would be taken from the wrong
    // position.
    for (uint32_t c = 0; c < cover; c++) {
        bool had = c < old_columns && (bitmap()[c >> 6] >> (c & 63) & 1);
        if (next < n && column[next] == int(c)) {
            if (!value[next]->empty()) new (to + new_at++) str(std::move(*value[next]));
            next++;
        } else if (had) {
            new (to + new_at++) str(std::move(from[old_at]));
        }
        if (had) old_at++;
    }
    // Frees the old block with its moved-out and replaced texts; it could not go earlier because
    // the merge reads it.
    clear();
    b = nb;
}

// Changes several cells of a row in memory without saving. The quick way needs an existing row, at
// most 32 cells, and known columns named once each; it updates the cells in one step and the
// indexes after it.
void table::set_cells(int row, std::initializer_list<cell_value> cells) {
    constexpr int most = 32;
    auto r = row >= 1 ? rows.find(row) : rows.end();
    int n = int(cells.size());
    int column[most] = {};
    int order[most] = {};
    bool plain = r != rows.end() && n <= most;
    if (plain) {
        // Each column once, known, in ascending order of number; anything
        // else goes cell by cell.
        int i = 0;
        for (const cell_value& c : cells) {
            int k = lookup_column(c.column);
            if (k < 0) {
                plain = false;
                break;
            }
            // Insertion sort of positions, not of the cells themselves: columns 7, 2, 5 give the
            // order 1, 2, 0. column keeps the order of the list, so it still matches the cells
            // when they are read again.
            int j = i;
            for (; j > 0 && column[order[j - 1]] > k; j--) order[j] = order[j - 1];
            order[j] = i;
            column[i++] = k;
        }
        for (int j = 1; plain && j < n; j++)
            if (column[order[j]] == column[order[j - 1]]) plain = false;
    }
    // set deals with what the quick way excludes: it may create the row, ignores unknown columns,
    // and lets the later one of two values for the same column win.
    if (!plain) {
        for (const cell_value& c : cells) set(row, c.column, c.value, false, false);
        return;
    }
    table_row& er = r->second;
    str kept[most];
    int i = 0;
    for (const cell_value& c : cells) {
        changes++;
        // The comparison needs the old text, so it comes before assign_all. dirty is only ever
        // raised here; a value equal to the stored one leaves it alone.
        if (!er.dirty && !(er.cells[column[i]] == c.value)) er.dirty = true;
        kept[i] = shared_text(c.value);
        kept[i].compact();
        i++;
    }
    int sorted_column[most] = {};
    str* sorted_value[most] = {};
    for (int j = 0; j < n; j++) {
        sorted_column[j] = column[order[j]];
        sorted_value[j] = &kept[order[j]];
    }
    // The values go in sorted by column, as assign_all demands, and kept is used up by it.
    er.cells.assign_all(sorted_column, sorted_value, n, (int)columns.size());
    // Index work starts once all cells have their final texts, so a pair index whose two columns
    // both changed never records a mixture of old and new. Re-adding also puts the row at the end
    // of its chain, even when the value is the same.
    for (int j = 0; j < n; j++) {
        auto ix = indexes.find(sorted_column[j]);
        if (ix != indexes.end()) {
            ix->second.remove(row);
            ix->second.add(row, er.cells);
        }
        index_pairs(row, er, sorted_column[j]);
    }
}

// --- construction and set-up --------------------------------------------------------

table::table(bool persistent_)
    : next_id(1), saved_next_id(0), persistent(persistent_), create_on_write(true), binary(false) {}

table::~table() {}

// Column numbers are handed out in order of adding and stay with the name. Adding a known name
// creates no second column; it just switches the column's index on or off to match indexed.
void table::add_field(const str& name, bool indexed) {
    changes++;
    if (name.empty()) return;
    if (int found = lookup_column(name); found >= 0) {
        int c = found;
        if (indexed == is_indexed(c)) return;
        if (indexed)
            build_index(c);
        else
            indexes.erase(c);
        return;
    }
    int c = (int)columns.size();
    columns[name] = c;
    column_by_number.push_back(name);
    // Keeps at least half of the slots free, which lookup_column needs to end its probes. The
    // first column gives 16 slots, the ninth makes 18 > 16 and doubles them to 32. The size stays
    // a power of two because slots are chosen by a mask; the stored hashes save reading the names
    // again.
    if (column_by_number.size() * 2 > column_slots.size()) {
        std::vector<column_slot> old_slots;
        old_slots.swap(column_slots);
        column_slots.assign(old_slots.empty() ? 16 : old_slots.size() * 2, column_slot{0, -1});
        for (const column_slot& slot : old_slots)
            if (slot.number >= 0) add_column_slot(slot.hash, slot.number);
    }
    add_column_slot(column_hash(name), c);
    // Existing rows learn of the column before it is indexed. build_index then files them under
    // the empty text.
    for (auto& r : rows) r.second.cells.resize((int)columns.size());
    if (indexed) build_index(c);
}

// One index serves both orders of the two columns, so a pair that exists the other way round is
// not added again. Unknown columns and a column paired with itself are ignored.
void table::add_pair_index(const str& column1, const str& column2) {
    int a = column_index(column1), b = column_index(column2);
    if (a < 0 || b < 0 || a == b) return;
    bool swapped = false;
    if (find_pair_index(a, b, swapped)) return;
    pair_indexes.push_back(pair_index{a, b, table_index()});
    // Bound and filled in its final place in the vector. Another add_pair_index may move the
    // vector's elements, so this reference must not be kept.
    table_index& ix = pair_indexes.back().index;
    ix.bind(this, a, b);
    for (auto& r : rows) ix.add(r.first, r.second.cells);
}

const table::pair_index* table::find_pair_index(int column1, int column2, bool& swapped) const {
    // swapped tells the caller to exchange the two values before the lookup, because the hash and
    // the comparison follow the order in which the index was bound.
    for (const pair_index& p : pair_indexes) {
        if (p.first == column1 && p.second == column2) {
            swapped = false;
            return &p;
        }
        if (p.first == column2 && p.second == column1) {
            swapped = true;
            return &p;
        }
    }
    return nullptr;
}

// changed_column -1: the row is new to the indexes.
void table::index_pairs(int row, const table_row& r, int changed_column) {
    for (pair_index& p : pair_indexes) {
        // A pair index is touched only when the changed column is one of its two; for a new row
        // (-1) each one takes the row.
        if (changed_column >= 0 && changed_column != p.first && changed_column != p.second) continue;
        if (changed_column >= 0) p.index.remove(row);
        p.index.add(row, r.cells);
    }
}

// Starts from an empty index and adds the rows in the order of the row map, so the chains begin in
// ascending id order; later changes append to them.
void table::build_index(int c) {
    table_index& ix = indexes[c];
    ix.clear();
    ix.bind(this, c);
    for (auto& r : rows) ix.add(r.first, r.second.cells);
}

void table::set_create_on_write() { create_on_write = false; }
void table::set_binary() { binary = true; }
void table::set_change_callback(table_change_fn fn) { change_callback = std::move(fn); }

// --- helpers ---------------------------------------------------------------------------

namespace {

// One resolved condition: column number and the wanted value.
struct cond {
    int column;
    const str* value;
};

// Column numbers in the conditions must be resolved already. The first mismatch ends the test, and
// n of 0 is met by every row.
inline bool meets(const table_row& r, const cond* c, int n) {
    for (int i = 0; i < n; i++)
        if (!(r.cells[c[i].column] == *c[i].value)) return false;
    return true;
}

}  // namespace

// Needs a free slot and a power-of-two size, both provided by add_field. It does not look for the
// name, so the caller must know that it is new.
void table::add_column_slot(uint32_t hash, int32_t number) {
    size_t mask = column_slots.size() - 1;
    size_t i = hash & mask;
    while (column_slots[i].number >= 0) i = (i + 1) & mask;
    column_slots[i] = column_slot{hash, number};
}

// str_hash reads the name's bytes in place without marking its buffer
// exposed (str::view would, a locked write at every cell read); reading it
// by str::at cost a call per byte, a tenth of the call-control worker's
// instructions. Both forms of lookup_column hash alike.
uint32_t table::column_hash(const str& name) { return uint32_t(str_hash()(name)); }

int32_t table::lookup_column(const str& name) const {
    if (column_slots.empty()) return -1;
    uint32_t hash = column_hash(name);
    size_t mask = column_slots.size() - 1;
    // At most half the slots are taken, so every probe ends at a free one.
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const column_slot& slot = column_slots[i];
        if (slot.number < 0) return -1;
        if (slot.hash == hash && column_by_number[slot.number] == name) return slot.number;
    }
}

// Finds the same slots as the str form because both hash the bytes alike, without building a str
// for a literal name. A null name is answered as unknown.
int32_t table::lookup_column(const char* name) const {
    if (column_slots.empty() || !name) return -1;
    uint32_t hash = uint32_t(str_hash()(std::string_view(name)));
    size_t mask = column_slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const column_slot& slot = column_slots[i];
        if (slot.number < 0) return -1;
        if (slot.hash == hash && column_by_number[slot.number] == name) return slot.number;
    }
}

int table::column_index(const str& name) const { return lookup_column(name); }
int table::column_index(const char* name) const { return lookup_column(name); }

std::vector<str> table::column_names() const {
    return column_by_number;
}

bool table::is_dirty(int row) const {
    auto it = rows.find(row);
    return it != rows.end() && it->second.dirty;
}

// For a row that is new to the indexes. The row must already sit in its final place in rows, as
// the indexes keep a pointer to its cells.
void table::index_row(int row, const table_row& r) {
    for (auto& ix : indexes) ix.second.add(row, r.cells);
    index_pairs(row, r, -1);
}

// Has to run before the row is erased from rows: otherwise an index could go on pointing to the
// cells of a row that is gone.
void table::unindex_row(int row) {
    for (auto& ix : indexes) ix.second.remove(row);
    for (pair_index& p : pair_indexes) p.index.remove(row);
}

table_row& table::make_row(int row) {
    changes++;
    // Rows read from disk move the next id beyond them: "index.txt" may be
    // older than the row files (an id file lost or written before them).
    if (row >= next_id && row < INT32_MAX) next_id = row + 1;
    // Creates the row or answers the existing one. Putting it into the indexes and setting dirty
    // are left to the caller.
    table_row& r = rows[row];
    r.cells.resize((int)columns.size());
    return r;
}

// --- reading ------------------------------------------------------------------------

str table::get(int row, const str& column) const {
    assert_locked(main_mutex, "table::get");
    int32_t c = lookup_column(column);
    if (c < 0) return str::null;
    return get_at(row, c);
}

str table::get_at(int row, int column_number) const {
    auto r = rows.find(row);
    if (r == rows.end()) return str::null;
    return r->second.cells[column_number];
}

str table::get(int row, const char* column) const {
    assert_locked(main_mutex, "table::get");
    return cell_at(row, lookup_column(column));
}

const str& table::cell(int row, const str& column) const {
    // The answer refers to the text inside the row's block. A later change to any cell of the row
    // may move or free it, so copy the text when it is needed beyond that. A missing row answers
    // the shared empty text.
    assert_locked(main_mutex, "table::get");
    return cell_at(row, lookup_column(column));
}

const str& table::cell(int row, const char* column) const {
    assert_locked(main_mutex, "table::get");
    return cell_at(row, lookup_column(column));
}

const str& table::cell_at(int row, int column_number) const {
    auto r = rows.find(row);
    if (r == rows.end()) return str::null;
    return r->second.cells[column_number];
}

// nullptr for a missing row. The pointer is borrowed from the table and ends with the row.
const table_cells* table::row_cells(int row) const {
    auto r = rows.find(row);
    return r == rows.end() ? nullptr : &r->second.cells;
}

int table::first_row_id() const { return rows.empty() ? 0 : rows.begin()->first; }
int table::last_row_id() const { return rows.empty() ? 0 : rows.rbegin()->first; }

// The given row must still exist, otherwise the answer is 0 as at the end. A loop that deletes
// rows has to ask for the next id before it deletes the current one.
int table::next_row_id(int row) const {
    auto it = rows.find(row);
    if (it == rows.end()) return 0;
    ++it;
    return it == rows.end() ? 0 : it->first;
}

int table::prev_row_id(int row) const {
    auto it = rows.find(row);
    if (it == rows.end() || it == rows.begin()) return 0;
    --it;
    return it->first;
}

namespace {

// Shared walk of the find/count/select family. Resolves the columns; calls
// visit(id) for every row meeting all conditions, in index order when the
// first column is indexed (and descending is false), otherwise in id order
// (ascending or descending). visit returns false to stop the walk.
template <typename Rows, typename Indexes, typename Visit>
void walk_matches(const Rows& rows, const Indexes& indexes, const cond* c, int n, bool descending,
                  bool backwards_in_index, Visit visit) {
    // The index is left aside for descending walks because its chains follow the order of adding,
    // not the ids. Only the index of the first condition is used, so the most selective indexed
    // column is best passed first.
    if (!descending) {
        auto ix = indexes.find(c[0].column);
        if (ix != indexes.end()) {
            const table_index& index = ix->second;
            const table_index::bucket* b = index.find(*c[0].value);
            if (!b) return;
            // visit never changes the table, so the links stay valid.
            for (int32_t id = backwards_in_index ? b->last : b->first; id;
                 id = backwards_in_index ? index.prev(id) : index.next(id)) {
                // The bucket already guarantees the first condition; just the remaining ones are
                // tested against the row.
                if (n > 1) {
                    auto r = rows.find(id);
                    if (r == rows.end() || !meets(r->second, c + 1, n - 1)) continue;
                }
                if (!visit(id)) return;
            }
            return;
        }
    }
    // Without an index, backwards_in_index falls back to descending ids. "Last" thus means the
    // highest id here, but the row added last to the chain when the column is indexed.
    if (descending || backwards_in_index) {
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            if (meets(it->second, c, n) && !visit(it->first)) return;
    } else {
        for (auto it = rows.begin(); it != rows.end(); ++it)
            if (meets(it->second, c, n) && !visit(it->first)) return;
    }
}

}  // namespace

// Resolves up to three (column, value) pairs; false when a column is unknown.
#define RESOLVE(n, ...)                                                   \
    cond c[n];                                                            \
    {                                                                     \
        const str* pairs[] = {__VA_ARGS__};                               \
        for (int i = 0; i < n; i++) {                                     \
            int k = column_index(*pairs[2 * i]);                          \
            if (k < 0) return {};                                         \
            c[i] = cond{k, pairs[2 * i + 1]};                             \
        }                                                                 \
    }

// Answers the first match, or 0 for none or an unknown column. On an indexed column that is the
// head of the chain, which need not be the lowest id: a row whose cell was set again has moved to
// the end.
int table::find(const str& column, const str& value) const {
    RESOLVE(1, &column, &value);
    int found = 0;
    walk_matches(rows, indexes, c, 1, false, false, [&](int32_t id) { found = id; return false; });
    return found;
}

// Walks the rows of a two-column condition through the pair index of the
// two columns when there is one: false when there is none.
#define WALK_PAIR(visit)                                                              \
    [&]() {                                                                           \
        bool swapped = false;                                                         \
        const pair_index* p = find_pair_index(c[0].column, c[1].column, swapped);    \
        if (!p) return false;                                                         \
        const table_index::bucket* b = swapped ? p->index.find_pair(*c[1].value, *c[0].value) \
                                               : p->index.find_pair(*c[0].value, *c[1].value); \
        for (int32_t id = b ? b->first : 0; id; id = p->index.next(id))              \
            if (!visit(id)) break;                                                    \
        return true;                                                                  \
    }()

int table::find(const char* column, const str& value) const {
    int k = lookup_column(column);
    if (k < 0) return 0;
    cond c[1] = {{k, &value}};
    int found = 0;
    walk_matches(rows, indexes, c, 1, false, false, [&](int32_t id) { found = id; return false; });
    return found;
}

int table::find2(const str& column1, const str& value1, const str& column2, const str& value2) const {
    RESOLVE(2, &column1, &value1, &column2, &value2);
    int found = 0;
    walk_matches(rows, indexes, c, 2, false, false, [&](int32_t id) { found = id; return false; });
    return found;
}

int table::find3(const str& column1, const str& value1, const str& column2, const str& value2,
                 const str& column3, const str& value3) const {
    RESOLVE(3, &column1, &value1, &column2, &value2, &column3, &value3);
    int found = 0;
    walk_matches(rows, indexes, c, 3, false, false, [&](int32_t id) { found = id; return false; });
    return found;
}

// On an indexed column this is the row whose cell was set most recently among those with the
// value, otherwise the one with the highest id.
int table::find_last(const str& column, const str& value) const {
    RESOLVE(1, &column, &value);
    int found = 0;
    walk_matches(rows, indexes, c, 1, false, true, [&](int32_t id) { found = id; return false; });
    return found;
}

int table::find_last2(const str& column1, const str& value1, const str& column2,
                      const str& value2) const {
    RESOLVE(2, &column1, &value1, &column2, &value2);
    int found = 0;
    walk_matches(rows, indexes, c, 2, false, true, [&](int32_t id) { found = id; return false; });
    return found;
}

// Continues a walk begun with find, in the same order: along the chain for an indexed column, by
// ascending id otherwise. It reads the row's present value, so the row must not be changed or
// deleted before the next step.
int table::find_next_same(int row, const str& column) const {
    int k = column_index(column);
    if (k < 0) return 0;
    auto r = rows.find(row);
    if (r == rows.end()) return 0;
    auto ix = indexes.find(k);
    if (ix != indexes.end()) {
        return ix->second.next(row);
    }
    const str& v = r->second.cells[k];
    for (auto it = std::next(r); it != rows.end(); ++it)
        if (it->second.cells[k] == v) return it->first;
    return 0;
}

// The mirror of find_next_same, for walks begun with find_last: back along the chain, or down the
// ids. 0 ends the walk.
int table::find_prev_same(int row, const str& column) const {
    int k = column_index(column);
    if (k < 0) return 0;
    auto r = rows.find(row);
    if (r == rows.end()) return 0;
    auto ix = indexes.find(k);
    if (ix != indexes.end()) {
        return ix->second.prev(row);
    }
    const str& v = r->second.cells[k];
    for (auto it = r; it != rows.begin();) {
        --it;
        if (it->second.cells[k] == v) return it->first;
    }
    return 0;
}

int table::count(const str& column, const str& value) const {
    // An indexed column answers from the bucket without visiting rows; otherwise the whole table
    // is compared.
    RESOLVE(1, &column, &value);
    auto ix = indexes.find(c[0].column);
    if (ix != indexes.end()) {
        const table_index::bucket* b = ix->second.find(value);
        return b ? b->count : 0;
    }
    int n = 0;
    walk_matches(rows, indexes, c, 1, false, false, [&](int32_t) { n++; return true; });
    return n;
}

int table::count(const char* column, const str& value) const {
    int k = lookup_column(column);
    if (k < 0) return 0;
    auto ix = indexes.find(k);
    if (ix != indexes.end()) {
        const table_index::bucket* b = ix->second.find(value);
        return b ? b->count : 0;
    }
    cond c[1] = {{k, &value}};
    int n = 0;
    walk_matches(rows, indexes, c, 1, false, false, [&](int32_t) { n++; return true; });
    return n;
}

int table::count2(const str& column1, const str& value1, const str& column2,
                  const str& value2) const {
    // The first column's index narrows the rows, and each of those is then tested for the second
    // column. A pair index is not consulted here.
    RESOLVE(2, &column1, &value1, &column2, &value2);
    int n = 0;
    walk_matches(rows, indexes, c, 2, false, false, [&](int32_t) { n++; return true; });
    return n;
}

namespace {

template <typename Walk>
std::vector<int32_t> collect(int limit, int offset, Walk walk) {
    // Hands walk a visitor that does the paging. offset counts matches, not rows: for matches 3,
    // 5, 8, 9 with offset 1 and limit 2 it skips 3, takes 5 and 8, and then stops the walk. A
    // limit of 0 or less gives an empty list, not an unlimited one.
    std::vector<int32_t> out;
    if (limit <= 0) return out;
    walk([&](int32_t id) {
        if (offset > 0) {
            offset--;
            return true;
        }
        out.push_back(id);
        return (int)out.size() < limit;
    });
    return out;
}

}  // namespace

std::vector<int32_t> table::select(const str& column, const str& value, int limit, int offset,
                                   bool descending) const {
    // An unknown column gives an empty list. Ascending results of an indexed column come in chain
    // order, so pages can shift when rows are set between two calls; descending ones are by id.
    RESOLVE(1, &column, &value);
    return collect(limit, offset, [&](auto visit) {
        walk_matches(rows, indexes, c, 1, descending, false, visit);
    });
}

std::vector<int32_t> table::select2(const str& column1, const str& value1, const str& column2,
                                    const str& value2, int limit, int offset,
                                    bool descending) const {
    RESOLVE(2, &column1, &value1, &column2, &value2);
    return collect(limit, offset, [&](auto visit) {
        walk_matches(rows, indexes, c, 2, descending, false, visit);
    });
}

std::vector<int32_t> table::select_pair(const str& column1, const str& value1, const str& column2,
                                        const str& value2) const {
    RESOLVE(2, &column1, &value1, &column2, &value2);
    std::vector<int32_t> out;
    auto add = [&](int32_t id) { out.push_back(id); return true; };
    // A pair index that has no such pair of values still counts as an answer, so the list stays
    // empty and no walk follows. The fallback runs only when the two columns have no pair index.
    if (!WALK_PAIR(add)) walk_matches(rows, indexes, c, 2, false, false, add);
    return out;
}

std::vector<int32_t> table::select3(const str& column1, const str& value1, const str& column2,
                                    const str& value2, const str& column3, const str& value3,
                                    int limit, int offset, bool descending) const {
    RESOLVE(3, &column1, &value1, &column2, &value2, &column3, &value3);
    return collect(limit, offset, [&](auto visit) {
        walk_matches(rows, indexes, c, 3, descending, false, visit);
    });
}

#undef WALK_PAIR
#undef RESOLVE

std::vector<int32_t> table::select_all(int limit, int offset, bool descending) const {
    return collect(limit, offset, [&](auto visit) {
        if (descending) {
            for (auto it = rows.rbegin(); it != rows.rend(); ++it)
                if (!visit(it->first)) return;
        } else {
            for (auto it = rows.begin(); it != rows.end(); ++it)
                if (!visit(it->first)) return;
        }
    });
}

std::vector<int32_t> table::select_not_equal(const str& column, const str& value) const {
    std::vector<int32_t> out;
    // An unknown column gives no rows, although no cell could equal the value. Empty cells do
    // count as different from a value that has text.
    int k = column_index(column);
    if (k < 0) return out;
    for (auto& r : rows)
        if (!(r.second.cells[k] == value)) out.push_back(r.first);
    return out;
}

std::vector<int32_t> table::select_at_least(const str& column1, const str& value1,
                                            const str& column2, const str& value2) const {
    std::vector<int32_t> out;
    int k1 = column_index(column1), k2 = column_index(column2);
    if (k1 < 0 || k2 < 0) return out;
    // With an index the rows come sorted by value and, within a value, in chain order; without one
    // they come by id. The comparison is by text: "10" sorts below "9", so a lower bound of "9"
    // leaves it out.
    auto ix = indexes.find(k1);
    if (ix != indexes.end()) {
        // The index is hashed; put the values that qualify into byte order.
        const table_index& index = ix->second;
        // The keys are pointers to texts in the table's cells, which is sound because nothing is
        // changed until the list is complete.
        std::vector<std::pair<const str*, const table_index::bucket*>> values;
        index.for_each_value([&](const str& key, const table_index::bucket& b) {
            if (!(key < value1)) values.emplace_back(&key, &b);
        });
        std::sort(values.begin(), values.end(), [](auto& a, auto& b) { return *a.first < *b.first; });
        for (auto& v : values)
            for (int32_t id = v.second->first; id; id = index.next(id)) {
                auto r = rows.find(id);
                if (r != rows.end() && r->second.cells[k2] == value2) out.push_back(id);
            }
        return out;
    }
    for (auto& r : rows)
        if (!(r.second.cells[k1] < value1) && r.second.cells[k2] == value2) out.push_back(r.first);
    return out;
}

bool table::has_prefix_match(const str& column1, const str& value1, const str& column2,
                             const str& prefix) const {
    int k1 = column_index(column1), k2 = column_index(column2);
    if (k1 < 0 || k2 < 0) return false;
    // An empty prefix fits every cell, so the answer then says whether a row has value1 at all.
    // The length is tested first, so a cell shorter than the prefix never fits.
    int n = prefix.length();
    auto begins = [&](const str& cell) { return cell.length() >= n && cell.left(n) == prefix; };
    cond c[1] = {{k1, &value1}};
    bool found = false;
    walk_matches(rows, indexes, c, 1, false, false, [&](int32_t id) {
        auto r = rows.find(id);
        if (r != rows.end() && begins(r->second.cells[k2])) {
            found = true;
            return false;
        }
        return true;
    });
    return found;
}

void table::get_row(int row, std::map<str, str>& out) const {
    // out is emptied even when the row is missing, so old contents never pass for the row. For an
    // existing row it gets an entry for each column, with empty texts included.
    out.clear();
    auto r = rows.find(row);
    if (r == rows.end()) return;
    for (auto& c : columns) out[c.first] = r->second.cells[c.second];
}

str table::index_statistics() const {
    str s = str::format("idx=%d size=%d col=%d", next_id, (int)rows.size(), (int)columns.size());
    for (auto& ix : indexes)
        s += str::format(" %d %d", ix.second.entries, (int)ix.second.row_count());
    return s;
}

// --- changing ------------------------------------------------------------------------

void table::set(int row, const str& column, const str& value, bool save, bool notify) {
    set_at(row, lookup_column(column), value, save, notify);
}

void table::set(int row, const char* column, const str& value, bool save, bool notify) {
    set_at(row, lookup_column(column), value, save, notify);
}

void table::set_in_memory(int row, const str& column, const str& value) {
    // Changes an existing row without marking it as needing a save: set_at may raise dirty, so the
    // former state is put back. A row that does not exist yet is created under the usual rules,
    // with dirty raised for a non-empty value.
    auto r = rows.find(row);
    if (r == rows.end()) {
        set_at(row, lookup_column(column), value, false, false);
        return;
    }
    bool was_dirty = r->second.dirty;
    set_at(row, lookup_column(column), value, false, false);
    r = rows.find(row);
    if (r != rows.end()) r->second.dirty = was_dirty;
}

void table::set_at(int row, int k, const str& value, bool save, bool notify) {
    // Counted before the checks, so an ignored change raises the counter as well.
    changes++;
    // Ids below 1 are never rows; creating one would break every walk that
    // stops at id 0.
    if (row < 1) return;
    if (k < 0 || k >= (int)columns.size()) return;
    auto r = rows.find(row);
    if (r == rows.end()) {
        if (!create_on_write) {
            if (log_enabled(LOG_GENERAL, 2))
                write_log(LOG_GENERAL, 2, str("Writing to row that does not exist, ignoring request"),
                          str::null);
            return;
        }
        if (next_id <= row) {
            // At the top of the id range next_id starts again from 1;
            // create_row skips the ids in use.
            next_id = row == INT32_MAX ? 1 : row + 1;
        }
        table_row& nr = make_row(row);
        // An empty value gives the new row nothing to store, so it does not become dirty for that
        // alone.
        nr.dirty = !value.empty();
        // A cell lives long; a value cut from a received message would keep
        // the whole message alive once the worker threads run. A short value
        // shares the buffer of an equal one (the domain, "1", a user agent in
        // every registration row).
        str kept = shared_text(value);
        kept.compact();
        nr.cells.assign(k, std::move(kept), (int)columns.size());
        // A new row enters the index of each indexed column, not just that of k; the cells it has
        // no text for are filed as empty.
        for (auto& ix : indexes) ix.second.add(row, nr.cells);
        index_pairs(row, nr, -1);
    } else {
        table_row& er = r->second;
        // Compared before the cell is overwritten. dirty is not lowered for an equal value, as an
        // earlier change may still be unsaved.
        if (!er.dirty && !(er.cells[k] == value)) er.dirty = true;
        // Taken before assign, which may free the very text that value refers to when it came from
        // cell().
        str kept = shared_text(value);
        kept.compact();
        er.cells.assign(k, std::move(kept), (int)columns.size());
        auto ix = indexes.find(k);
        if (ix != indexes.end()) {
            // The row leaves its old chain through its link, not its text, so doing this after the
            // assignment is fine. It joins the end of the new chain, also when the value did not
            // change.
            ix->second.remove(row);
            ix->second.add(row, er.cells);
        }
        index_pairs(row, er, k);
    }
    if (save) {
        // The id file is written only before a row file that it does not
        // cover yet: rows that are never saved (most run-time rows) cost no
        // disk write, and a row on disk always lies below the stored id.
        if (row >= saved_next_id) write_index_file();
        save_row(row, notify);
    }
}

int table::create_row(bool save) {
    // Hands out the next unused id and moves next_id past it. With next_id 5 and rows 5 and 6 in
    // use the new row is 7 and next_id becomes 8. The ids in loading_ids count as in use too,
    // though rows has no entry for them.
    if (next_id < 1) next_id = 1;
    int id = next_id;
    // Ids in use are skipped; past the top of the range the search wraps to 1.
    for (int64_t tries = 0; (rows.count(id) || loading_ids.count(id)) &&
                            tries <= (int64_t)rows.size() + (int64_t)loading_ids.size();
         tries++)
        id = id == INT32_MAX ? 1 : id + 1;
    // Set before make_row, which raises next_id only for a row at or above it. After the highest
    // id next_id is 1, and make_row leaves that alone because it excludes this id.
    next_id = id == INT32_MAX ? 1 : id + 1;
    table_row& r = make_row(id);
    r.dirty = save;
    for (auto& ix : indexes) ix.second.add(id, r.cells);
    if (save) {
        // The id file goes first so that a row on disk always lies below the stored next id.
        if (id >= saved_next_id) write_index_file();
        save_row(id, true);
    }
    return id;
}

void table::set_row(int row, const std::map<str, str>& values) {
    // Names that are not columns are skipped, and columns missing from the map keep their values.
    // The changes stay in memory; saving is up to the caller.
    for (auto& v : values)
        if (columns.count(v.first)) set(row, v.first, v.second, false, false);
}

void table::clear_row(int row) {
    changes++;
    // Empties the cells but keeps the row itself and its id. The cells are changed in memory
    // first, so the row is saved and announced once rather than once per column.
    std::vector<str> names;
    for (auto& c : columns) names.push_back(c.first);
    for (auto& n : names) set(row, n, str::null, false, false);
    if (row >= saved_next_id) write_index_file();
    save_row(row, true);
}

void table::delete_row(int row) {
    changes++;
    auto r = rows.find(row);
    if (r == rows.end()) return;
    // Indexes first, then the row, and save_row last: it runs when the row is already gone from
    // memory, so that it finds nothing to write under this id.
    unindex_row(row);
    rows.erase(r);
    // A row that ever had a file lies below the id in "index.txt", so its
    // removal needs no new index.
    save_row(row, true);
}

void table::delete_rows(const str& column, const str& value) {
    changes++;
    int k = column_index(column);
    if (k < 0) return;
    // The ids are gathered first because deleting takes rows out of the chain or map being walked.
    // An id that has disappeared by its turn is ignored by delete_row.
    std::vector<int32_t> ids;
    auto ix = indexes.find(k);
    if (ix != indexes.end()) {
        if (const table_index::bucket* b = ix->second.find(value))
            for (int32_t id = b->first; id; id = ix->second.next(id)) ids.push_back(id);
    } else {
        for (auto& r : rows)
            if (r.second.cells[k] == value) ids.push_back(r.first);
    }
    for (int32_t id : ids) delete_row(id);
}

void table::delete_rows2(const str& column1, const str& value1, const str& column2,
                         const str& value2) {
    changes++;
    int k1 = column_index(column1), k2 = column_index(column2);
    if (k1 < 0 || k2 < 0) return;
    cond c[2] = {{k1, &value1}, {k2, &value2}};
    // Same two steps as delete_rows: walk_matches relies on a table that does not change under it,
    // so deletion waits until the walk is over.
    std::vector<int32_t> ids;
    walk_matches(rows, indexes, c, 2, false, false, [&](int32_t id) { ids.push_back(id); return true; });
    for (int32_t id : ids) delete_row(id);
}

void table::clear() {
    changes++;
    std::vector<int32_t> ids;
    ids.reserve(rows.size());
    for (auto& r : rows) ids.push_back(r.first);
    // Rows go one at a time with their own save_row, so each removal is handled like a single
    // deletion; the list of ids stays usable whatever happens to the map meanwhile.
    for (int32_t id : ids) {
        auto r = rows.find(id);
        if (r == rows.end()) continue;   // a callback may have removed it
        unindex_row(id);
        rows.erase(r);
        save_row(id, true);
    }
    for (auto& ix : indexes) ix.second.clear();
    for (pair_index& p : pair_indexes) p.index.clear();
    remove_stray_files();
    // Ids start again from 1. The id file is written last, after the rows have been dealt with, so
    // the lowered id is not stored while their removal is still under way.
    next_id = 1;
    write_index_file();
}
