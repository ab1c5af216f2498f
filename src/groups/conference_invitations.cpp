/*
 * Builds iCalendar text for a schedules row and mails it to the invitees. Both entry points first
 * have read_facts gather the row into one event_facts, then join three pieces: head_lines opens
 * the event, text_lines takes the readable texts out of the expanded e-mail template, and
 * tail_lines closes what the head opened. The download uses METHOD PUBLISH and names no attendees;
 * the mailing uses REQUEST, lists the attendees and expands the template anew per recipient, since
 * PIN, role and language differ. Reading the facts can also write: a row without a stored `uid`
 * gets one.
 */
#include "groups/conference_invitations.h"

#include <vector>

#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/table.h"
#include "core/log.h"
#include "core/random.h"
#include "core/text.h"
#include "core/time.h"
#include "config/branding.h"
#include "messaging/email_spool.h"
#include "messaging/email_templates.h"
#include "config/time_zones.h"
#include "security/hash_text.h"
#include "sip/constants.h"

namespace {

// Control bytes are those below 0x20, which includes tab, CR and LF, and 0x7F.
bool has_control_bytes(const str& text) {
    for (int i = 0; i < text.length(); i++)
        if (text.at(i) < 0x20 || text.at(i) == 0x7F) return true;
    return false;
}

// Template variables go into single lines of the template: their control
// bytes become blanks so that no value can add a line of its own.
str one_line(const str& text) {
    // Text without control bytes is returned as it is. Otherwise each such byte turns into one
    // blank, so the length stays the same: "a", CR, LF, "b" becomes "a", two blanks, "b".
    if (!has_control_bytes(text)) return text;
    str out;
    for (int i = 0; i < text.length(); i++) {
        unsigned c = text.at(i);
        out += str((char)(c < 0x20 || c == 0x7F ? ' ' : c), 1);
    }
    return out;
}

void log_line(int facility, int level, const str& text) {
    if (log_enabled(facility, level)) write_log(facility, level, text, str::null);
}

// The address part of the first entry of an e-mail address list; empty
// when it cannot be read.
str first_address(const str& list) {
    // Only the part before the first ';' is parsed, so later entries of a list have no effect.
    // Callers take the empty result as "no address".
    str display, address;
    if (!parse_email_address(list.word(0, ';').trim(' '), display, address)) return str();
    return address;
}

// What both calendars share, read from one schedules row.
struct event_facts {
    int schedule = 0;
    int moderator = 0;
    int domain = 0;
    // The room's account, not its conferences row: that row is found through the `id` column of
    // the account's users row.
    int room = 0;
    // Already in the iCalendar UTC form, ready to be put into a line, while the schedules row
    // holds decimal seconds.
    str start, end, stamp;
    str uid;
    // The two names have passed one_line. `upin` is the participants' PIN and `mpin` the
    // moderator's, so choosing between them decides what a recipient may do in the room.
    str name, room_name, upin, mpin;
};

// Fills f from the row. On false, f is only partly filled and must not be used: missing times
// return silently, a missing moderator is logged.
bool read_facts(int schedule, event_facts& f) {
    f.schedule = schedule;
    str start = schedules.get(schedule, str("start"));
    str end = schedules.get(schedule, str("end"));
    if (start.empty() || end.empty()) return false;
    f.moderator = schedules.get(schedule, str("moderator")).to_int();
    if (f.moderator == 0) {
        log_line(LOG_APP, 5, str("Cannot send conference invitation because there is no moderator"));
        return false;
    }
    f.start = icalendar_utc_time(start);
    f.end = icalendar_utc_time(end);
    // icalendar_utc_time takes decimal text, so the current time is printed as a number first.
    f.stamp = icalendar_utc_time(str::format("%u", (unsigned)timestamp::now().to_seconds()));
    f.domain = get_user_domain(f.moderator);
    f.room = schedules.get(schedule, str("id")).to_int();
    f.name = one_line(schedules.get(schedule, str("name")));
    f.room_name = one_line(conferences.get(users.get(f.room, str("id")).to_int(), str("name")));
    f.upin = schedules.get(schedule, str("upin"));
    f.mpin = schedules.get(schedule, str("mpin"));
    // The identifier goes to every invitee: it hashes a random value kept
    // with the schedule, never anything a PIN could be guessed from.
    str secret = schedules.get(schedule, str("uid"));
    // create_scheduled_conference stores a `uid` with the row, so this serves rows that lack one.
    // The new value is written back because calendar programs recognise an event by its UID:
    // without it, each download or mailing of the same schedule would look like another event.
    if (secret.empty()) {
        secret = random_hex(32);
        schedules.set(schedule, str("uid"), secret, true, false);
    }
    f.uid = md5_hex(secret).to_upper();
    return true;
}

// participants must be empty or consist of complete lines ending in CR LF, as it is inserted
// unchanged. VEVENT and VCALENDAR stay open here, so the result needs tail_lines after it.
str head_lines(const char* method, const event_facts& f, const str& participants) {
    str out("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n");
    out += str::format("METHOD:%s\r\n", method);
    out += str::format("PRODID:-//PBX/%s//EN\r\n", version_text);
    out += "BEGIN:VEVENT\r\n";
    out += participants;
    out += str::format("DTSTART:%s\r\nDTEND:%s\r\nDTSTAMP:%s\r\n", f.start, f.end, f.stamp);
    return out;
}

// Closes the blocks in the reverse order of their opening. The alarm trigger -PT15M is relative to
// the start: a conference at 10:00 reminds at 09:45.
str tail_lines(const event_facts& f) {
    str out = str::format("UID:%s \r\n", f.uid);
    out += "STATUS:CONFIRMED\r\nSEQUENCE:1\r\nTRANSP:OPAQUE\r\nCLASS:PUBLIC\r\nPRIORITY:5\r\n";
    out += "BEGIN:VALARM\r\nTRIGGER:-PT15M\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nEND:VALARM\r\n";
    out += "END:VEVENT\r\nEND:VCALENDAR\r\n";
    return out;
}

// Reads one "NAME: value" line of the expanded template as if it were a mail header. This is why
// variables go through one_line: a line break in a room name could otherwise begin a LOCATION line
// of its own.
str template_value(const str& expanded, const char* name) {
    return get_header_field(expanded, str(name), ':', str(" \t"));
}

str text_lines(const str& expanded) {
    return str::format("SUMMARY:%s\r\nDESCRIPTION:%s\r\nLOCATION:%s\r\n", template_value(expanded, "SUMMARY"),
                       icalendar_text(template_value(expanded, "DESCRIPTION")), template_value(expanded, "LOCATION"));
}

str expand_conference_template(int domain, email_variables& variables) {
    return expand_email_template(get_email_template(str("email_conference.txt"), domain), variables,
                                 str("email_conference.txt"));
}

}  // namespace

