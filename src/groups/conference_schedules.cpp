/*
 * Creates, lists and deletes scheduled conferences as rows of the schedules table, and draws their
 * PINs. Creation runs through its checks, the PINs and the time parsing before it adds a row, and
 * mails the invitations once the row is filled. Listing also cleans up: expired conferences
 * without the recording option are deleted while the HTML is built. The moderator PIN ties the
 * parts together, since it names both the running conference and its recording file.
 */
#include "groups/conference_schedules.h"

#include <map>

#include "config/domain_language.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "config/translation.h"
#include "core/file.h"
#include "core/log.h"
#include "core/random.h"
#include "core/time.h"
#include "groups/conference.h"
#include "groups/conference_invitations.h"
#include "provisioning/local_time_input.h"
#include "config/time_zones.h"
#include "config/user_time_zone.h"
#include "core/html_text.h"

namespace {


// The digits up to the first other byte, saturating at 9999: no typed
// field can wrap around into a valid one.
int field_number(const str& text) {
    // Stopping at the first other byte lets a suffix stay attached: "30pm" gives 30. Text without
    // leading digits gives 0, and "12345" gives 9999.
    str t = text.trim(' ');
    int n = 0;
    for (int i = 0; i < t.length(); i++) {
        unsigned c = t.at(i);
        if (c < '0' || c > '9') break;
        n = n * 10 + (int)(c - '0');
        if (n > 9999) return 9999;
    }
    return n;
}

// The value a conference id has to the media server.
bool same_mixer(const str& a, const str& b) { return !a.empty() && !b.empty() && a.to_int() == b.to_int(); }

// The first two lookups compare text within the room, the last compares numbers across all
// schedules. So "0123" is taken if another room has the moderator PIN "123", because both have the
// value 123. An empty avoid excludes nothing.
bool pin_in_use(const str& pin, int room, const str& avoid) {
    if (pin == avoid) return true;
    str id = decimal(room);
    if (schedules.find2(str("id"), id, str("upin"), pin) || schedules.find2(str("id"), id, str("mpin"), pin))
        return true;
    // Equal moderator PINs would share one mixer and one recording.
    for (int row : schedules.select_all(all_rows, 0, false))
        if (same_mixer(schedules.get(row, str("mpin")), pin)) return true;
    return false;
}

str cell(const str& text) { return str("<td>") + text + str("</td>"); }

}  // namespace

str generate_conference_pin(int length, int room, const str& avoid) {
    if (length < 1) return str();
    // Nine digits reach at most 999999999, which fits a 32-bit number; a tenth digit could
    // overflow it.
    if (length > conference_pin_max_length) length = conference_pin_max_length;
    // Far more draws than free PINs could ever run short of in practice;
    // an exhausted room gets no PIN rather than one that is taken.
    for (int draw = 0; draw < 200; draw++) {
        str pin;
        for (int i = 0; i < length; i++) {
            // 2^32 % 10 is 6: the top six values would favour low digits.
            uint32_t v;
            // Values from 4294967290 up are drawn again. What remains is an exact multiple of ten,
            // so each digit has the same chance.
            do random_fill(&v, (int)sizeof v);
            while (v >= 4294967290u);
            // The PIN is built as text, so leading zeros and the requested length are kept.
            pin += str((char)('0' + v % 10), 1);
        }
        if (!pin_in_use(pin, room, avoid)) return pin;
    }
    return str();
}

uint32_t parse_local_date_time(const str& zone, const str& date_text, const str& time_text) {
    str date = date_text.trim(' ');
    str time = time_text.trim(' ');
    // "Today" is taken in the given zone, as the date there can differ from the UTC date.
    local_time now = utc_to_local_time((uint32_t)timestamp::now().to_seconds(), zone);
    if (date.empty()) date = str::format("%d/%d/%d", now.month, now.day, now.year);
    if (time.empty()) {
        log_app(5, str::format("Invalid time %s %s", date_text, time_text));
        return 0;
    }
    str month_text = date.word(0, '/'), day_text = date.word(1, '/'), year_text = date.word(2, '/');
    // A date needs at least month and day. The year may be missing: field_number then gives 0,
    // which selects the current year, while 25 becomes 2025.
    if (date.find("/") < 0 || day_text.empty()) return 0;
    int year = field_number(year_text);
    if (year == 0) year = now.year;
    else if (year <= 99) year += 2000;
    int month = field_number(month_text), day = field_number(day_text);
    int hour = field_number(time.word(0, ':')), minute = field_number(time.word(1, ':'));
    int second = field_number(time.word(2, ':'));
    str suffix = time.right(2).to_upper();
    // The time is not empty at this point, so there is a last character. A single "p" or "a" is
    // enough as a suffix.
    unsigned last = time.at(time.length() - 1);
    bool pm = suffix == "PM" || last == 'P' || last == 'p';
    bool am = suffix == "AM" || last == 'A' || last == 'a';
    // 12 AM is midnight and 12 PM is noon.
    if (pm && hour < 12) hour += 12;
    if (am && hour == 12) hour = 0;
    return local_to_utc_time(zone, year, month, day, hour, minute, second);
}

