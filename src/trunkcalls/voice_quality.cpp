/*
 * Turns voice-quality reports into scores and draws ended calls into one in-memory bitmap that
 * shows a day. read_voice_quality gives a score of MOS times ten, and add_call_to_quality_graph
 * paints it from the call's start slot onwards. The bitmap is used as a ring over the day: before
 * it is drawn on or handed out, advance_graph wipes the columns the clock has entered since the
 * last use. The bitmap and its slot are shared by these functions and must change together.
 */
#include "trunkcalls/voice_quality.h"

#include <string>
#include <string_view>

#include "core/time.h"
#include "config/time_zones.h"

namespace {

// Palette indexes, not colour values: pixels are compared and set by these numbers, and they must
// fit the bitmap's 4 bits per pixel.
enum colour { white = 0, black = 1, grey = 2, green = 3, red = 4, blue = 5, magenta = 6 };

// One column for each of the 240 slots plus a closing grid line at x 240.
const int graph_width = 241;
// Two rows per tenth of a MOS point: score 50 lies at row 100.
const int graph_height = 101;
const int slots_per_day = 240;

bitmap graph;
// The last slot whose column was wiped; later columns may still show the previous day.
int graph_slot = 0;

// The report is read in place: it comes with every ended leg, and copies
// of each line, key and item cost more than the reading.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result points into the given text and is valid only as long as that text lives. Text made of
// blanks alone gives an empty view.
std::string_view trimmed(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b])) b++;
    while (e > b && is_blank(s[e - 1])) e--;
    return s.substr(b, e - b);
}

// "4.2" is 42: the whole part times ten plus the first fraction read as a
// whole number (so "4.25" is 65, which no valid score allows).
int moscq_score(std::string_view value) {
    size_t point = value.find('.');
    std::string_view whole = value.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : value.substr(point + 1);
    size_t next = fraction.find('.');
    // Anything from a second point on is ignored: "4.2.1" reads as 42.
    if (next != std::string_view::npos) fraction = fraction.substr(0, next);
    auto number = [](std::string_view digits) {
        long n = 0;
        size_t i = 0;
        bool negative = i < digits.size() && digits[i] == '-';
        if (negative) i++;
        // Reading stops at the first character that is no digit, and once n has reached 100000, so
        // a long run of digits cannot overflow.
        for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9' && n < 100000; i++) n = n * 10 + (digits[i] - '0');
        return negative ? -n : n;
    };
    long score = number(whole) * 10 + number(fraction);
    // An out-of-range value becomes 0, which valid() rejects.
    return score < -1000000 || score > 1000000 ? 0 : (int)score;
}

// MOS 1.0 to 5.0. The 127 that stands for no value falls outside, so unset scores need no test of
// their own.
bool valid(int score) { return score >= 10 && score <= 50; }

// Repaints the empty background of a column, which both draws the grid and erases old calls. Every
// tenth column is a full hour in grey and every sixtieth, six hours apart, is black.
void draw_graph_column(int x) {
    if (x % 60 == 0) {
        graph.draw_vline(x, 1, black, 100);
    } else if (x % 10 == 0) {
        graph.draw_vline(x, 1, grey, 100);
    } else {
        graph.draw_vline(x, 1, white, 99);
        // Grid dots at MOS 1, 2, 3 and 4, since a whole point is 20 rows.
        for (int y : {20, 40, 60, 80}) graph.set_pixel(x, y, grey);
    }
    graph.set_pixel(x, 0, black);
    graph.set_pixel(x, 100, black);
}

void mos_graph_init() {
    // Does nothing once the bitmap has pixels, so it can be called before each use without losing
    // the drawn calls.
    if (!graph.pixels.empty()) return;
    graph.init(graph_width, graph_height, 4);
    graph.set_palette(white, 255, 255, 255);
    graph.set_palette(black, 0, 0, 0);
    graph.set_palette(grey, 192, 192, 192);
    graph.set_palette(green, 0, 255, 0);
    graph.set_palette(red, 0, 0, 255);
    graph.set_palette(blue, 255, 0, 0);
    graph.set_palette(magenta, 255, 0, 255);
    for (int x = 0; x < graph_width; x++) draw_graph_column(x);
}

// Clears every column the clock has entered since the last advance.
void advance_graph(int now_slot) {
    // Past midnight the stored slot is larger than the present one. Slot 239 with the clock at 2
    // becomes -1, and the loop then wipes 0, 1 and 2.
    if (graph_slot > now_slot) graph_slot -= slots_per_day;
    while (graph_slot < now_slot) {
        graph_slot++;
        draw_graph_column(graph_slot);
    }
}

}  // namespace