// The trailing Z declares UTC, hence the conversion with "GMT" and not a user's zone. Fields are
// padded with zeros to a fixed width: "86400" gives 19700102T000000Z.
str icalendar_utc_time(const str& seconds) {
    local_time t = utc_to_local_time(seconds.to_uint(), str("GMT"));
    return str::format("%s%s%sT%s%s%sZ", str::format("%04d", t.year), str::format("%02d", t.month),
                       str::format("%02d", t.day), str::format("%02d", t.hour), str::format("%02d", t.minute),
                       str::format("%02d", t.second));
}

// Works byte by byte; a line break becomes a backslash and a letter, so the value stays one
// logical line. Folding comes last because the escapes lengthen the text: "a,b" grows from three
// to four characters.
str icalendar_text(const str& text) {
    str out;
    for (int i = 0; i < text.length(); i++) {
        unsigned c = text.at(i);
        if (c == ',') out += "\\,";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += str((char)c, 1);
    }
    return fold_line(out, 60);
}

// The calendar carries the participant PIN and the role "user", although it is the moderator who
// downloads it. An empty result means that read_facts refused the row.
str conference_icalendar(int schedule) {
    event_facts f;
    if (!read_facts(schedule, f)) return str();
    // The room's caller id for a trunk is preferred as the number to dial; without one, the
    // account name stands in.
    str number = get_trunk_caller_id(f.room, 0, false, str());
    if (number.empty()) number = get_user_name(f.room);
    email_variables variables;
    variables[str("name")] = f.name;
    variables[str("room")] = f.room_name;
    variables[str("number")] = one_line(number);
    variables[str("pin")] = f.upin;
    variables[str("role")] = str("user");
    str expanded = expand_conference_template(f.domain, variables);
    return head_lines("PUBLISH", f, str()) + text_lines(expanded) + tail_lines(f);
}

