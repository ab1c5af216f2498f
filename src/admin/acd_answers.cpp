#include "admin/acd_answers.h"

#include <map>

#include "core/mutex.h"
#include "core/time.h"
#include "core/xml.h"
#include "core/main_mutex.h"
#include "groups/acd_statistics.h"
#include "groups/acd_views.h"
#include "core/html_text.h"
#include "web/http_session.h"

int64_t (*acd_answers_clock)() = get_monotonic_time;

namespace {

struct cached_answer {
    rtimestamp expiry;
    str answer;
};

// By group id; guarded by main_mutex.
std::map<int, cached_answer> calls_cache;
std::map<int, cached_answer> agents_cache;

constexpr int calls_lifetime_s = 5;
constexpr int agents_lifetime_s = 60;

const char* const prologue = "<?xml version=\"1.0\"?>\r\n<ResultSet>";
const char* const epilogue = "</ResultSet>\r\n";

rtimestamp now() { return rtimestamp(acd_answers_clock()); }

// The stored answer while the time left, rounded to whole seconds, is
// above 0: an entry less than half a second from its end counts as gone.
const str* fresh(const std::map<int, cached_answer>& cache, int group) {
    auto it = cache.find(group);
    if (it == cache.end()) return nullptr;
    if (it->second.expiry.seconds_since(now()) <= 0) return nullptr;
    return &it->second.answer;
}

const str& store(std::map<int, cached_answer>& cache, int group, str answer, int lifetime_s) {
    cached_answer& entry = cache[group];
    entry.expiry = now() + rtimestamp::from_seconds(lifetime_s);
    entry.answer = std::move(answer);
    return entry.answer;
}


}  // namespace

str ajax_acd_calls(int group, http_session& session, const str& connected, const str& ringing, const str& waiting) {
    assert_locked(main_mutex, "ajax_acd_calls");
    if (const str* cached = fresh(calls_cache, group)) return *cached;
    int domain = session.get_variable(str("domain")).to_int();
    int queue = session.get_variable(str("queue")).to_int();
    // The words come from the browser that happened to fill the entry and
    // are shown to every session watching the group: text, never markup.
    str rows;
    acd_calls_html(rows, domain, queue, html_escape(connected), html_escape(ringing), html_escape(waiting));
    str answer(prologue);
    append_xml_element(answer, "Calls", rows);
    answer += epilogue;
    return store(calls_cache, group, std::move(answer), calls_lifetime_s);
}

str ajax_acd_agents(int group, http_session& session) {
    assert_locked(main_mutex, "ajax_acd_agents");
    if (const str* cached = fresh(agents_cache, group)) return *cached;
    email_variables statistics;
    acd_compute_statistics(group, statistics, false, false);
    for (auto& [name, value] : statistics) session.set_variable(name, value);
    static const struct {
        const char* element;
        const char* variable;
    } counters[] = {
        {"RedirectWaiting", "redirect_waiting"}, {"RedirectRinging", "redirect_ringing"},
        {"HangupWaiting", "hangup_waiting"},     {"HangupRinging", "hangup_ringing"},
        {"UserInteraction", "user_interaction"}, {"Agents", "agents"},
    };
    str answer(prologue);
    for (const auto& c : counters) append_xml_element(answer, c.element, session.get_variable(str(c.variable)));
    answer += epilogue;
    return store(agents_cache, group, std::move(answer), agents_lifetime_s);
}

int ajax_acd_calls_count() { return (int)calls_cache.size(); }
int ajax_acd_agents_count() { return (int)agents_cache.size(); }