// The row is created only after the checks have passed, so a refused request leaves nothing
// behind. Keep new checks above create_row.
void create_scheduled_conference(const str& user, const str& room_text, const str& date, const str& start,
                                 const str& end, const str& name, const str& emails, const str& record,
                                 const str& mod_enter, const str& mod_exit) {
    int user_id = user.to_int();
    if (user_id <= 0) {
        log_app(5, str("Creating conference: User not found"));
        return;
    }
    // The room is looked up in the user's own domain, so a name used in another domain is not
    // found.
    int room = find_user(get_user_domain(user_id), room_text, false);
    if (!room) {
        log_app(5, str::format("Conference room %s not found", room_text));
        return;
    }
    if (users.get(room, str("type")) != "conferences") {
        log_app(5, str::format("Account %s is not a conference", room_text));
        return;
    }
    int length = conferences.get(users.get(room, str("id")).to_int(), str("length")).trim(' ').to_int();
    // A blank or too small length setting means six digits; one above the maximum is cut down in
    // generate_conference_pin.
    if (length < 4) length = 6;
    str mpin = generate_conference_pin(length, room);
    // Neither PIN is stored yet, so the table lookup could not notice a clash between the two.
    // Passing mpin as avoid rules it out.
    str upin = generate_conference_pin(length, room, mpin);
    if (mpin.empty() || upin.empty()) {
        log_app(5, str::format("Setup conference: No free PIN left in room %s", room_text));
        return;
    }
    str zone = get_user_time_zone(user_id);
    uint32_t from = parse_local_date_time(zone, date, start);
    uint32_t to = parse_local_date_time(zone, date, end);
    if (from == 0 || to == 0) {
        log_app(5, str("Setup conference: Time specification not okay"));
        return;
    }
    int row = schedules.create_row(false);
    const std::pair<const char*, str> cells[] = {
        {"id", decimal(room)},      {"name", name},
        {"upin", upin},             {"mpin", mpin},
        {"start", str::format("%u", from)}, {"end", str::format("%u", to)},
        {"moderator", decimal(user_id)}, {"emails", emails},
        {"record", record},         {"mod_enter", mod_enter},
        {"mod_exit", mod_exit},     {"uid", random_hex(32)},
    };
    int n = (int)(sizeof(cells) / sizeof(cells[0]));
    for (int i = 0; i < n; i++) schedules.set(row, str(cells[i].first), cells[i].second, i == n - 1, true);
    // The invitations read the row back from the table, so its cells must be set by now. The
    // result is ignored: the conference stays even when no mail is sent.
    send_conference_invitations(row);
}

void delete_scheduled_conference(int schedule) {
    if (schedule <= 0 || !schedules.has_row(schedule)) return;
    str mpin = schedules.get(schedule, str("mpin"));
    // Must come before the row is deleted, because the file name is derived from its mpin. With an
    // empty mpin the name would not belong to this schedule.
    if (!mpin.empty()) remove_file(conference_recording_file(mpin), true);
    schedules.delete_row(schedule);
}

