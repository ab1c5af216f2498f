// The in-memory table: the one container of the whole configuration and of
// most run-time state of the call-control half.
//
// A table is a set of rows with positive integer ids (0 means "no row"
// everywhere), each with one text cell per registered column. Columns are
// registered once at start-up in schema order; a column may carry a value
// index that makes equality lookups fast. Persistent tables keep one file per
// row in a directory of their own ("<id>.xml", XML or the binary "TLVB" form)
// plus "index.txt" holding the next free id; the files are written behind
// by the table files' writer thread (table_writer.h), in the order of the
// changes of each file.
//
// Locking: a table has no lock of its own. Every caller holds main_mutex
// (frame/main_mutex.h); the change callback runs synchronously inside
// save_row under the caller's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/shared_text.h"
#include "core/str.h"

class table;

// The limit of table::select_all that lists every row.
constexpr int all_rows = 2147483647;

// Called after a row of a persistent table has been saved or removed.
typedef std::function<void(table&, int)> table_change_fn;

// A row's cells. Only the cells that hold text take room: one block from
// the C library in exactly its size holds the number of columns the row
// covers, a bit per column telling whether its cell holds text, and the
// texts of those cells in column order. Rows live long and are many, most
// leave many columns empty (a registration's row fills about half of its
// 19), and a str is 32 bytes even when empty. A row that holds no text has
// no block.
class table_cells {
public:
    table_cells() = default;
    table_cells(const table_cells&) = delete;
    table_cells& operator=(const table_cells&) = delete;
    table_cells(table_cells&& o) noexcept : b(o.b) { o.b = nullptr; }
    table_cells& operator=(table_cells&& o) noexcept;
    ~table_cells() { clear(); }

    // Columns the row covers: the table's columns when the row last held
    // text (fewer when a column was added since), 0 for a row without text.
    size_t size() const { return b ? b->columns : 0; }
    // The cell of a column; the empty text for an empty cell and past the
    // row's columns. Valid until the row next changes.
    const str& operator[](int column) const {
        if (!b || column < 0 || uint32_t(column) >= b->columns) return str::null;
        const uint64_t* bits = bitmap();
        uint64_t bit = uint64_t(1) << (column & 63);
        if (!(bits[column >> 6] & bit)) return str::null;
        return texts()[rank(column)];
    }
    // Cells that hold text.
    int used() const { return b ? int(b->used) : 0; }
    // Bytes the row's cells take (the block), 0 without one.
    size_t bytes() const { return b ? block_bytes(b->columns, b->used) : 0; }

    // Covers at least `columns` columns from now on (a row without text
    // stays without a block).
    void resize(int columns);
    // Sets a cell: an empty value frees its room, a new text makes the
    // block one cell larger. columns: the table's columns, which the row
    // covers afterwards.
    void assign(int column, str&& value, int columns);
    // The same for n cells at once (columns ascending, each once; the
    // values are moved from), with at most one new block.
    void assign_all(const int* column, str* const* value, int n, int columns);
    void clear();

private:
    struct block {
        uint32_t columns;   // columns covered
        uint32_t used;      // cells with text
        // then uint64_t bits[words(columns)], then str texts[used]
    };
    block* b = nullptr;

    static size_t words(uint32_t columns) { return (size_t(columns) + 63) / 64; }
    static size_t block_bytes(uint32_t columns, uint32_t used) {
        return sizeof(block) + words(columns) * sizeof(uint64_t) + size_t(used) * sizeof(str);
    }
    static uint64_t* bitmap_of(block* k) { return reinterpret_cast<uint64_t*>(k + 1); }
    static str* texts_of(block* k) { return reinterpret_cast<str*>(bitmap_of(k) + words(k->columns)); }
    uint64_t* bitmap() const { return bitmap_of(b); }
    str* texts() const { return texts_of(b); }
    // Position among the texts of a column's cell (the cells with text
    // before it).
    uint32_t rank(int column) const {
        const uint64_t* bits = bitmap();
        uint32_t n = 0;
        for (int w = 0; w < (column >> 6); w++) n += uint32_t(__builtin_popcountll(bits[w]));
        return n + uint32_t(__builtin_popcountll(bits[column >> 6] & ((uint64_t(1) << (column & 63)) - 1)));
    }
    // A new block for `columns` columns and `used` texts, with the texts of
    // the old one moved over except the one at `skip`, and room left at
    // `gap` (each -1 for none); the bits are copied, the caller sets its own.
    block* rebuild(uint32_t columns, uint32_t used, int skip, int gap);
};
static_assert(sizeof(table_cells) == sizeof(void*));