int read_voice_quality(const str& report) {
    enum { none, local_block, remote_block } block = none;
    int local = 127, remote = 127;
    if (report.empty()) return 127;
    std::string_view text = report.view();
    size_t p = 0;
    while (p < text.size()) {
        size_t stop = p;
        while (stop < text.size() && text[stop] != '\r' && text[stop] != '\n') stop++;
        std::string_view line = text.substr(p, stop - p);
        // Only one line-end character is skipped. The empty line this finds inside CR LF has no
        // colon and is passed over.
        p = stop + 1;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = trimmed(line.substr(0, colon));
        if (equal_nocase(key, "localmetrics")) {
            block = local_block;
        } else if (equal_nocase(key, "remotemetrics")) {
            block = remote_block;
        } else if (equal_nocase(key, "qualityest")) {
            std::string_view rest = trimmed(line.substr(colon + 1));
            size_t q = 0;
            while (q < rest.size()) {
                size_t end = rest.find(' ', q);
                if (end == std::string_view::npos) end = rest.size();
                std::string_view item = rest.substr(q, end - q);
                q = end + 1;
                size_t eq = item.find('=');
                // Unlike the line keys, MOSCQ is matched with exact case.
                if (eq == std::string_view::npos || trimmed(item.substr(0, eq)) != "MOSCQ") continue;
                int score = moscq_score(trimmed(item.substr(eq + 1)));
                // An estimate ahead of either block heading is dropped, and a later one in the
                // same block replaces the earlier.
                if (block == local_block) local = score;
                if (block == remote_block) remote = score;
            }
        }
    }
    // Adding 1 before halving rounds up: 41 and 42 give 84 / 2 = 42.
    if (valid(local) && valid(remote)) return (local + remote + 1) / 2;
    if (valid(local)) return local;
    if (valid(remote)) return remote;
    return 127;
}

int time_slot_of(uint32_t utc_seconds) {
    local_time t = utc_to_local_time(utc_seconds, get_default_time_zone());
    // Ten slots an hour: 13:47 is 130 + 7 = 137.
    int slot = t.hour * 10 + t.minute / 6;
    return slot < 0 ? 0 : slot >= slots_per_day ? slots_per_day - 1 : slot;
}

int current_time_slot() { return time_slot_of((uint32_t)timestamp::now().to_seconds()); }

void add_call_to_quality_graph(int score, uint32_t start, uint32_t end, int domain, bool trunk) {
    (void)domain;
    advance_graph(current_time_slot());
    mos_graph_init();
    // An end not after the start (a clock stepped back) would count as an
    // enormous unsigned length.
    if (end <= start) return;
    // Rounds up to started slots: 360 seconds give 1 column, 361 give 2.
    uint64_t columns = ((uint64_t)end - start + 359) / 360;
    int first = time_slot_of(start);
    // Score 42 takes rows 84 and 85 and score 43 rows 86 and 87. Scores never share a row, so
    // reading row y is enough to know both.
    int y = 2 * score;
    for (uint64_t i = 0; i < columns && first + (int64_t)i < graph_width; i++) {
        int x = first + (int)i;
        int was = graph.get_pixel(x, y);
        int now = trunk ? (was == blue ? magenta : red) : (was == red ? magenta : blue);
        graph.set_pixel(x, y, now);
        graph.set_pixel(x, y + 1, now);
    }
}

str render_mos_graph(bool mark_current_slot) {
    mos_graph_init();
    int c = current_time_slot();
    advance_graph(c);
    if (!mark_current_slot) return graph.to_bmp();
    // The mark goes on a copy, so it does not stay in the shared graph when the clock moves on.
    // Only white pixels turn green, which keeps calls and grid visible.
    bitmap marked = graph;
    for (int y = 0; y < marked.height; y++)
        if (marked.get_pixel(c, y) == white) marked.set_pixel(c, y, green);
    return marked.to_bmp();
}

// Returns the shared bitmap itself, so later calls here change what the caller sees.
const bitmap& quality_graph() {
    mos_graph_init();
    advance_graph(current_time_slot());
    return graph;
}

void reset_quality_graph() {
    // A bitmap without pixels makes the next mos_graph_init build the grid anew.
    graph = bitmap();
    graph_slot = 0;
}