// Runs over the invitees twice: the first pass collects the attendee lines that all the mails
// share, the second sends the mails. True does not mean that a mail went out, as entries skipped
// on the way do not change the result.
bool send_conference_invitations(int schedule) {
    std::vector<str> entries;
    for (const str& word : split_to_list(schedules.get(schedule, str("emails")), ';'))
        if (!word.trim(' ').empty()) entries.push_back(word.trim(' '));
    if (entries.empty()) return false;
    event_facts f;
    if (!read_facts(schedule, f)) return false;
    // May be empty. Then there is no ORGANIZER line and nobody is treated as chair.
    str organizer = first_address(get_extension_setting(f.moderator, str("email_address")));
    str number = get_user_ani(f.room);
    if (number.empty()) number = get_user_name(f.room);
    // The room's language, else the domain's, is used for invitees without an account here;
    // account holders get their own web language below.
    str language = conferences.get(users.get(f.room, str("id")).to_int(), str("language"));
    if (language.empty()) language = get_domain_web_language(f.domain);

    // An entry with control bytes could end a calendar line or a mail
    // header early: it gets neither an attendee line nor an e-mail.
    std::vector<str> usable;
    for (const str& e : entries) {
        if (has_control_bytes(e)) {
            log_line(LOG_EMAIL, 5, str("Conference invitation: an invitee with control characters is skipped"));
            continue;
        }
        usable.push_back(e);
    }

    str participants;
    if (!organizer.empty()) participants += str::format("ORGANIZER:MAILTO:%s\r\n", organizer);
    for (const str& e : usable) {
        str address = e;
        // An entry may name an account or be an e-mail address. For an account its configured
        // address replaces the entry, so that the comparison with the organizer is made between
        // addresses.
        int account = find_user(f.domain, e, false);
        if (account) {
            str resolved = first_address(get_extension_setting(account, str("email_address")));
            if (!resolved.empty()) address = resolved;
        }
        if (address == organizer) participants += str::format("ATTENDEE;ROLE=CHAIR;RSVP=FALSE:MAILTO:%s\r\n", address);
        else participants += str::format("ATTENDEE;ROLE=REQ-PARTICIPANT;RSVP=FALSE:MAILTO:%s\r\n", address);
    }
    str head = head_lines("REQUEST", f, participants);
    str tail = tail_lines(f);
    // The line break followed by a blank continues the header on a second line; without the blank,
    // charset would be read as a new header.
    str content_type("text/calendar; method=REQUEST;\r\n charset=\"utf-8\"");

    for (const str& e : usable) {
        str recipient_language = language;
        str address;
        int account = find_user(f.domain, e, false);
        if (!account) {
            // find gives a negative value without "@" and 0 when it comes first, so "< 1" refuses
            // both.
            if (e.find("@") < 1) {
                log_line(LOG_EMAIL, 5,
                         str::format("%s is neither a user nor a valid email address. Not sending the conf invitation",
                                     e));
                continue;
            }
            address = e;
        } else {
            recipient_language = get_user_web_language(account);
            address = first_address(get_extension_setting(account, str("email_address")));
            if (address.empty()) {
                log_line(LOG_EMAIL, 5,
                         str::format("%s does not have a valid email address. Not sending the conf invitation", e));
                continue;
            }
        }
        // Only the recipient whose address equals the organizer's gets the moderator PIN. The
        // moderator receives a mail only when listed among the invitees.
        bool chair = !organizer.empty() && address == organizer;
        email_variables variables;
        variables[str("name")] = f.name;
        variables[str("room")] = f.room_name;
        variables[str("number")] = one_line(number);
        variables[str("pin")] = chair ? f.mpin : f.upin;
        variables[str("role")] = str(chair ? "moderator" : "user");
        variables[c_lang] = recipient_language;
        // The expansion has to stay inside the loop, as it depends on this recipient's PIN, role
        // and language; head and tail do not.
        str expanded = expand_conference_template(f.domain, variables);
        str subject = template_value(expanded, "SUBJECT");
        send_domain_email(f.domain, address, subject, content_type, c_8bit, head + text_lines(expanded) + tail);
    }
    return true;
}