struct table_row {
    bool dirty = false;          // cells differ from the row's file
    table_cells cells;           // one per registered column, by column number
};

// Value index of one column, or of the pair of values of two columns.
// Equal values keep the order in which the rows received them (a new entry
// goes after every existing entry of its value): the entries of one value
// form a list linked through the rows' links, so the first match is found
// with one hash lookup. The byte order of values is only needed by
// select_at_least, which sorts the keys it needs on demand.
//
// Both halves are open-addressed arrays (linear probing), not node
// containers: every indexed column of every row has a link and most rows
// bring values of their own, and a node per entry from the pool cost more
// than the row's cells (a registration's row has eight of each).
//
// The index keeps no copy of its values: a value slot holds the value's
// hash and the address of its first row's cells, where the value is read.
// A copy was a 32-byte str in every slot (and a text of its own for a
// pair), which made a value slot three times the size of its bucket. So an entry's
// row must still hold the entry's value whenever the index is searched or
// changed: the table takes a row out (remove) before its indexed cells
// change or the row goes, and puts it back (add) once they hold the new
// values.
struct table_index {
    struct bucket {               // the entries of one value
        int32_t first = 0;        // row ids; 0 = none
        int32_t last = 0;
        int32_t count = 0;
    };
    struct link {                 // one row's entry
        int32_t prev = 0;
        int32_t next = 0;
        uint32_t value = 0;       // slot of its value in the value array
    };

    // Row id -> its link. Erasing shifts the later entries of a run back,
    // so no tombstones are left.
    class row_links {
    public:
        row_links() = default;
        row_links(const row_links&) = delete;
        row_links& operator=(const row_links&) = delete;
        row_links(row_links&& o) noexcept : slots(o.slots), slot_count(o.slot_count), used(o.used) {
            o.slots = nullptr;
            o.slot_count = o.used = 0;
        }
        ~row_links() { delete[] slots; }
        link* find(int32_t row);                 // null when the row has no entry
        const link* find(int32_t row) const;
        link& insert(int32_t row);               // the row's entry, made when missing
        bool erase(int32_t row);                 // false when there was none
        void clear();
        size_t size() const { return used; }
        size_t capacity() const { return slot_count; }
        // Every link, in no particular order (the value array's rehash).
        template <typename F> void for_each(F f) {
            for (size_t i = 0; i < slot_count; i++)
                if (slots[i].row) f(slots[i].l);
        }

    private:
        struct slot {
            int32_t row;   // 0: free
            link l;
        };
        slot* slots = nullptr;
        size_t slot_count = 0;
        size_t used = 0;
        size_t home(int32_t row) const;
        void grow();
    };

    table_index() = default;
    table_index(const table_index&) = delete;
    table_index& operator=(const table_index&) = delete;
    table_index(table_index&& o) noexcept;
    ~table_index();