str list_scheduled_conferences(const str& page, const str& user) {
    str base = page;
    int q = base.find("?");
    // Cuts the query and one leading slash: "/page.htm?x=1" becomes "page.htm". The links then
    // append their own query to it.
    if (q >= 0) base = base.left(q);
    if (base.at(0) == '/') base = base.substr(1);
    str link = html_escape(base);
    int user_id = user.to_int();
    str zone = get_user_time_zone(user_id);
    str language = get_domain_audio_language(get_user_domain(user_id));
    // The oldest end time still kept. Signed 64-bit arithmetic lets an expiry longer than the
    // current time go negative instead of wrapping to a huge limit.
    int64_t limit = (int64_t)timestamp::now().to_seconds() - get_setting(s_conf_expiry).to_int();
    std::map<str, str> listed;
    for (int row : schedules.select(str("moderator"), user, all_rows, 0, false)) {
        str start = schedules.get(row, str("start"));
        bool recorded = schedules.get(row, str("record")) == "true";
        // With an expiry of 3600, a conference that ended at 10:00 goes with the first listing
        // after 11:00. Rows with the recording option stay until deleted by the user, and rows
        // without a start are kept too.
        if (!start.empty() && (int64_t)schedules.get(row, str("end")).to_uint() < limit && !recorded) {
            log_app(6, str::format("Deleting expired conference %s", schedules.get(row, str("name"))));
            delete_scheduled_conference(row);
            continue;
        }
        str when = format_local_timestamp(start.to_uint(), zone);
        // Reorders the four blank-separated parts of the timestamp: "a b c d" becomes "b/c/a d".
        str time = str::format("%s/%s/%s %s", when.word(1, ' '), when.word(2, ' '), when.word(0, ' '),
                               when.word(3, ' '));
        str number = get_user_name(schedules.get(row, str("id")).to_int());
        str mpin = schedules.get(row, str("mpin"));
        str actions;
        actions += str::format(" <a href=\"%s?delete_conf=%d\" onclick=\"return confirm_delete();\">"
                               "<img src=\"img/delete.gif\"></a>",
                               link, row);
        actions += str::format(" <a href=\"%s?sched_conf=%d\"><img src=\"img/calendar.gif\"></a>", link, row);
        // The link to the recording appears only when the file exists with content; the option
        // alone does not mean that anything was recorded.
        if (!mpin.empty() && file_not_empty(conference_recording_file(mpin)))
            actions += str::format(" <a href=\"%s?load_conf=%d\"><img src=\"img/speaker.gif\"></a>", link, row);
        actions += str::format(" <img src=\"img/down_arrow.png\" onclick=\"return show_details('conf_%d');\">", row);
        str title = html_escape(schedules.get(row, str("name")));
        if (recorded) title += " (R)";
        str first = str("<tr>") + cell(title) + cell(html_escape(time)) + cell(html_escape(number)) +
                    cell(html_escape(mpin)) + cell(html_escape(schedules.get(row, str("upin")))) + cell(actions) +
                    str("</tr>");
        // The hidden second row carries the id that the arrow's show_details call names, so both
        // must change together. Its two cells span three columns each, matching the six cells of
        // the first row.
        str second = str::format("<tr id=\"conf_%d\" style=\"display:none\"><td colspan=\"3\">%s</td>"
                                 "<td colspan=\"3\">%s</td></tr>",
                                 row,
                                 html_escape(lookup_translation(base, schedules.get(row, str("mod_enter")), language)),
                                 html_escape(lookup_translation(base, schedules.get(row, str("mod_exit")), language)));
        // The row id keeps two conferences of the same start and room apart.
        listed[start + number + str::format(":%010d", row)] = first + str("\r\n") + second;
    }
    str out;
    for (auto& [key, rows] : listed) out += rows + str("\r\n");
    return out;
}

// Lists the rooms of the user's domain whose conferences row has the type "scheduled"; other
// conference rooms are left out.
str scheduled_room_select(const str& user, const str& name, const str& no_room) {
    str n = html_escape(name);
    str out = str::format("<select id=\"%s\" name=\"%s\" class=\"cCombo\">\r\n", n, n);
    int domain = get_user_domain(user.to_int());
    bool any = false;
    for (int account : users.select2(str("domain"), decimal(domain), str("type"), str("conferences"), all_rows, 0,
                                     false)) {
        int row = users.get(account, str("id")).to_int();
        if (conferences.get(row, str("type")) != "scheduled") continue;
        str number = get_user_name(account);
        str room_name = conferences.get(row, str("name"));
        str label = room_name.empty() ? html_escape(number)
                                      : html_escape(str::format("%s (%s)", room_name, number));
        // The value submitted is the account name, which create_scheduled_conference looks up as
        // its room. The label adds the room's name when it has one.
        out += str::format("<option value=\"%s\">%s</option>\r\n", html_escape(number), label);
        any = true;
    }
    // Without a room the element still gets one entry, with "-" as its value and the caller's text
    // as its label.
    if (!any) out += str::format("<option value=\"-\">%s</option>\r\n", html_escape(no_room));
    out += "</select>\r\n";
    return out;
}
