#include "sipserver/usage_stats.h"

#include "config/settings.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/main_mutex.h"
#include "config/time_zones.h"
#include "sipserver/server_threads.h"

trunk_usage registration_usage;
std::map<str, trunk_usage> trunk_usages;
cpu_history cpu_usage;
bitmap graph_grid;
constinit listeners<void(const str& list)> performance_mail_listeners;

namespace {

enum colour { white = 0, black = 1, light_grey = 2, green = 3, blue = 4, red = 5, marker_green = 6 };

local_time clock_of(timestamp time) {
    return utc_to_local_time((uint32_t)time.to_seconds(), get_default_time_zone());
}

// Minute of the day / 6, truncated: the CPU history's bucket.
int truncated_bucket(timestamp time) {
    local_time t = clock_of(time);
    return (t.hour * 60 + t.minute) / 6;
}

void init_graph_grid() {
    if (graph_grid.width != 0) return;
    graph_grid.init(241, 101, 4);
    struct {
        int index, blue, green, red;
    } const entries[] = {{white, 255, 255, 255}, {black, 0, 0, 0},  {light_grey, 192, 192, 192}, {green, 0, 255, 0},
                         {blue, 255, 0, 0},      {red, 0, 0, 255}, {marker_green, 0, 255, 0}};
    for (const auto& e : entries) graph_grid.set_palette(e.index, e.blue, e.green, e.red);
    for (int k = 0; k <= 24; k++)
        if (k % 6 != 0) graph_grid.draw_vline(10 * k, 0, light_grey, 101);
    graph_grid.draw_hline(0, 25, light_grey, 241);
    graph_grid.draw_hline(0, 75, light_grey, 241);
    for (int x = 0; x <= 240; x += 60) graph_grid.draw_vline(x, 0, black, 101);
    for (int y = 0; y <= 100; y += 50) graph_grid.draw_hline(0, y, black, 241);
}

// The present time on every graph: the CPU history's bucket.
void draw_present_marker(bitmap& b) {
    if (cpu_usage.bucket != 0) b.draw_vline(cpu_usage.bucket + 1, 1, marker_green, 99);
}

// Heights outside the picture are held just outside it, so the pen's walk
// stays short whatever the values.
int curve_height(int value, int scale) {
    int64_t h = (int64_t)value * 100 / scale;
    if (h < -1) h = -1;
    if (h > 101) h = 101;
    return (int)h;
}

void draw_usage_curve(bitmap& b, const int* series, int scale, int colour) {
    if (scale <= 0) return;
    int y = curve_height(series[0], scale);
    for (int x = 0; x < 240; x++) {
        int target = curve_height(series[x], scale);
        while (y != target) {
            b.set_pixel(x, y, colour);
            y += target > y ? 1 : -1;
        }
        b.set_pixel(x, y, colour);
    }
    for (int yy = y; yy >= 0; yy--) b.set_pixel(240, yy, colour);
}

str draw_usage_graph(const trunk_usage& usage) {
    init_graph_grid();
    bitmap b = graph_grid;
    draw_present_marker(b);
    int scale = usage.max();
    draw_usage_curve(b, usage.first, scale, blue);
    draw_usage_curve(b, usage.second, scale, red);
    return b.to_bmp();
}

void sample_cpu_load() {
    record_cpu_sample(get_cpu_load_percent(), timestamp::now());
    cpu_usage.timer.start(http_thread_queue, rtimestamp::from_seconds(3), callback(sample_cpu_load));
}

}  // namespace

void trunk_usage::clear() {
    for (int i = 0; i < 240; i++) first[i] = second[i] = 0;
    bucket = 0;
}

void trunk_usage::set_max(int first_value, int second_value, timestamp time) {
    assert_locked(main_mutex, "trunk_usage::set_max");
    local_time t = clock_of(time);
    int b = ((t.hour * 60 + t.minute) * 240 + 720) / 1440;
    if (b < 0 || b >= 240) return;
    if (b != bucket) {
        first[b] = first_value;
        second[b] = second_value;
        bucket = b;
        return;
    }
    if (first_value > first[b]) first[b] = first_value;
    if (second_value > second[b]) second[b] = second_value;
}

int trunk_usage::max() const {
    int m = 0;
    for (int i = 0; i < 240; i++) {
        if (first[i] > m) m = first[i];
        if (second[i] > m) m = second[i];
    }
    return m;
}

void update_registration_usage(timestamp time, int all, int without_event) {
    registration_usage.set_max(without_event, all, time);
}

void update_named_usage(const str& name, timestamp time, int first, int second) {
    trunk_usages[name].set_max(first, second, time);
}

int get_usage_max(const str& name) { return trunk_usages[name].max(); }

int get_registration_usage_max() { return registration_usage.max(); }

void reset_cpu_history(timestamp now) {
    cpu_usage.bucket = truncated_bucket(now);
    cpu_usage.sample_index = 0;
    for (int i = 0; i < 120; i++) cpu_usage.samples[i] = 0;
    for (int i = 0; i < 240; i++) cpu_usage.peak[i] = cpu_usage.average[i] = 0;
}

void start_cpu_sampler() {
    reset_cpu_history(timestamp::now());
    cpu_usage.timer.start(http_thread_queue, rtimestamp::from_seconds(3), callback(sample_cpu_load));
}

void record_cpu_sample(int percent, timestamp now) {
    cpu_usage.last_sample = percent;
    cpu_usage.samples[cpu_usage.sample_index++] = percent;
    if (cpu_usage.sample_index < 120) return;
    cpu_usage.sample_index = 0;
    int peak = 0, sum = 0;
    for (int i = 0; i < 120; i++) {
        if (i == 0 || cpu_usage.samples[i] > peak) peak = cpu_usage.samples[i];
        sum += cpu_usage.samples[i];
    }
    // The bucket always lies in 0 to 239 here: every path below puts it back.
    cpu_usage.peak[cpu_usage.bucket] = peak;
    cpu_usage.average[cpu_usage.bucket] = (sum + 60) / 120;
    cpu_usage.bucket++;
    if (cpu_usage.bucket >= 240) {
        cpu_usage.bucket = 0;
        str list = get_setting(s_email_list_performance);
        if (get_setting(s_email_cpu_report) != "false" && !list.empty()) performance_mail_listeners.notify(list);
    } else if (cpu_usage.bucket == 120) {
        cpu_usage.bucket = truncated_bucket(now);
    }
}

str draw_cpu_graph() {
    init_graph_grid();
    bitmap b = graph_grid;
    str limit = get_setting(s_performance_limit);
    if (!limit.empty() && limit.is_integer()) {
        int y = limit.to_int();
        if (y >= 1 && y <= 99) b.draw_hline(0, y, blue, 241);
    }
    draw_present_marker(b);
    for (int x = 0; x < 240; x++) {
        int a = cpu_usage.average[x], p = cpu_usage.peak[x];
        b.draw_vline(x, 1, green, a);
        b.draw_vline(x, a + 1, blue, p - a);
    }
    return b.to_bmp();
}

str draw_named_usage_graph(const str& name) { return draw_usage_graph(trunk_usages[name]); }

str draw_registration_graph() { return draw_usage_graph(registration_usage); }