    // The table and column(s) whose cells the entries' values are: one
    // column (second -1) or the pair (first, second). Set before the first
    // add.
    void bind(const table* owner, int first, int second = -1);
    // Enters the row with the value its cells (the row's own, in the
    // table's map) hold now.
    void add(int32_t row, const table_cells& cells);
    void remove(int32_t row);
    void clear();
    // The entries of a value of a one-column index; null: no row has it.
    const bucket* find(const str& value) const;
    // The entries of a pair of values of a pair index.
    const bucket* find_pair(const str& first_value, const str& second_value) const;
    int32_t next(int32_t row) const;              // next entry of the same value, 0 at the end
    int32_t prev(int32_t row) const;
    // Every value of a one-column index with its entries, in no particular
    // order; the key is the first row's cell (valid until the table
    // changes).
    template <typename F> void for_each_value(F f) const {
        for (size_t i = 0; i < value_count; i++)
            if (values[i].b.count > 0 && values[i].first_cells)
                f((*values[i].first_cells)[first_column], values[i].b);
    }
    size_t distinct_values() const { return values_used; }
    size_t row_count() const { return by_row.size(); }

    int entries = 0;              // total number of (value, row) entries

private:
    // A slot is free while its count is 0 and erased (probes pass it) while
    // it is -1; in use it holds the entries of one value.
    // The first row's cells are kept by address (the rows' map nodes stay
    // put): reading them through the row id was a second map lookup on
    // every hit, which tripled the time of an indexed find over 100,000
    // rows.
    struct value_slot {
        uint32_t hash;
        bucket b;
        const table_cells* first_cells;   // of row b.first
    };
    static_assert(sizeof(value_slot) == 24);
    // A value being looked for: one text, or both texts of a pair.
    struct probe {
        const str* first;
        const str* second;   // null for a one-column index
    };
    const table* owner = nullptr;
    int first_column = -1;
    int second_column = -1;       // -1: a one-column index
    value_slot* values = nullptr;
    size_t value_count = 0;       // slots
    size_t values_used = 0;
    size_t values_erased = 0;     // erased slots still marked (probes pass them)
    row_links by_row;

    static uint32_t hash_of(const probe& p);
    size_t value_home(uint32_t hash) const;
    // True when the cells hold the probe's value(s); false for none.
    bool holds(const table_cells* cells, const probe& p) const;
    // The row's cells; null when the row is gone.
    const table_cells* cells_of(int32_t row) const;
    // Slot of the value, or value_count when it is not there.
    size_t find_value(const probe& p, uint32_t hash) const;
    // Slot of the value, made when missing.
    size_t insert_value(const probe& p);
    void rehash_values(size_t entries_wanted);
};

class table {
public:
    explicit table(bool persistent);
    ~table();
    table(const table&) = delete;
    table& operator=(const table&) = delete;

    // --- set-up -------------------------------------------------------------
    void add_field(const str& name, bool indexed);
    // An index on the pair of values of two columns (both registered), for
    // select_pair.
    void add_pair_index(const str& column1, const str& column2);
    void set_create_on_write();      // clears create_on_write
    void set_binary();
    void set_change_callback(table_change_fn fn);
    // Row files and "index.txt" reach the disk before they replace the old
    // file (a sync per write) unless this is switched off, which is for
    // run-time state that the devices restore themselves (registrations).
    void set_sync_writes(bool on) { sync_writes = on; }
    bool is_sync_writes() const { return sync_writes; }

    // --- reading (none of them changes the table) -----------------------------
    str get(int row, const str& column) const;
    str get_at(int row, int column_number) const;     // by column number
    // The column named by a C string: no str is made for the name.
    str get(int row, const char* column) const;
    // The cell itself rather than a copy, for callers that only read it
    // (a copy joins the buffer's ring, under its lock): valid until the
    // table next changes. The empty text as get.
    const str& cell(int row, const str& column) const;
    const str& cell(int row, const char* column) const;
    const str& cell_at(int row, int column_number) const;
    // The cells of a row by column number, for pages that read many cells
    // of many rows (no copy, one row lookup); fewer than the columns when
    // the row has not been written since a column was added; null when
    // there is no such row. Valid until the table next changes.
    const table_cells* row_cells(int row) const;
    int column_index(const str& name) const;          // -1 when unknown
    int column_index(const char* name) const;
    int row_count() const { return (int)rows.size(); }
    int first_row_id() const;
    int last_row_id() const;
    int next_row_id(int row) const;
    int prev_row_id(int row) const;
    bool has_row(int row) const { return rows.find(row) != rows.end(); }
    // Raised by every change of the rows (a cell written, a row made,
    // cleared, removed or read from disk, a column added), so that a reader
    // may keep what it derived from the rows until the number moves.
    uint64_t change_count() const { return changes; }

    int find(const str& column, const str& value) const;
    int find(const char* column, const str& value) const;
    int find2(const str& column1, const str& value1, const str& column2, const str& value2) const;
    int find3(const str& column1, const str& value1, const str& column2, const str& value2,
              const str& column3, const str& value3) const;
    int find_last(const str& column, const str& value) const;
    int find_last2(const str& column1, const str& value1, const str& column2, const str& value2) const;
    int find_next_same(int row, const str& column) const;
    int find_prev_same(int row, const str& column) const;
    int count(const str& column, const str& value) const;
    int count(const char* column, const str& value) const;
    int count2(const str& column1, const str& value1, const str& column2, const str& value2) const;
    std::vector<int32_t> select(const str& column, const str& value, int limit, int offset,
                                bool descending) const;
    std::vector<int32_t> select2(const str& column1, const str& value1, const str& column2,
                                 const str& value2, int limit, int offset, bool descending) const;
    std::vector<int32_t> select3(const str& column1, const str& value1, const str& column2,
                                 const str& value2, const str& column3, const str& value3, int limit,
                                 int offset, bool descending) const;
    // The rows holding both values, through the pair index of the two
    // columns (in either order) when there is one: only the rows of the pair
    // are walked, listed in the order in which they received their pair (a
    // row whose first or second value is written again goes to the end, as
    // in the one-column indexes). Without one: as select2.
    std::vector<int32_t> select_pair(const str& column1, const str& value1, const str& column2,
                                     const str& value2) const;
    std::vector<int32_t> select_all(int limit, int offset, bool descending) const;
    std::vector<int32_t> select_not_equal(const str& column, const str& value) const;
    std::vector<int32_t> select_at_least(const str& column1, const str& value1, const str& column2,
                                         const str& value2) const;
    bool has_prefix_match(const str& column1, const str& value1, const str& column2,
                          const str& prefix) const;
    void get_row(int row, std::map<str, str>& out) const;
    str index_statistics() const;

    // --- changing -------------------------------------------------------------
    void set(int row, const str& column, const str& value, bool save, bool notify);
    void set(int row, const char* column, const str& value, bool save, bool notify);
    // By column number (column_index); an unknown number changes nothing.
    void set_at(int row, int column_number, const str& value, bool save, bool notify);
    // Several cells of one row, as set(row, column, value, false, false) for
    // each in turn, but the row's cells are made over once: a record row set
    // cell by cell moved all its texts into a new block at every new text.
    struct cell_value {
        const str& column;
        const str& value;
    };
    void set_cells(int row, std::initializer_list<cell_value> cells);
    // A value that lives in memory only (run-time state): the row does not
    // count as differing from its file for it, so a save of the otherwise
    // unchanged row writes nothing; a later durable change writes it along.
    void set_in_memory(int row, const str& column, const str& value);
    int create_row(bool save);
    void set_row(int row, const std::map<str, str>& values);
    void clear_row(int row);
    void delete_row(int row);
    void delete_rows(const str& column, const str& value);
    void delete_rows2(const str& column1, const str& value1, const str& column2, const str& value2);
    void clear();

    // --- storage on disk (table_storage.cpp) -------------------------------------
    void save_row(int row, bool notify);
    // Writes again the rows whose file could not be written or removed (a
    // full disk), and "index.txt" when it is behind. The number of files
    // still not written.
    int save_unsaved_rows();
    bool has_unsaved_rows() const { return !unsaved_rows.empty() || index_write_failed; }
    // The table files' writer could not write or remove the file of that
    // name in the table's directory: the row (or "index.txt", "table.xml")
    // is written again by the next save_unsaved_rows.
    void note_failed_write(const str& name);
    void write_index_file();
    void read_index_file();
    void read_row_file(int row);
    // Sets the row's cells from the text of a row file (either form) as
    // read_row_file does; an empty text creates no row.
    void load_row_text(int row, const str& text);
    void write_schema_file();
    void read_schema_file();
    // The exact bytes of the row's file in the table's form (XML or TLVB);
    // empty for a row that does not exist.
    str row_file_text(int row) const;
    // Path of the row's file: dir + "/" + id + ".xml".
    str row_file_path(int row) const;

    // --- state, for the storage, backup and status code ----------------------------
    const str& get_dir() const { return dir; }
    int get_next_id() const { return next_id; }
    int get_saved_next_id() const { return saved_next_id; }
    bool is_persistent() const { return persistent; }
    bool is_binary() const { return binary; }
    bool is_create_on_write() const { return create_on_write; }
    bool is_dirty(int row) const;
    // A row whose file was found damaged by the last read (moved aside as
    // "<id>.xml.bad"): it is not in memory, but rows that point at it are
    // kept, and its id stays reserved (next_id is kept above it).
    bool is_damaged_row(int row) const { return !has_row(row) && damaged_rows.count(row) != 0; }
    int damaged_row_count() const { return (int)damaged_rows.size(); }
    bool is_indexed(int column_number) const { return indexes.count(column_number) != 0; }
    int column_count() const { return (int)columns.size(); }
    const std::map<str, int32_t>& get_columns() const { return columns; }   // byte order
    std::vector<str> column_names() const;                                  // registration order

    friend void read_table(table& t, const str& directory, int pause_ms, int batch);
    friend struct table_index;   // reads the rows' cells as its keys
    friend void reserve_table_files(table& t, const str& directory);

private:
    str dir;
    int32_t next_id;
    int32_t saved_next_id;
    std::map<str, int32_t> columns;
    // The same names hashed into open slots (at most half full): every cell
    // read and write looks its column up by name. An ordered map's string
    // comparisons dominated those, and so did a hash map's, which walks its
    // whole list comparing names while it holds few of them.
    struct column_slot {
        uint32_t hash;
        int32_t number;   // -1: free
    };
    std::vector<column_slot> column_slots;
    std::vector<str> column_by_number;
    static uint32_t column_hash(const str& name);
    int32_t lookup_column(const str& name) const;   // -1 when unknown
    int32_t lookup_column(const char* name) const;
    void add_column_slot(uint32_t hash, int32_t number);
    // Nodes in their exact size (80 bytes, not a 204-byte pool block): one
    // per row of every table.
    std::map<int32_t, table_row, std::less<int32_t>, exact_allocator<std::pair<const int32_t, table_row>>> rows;
    uint64_t changes = 0;   // see change_count
    bool persistent;
    bool create_on_write;
    bool binary;
    table_change_fn change_callback;
    std::map<int32_t, table_index> indexes;
    struct pair_index {
        int first, second;   // column numbers
        table_index index;   // keyed by the pair of both cells
    };
    std::vector<pair_index> pair_indexes;
    // Ids of row files listed but not yet read while read_table pauses;
    // create_row never hands them out, so a row created during a background
    // load cannot overwrite a row file that is still to be read.
    std::unordered_set<int32_t> loading_ids;
    // Ids whose row files could not be read whole (see is_damaged_row).
    std::unordered_set<int32_t> damaged_rows;
    // Rows whose last save failed (file not written or not removed).
    std::set<int32_t> unsaved_rows;
    bool index_write_failed = false;
    bool sync_writes = true;

    table_row& make_row(int row);
    void build_index(int column_number);
    void index_row(int row, const table_row& r);
    void unindex_row(int row);
    void index_pairs(int row, const table_row& r, int changed_column);
    // The pair index of the two columns in either order, null when none;
    // swapped tells that the index holds them the other way round.
    const pair_index* find_pair_index(int column1, int column2, bool& swapped) const;
    void remove_stray_files();
    void set_aside_row_file(int row, const char* reason);
};

// (Re)loads a table from a directory (row files "<integer>.xml" and
// "index.txt"). With pause_ms above 0, main_mutex is released for pause_ms
// milliseconds after every `batch` row files. Caller holds main_mutex.
// A read with pauses (the background load of the large tables) keeps the
// rows made since reserve_table_files: they already have their own files.
void read_table(table& t, const str& directory, int pause_ms, int batch);
// For a table read later in the background: binds it to its directory now
// and reserves the ids of the row files there, so that rows made before the
// read (call records of the first calls) get ids of their own and are saved
// at once instead of overwriting a stored row or being dropped by the read.
// Caller holds main_mutex or runs before the other threads start.
void reserve_table_files(table& t, const str& directory);

// True when name is a row file name: the decimal id (at least 1, no sign, no
// leading zero) followed by ".xml"; *id receives the id. Only such files are
// read as rows; temporary files ("~" prefix) never qualify.
bool is_row_file_name(const str& name, int* id);
// True for the temporary names that row files and "index.txt" are written
// under before they are renamed into place (left behind by a crash).
bool is_temporary_file_name(const str& name);
// True for the name a damaged row file is moved aside under ("<id>.xml.bad",
// or "<id>.xml.bad<n>" when that is taken); *id receives the id.
bool is_set_aside_file_name(const str& name, int* id);
// True when the text of a row file is complete: "TLVB" records none of which
// runs past the end, or an XML "row" element closed by its end tag holding
// only complete leaf elements. Empty text is not a whole row.
bool is_whole_row_text(const str& text);

// save_unsaved_rows on every named table, after handing each table the
// files that the table files' writer failed to write: the number of files
// still not written (a job queued again counts as written). Caller holds
// main_mutex.
int save_unsaved_rows_of_all_tables();

// Number of pauses read_table has made in this process (for the status page
// and for tests of the batching).
extern int read_table_pauses;

// --- the named tables, in registry order -------------------------------------------
extern table domains;
extern table domain_alias;
extern table users;
extern table user_alias;
extern table extensions;
extern table login;
extern table macs;
extern table cells;
extern table attendants;
extern table autocallback;
extern table callingcards;
extern table hunts;
extern table hoots;
extern table srvflags;
extern table ivrnodes;
extern table acds;
extern table conferences;
extern table orbits;
extern table schedules;
extern table wipers;
extern table registrations;
extern table regidx;
extern table dial_plan;
extern table dial_plan_entry;
extern table cobjs;
extern table legs;
extern table messages;
extern table adrbook;
extern table trunks;
extern table rates;
extern table cdrt;
extern table cdre;
extern table cdri;
extern table colines;
extern table lamps;
extern table mohs;
extern table button_lists;
extern table buttons;
extern table pnp_parms;
extern table accesslist;
extern table webpages;
extern table certificates;

struct named_table {
    const char* name;
    table* t;
};
constexpr int table_registry_size = 42;
// The 42 named tables with their names, in registry order.
extern const named_table table_registry[table_registry_size];

// The table whose name equals name byte for byte (any of the 41 names other
// than "legs"); for any other name logs "Table %s not found" and returns the
// spare table, which has no columns and never writes a file.
table& table_by_name(const str& name);
// True for the 40 names that outside commands may use (not "legs", not
// "webpages"). Callers ask this first, then table_by_name.
bool is_table_name(const str& name);
// The registry name of a named table; empty for the spare table.
const char* table_name(const table& t);

// Every row of t whose column holds the value, in row order.
inline std::vector<int32_t> rows_with(const table& t, const char* column, const str& value) {
    return t.select(str(column), value, all_rows, 0, false);
}
