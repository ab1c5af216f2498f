// Scheduled conferences (table schedules): a room of type "scheduled" has
// no PINs of its own; each planned conference is a row with its own pair of
// PINs, a time window, a moderator, invitees and the moderator rules. The
// user pages create, list and delete them.
//
// PINs come from the kernel's random source; a moderator PIN is unique over
// all schedules (it names the running conference and its recording) and
// never equals the participant PIN of its schedule.
//
// Caller holds main_mutex.
#pragma once

#include <cstdint>

#include "core/str.h"

// Longest PIN of a scheduled room: the conference id is a 32-bit number
// to the media server.
constexpr int conference_pin_max_length = 9;

// Failures are logged; nothing is stored then.
void create_scheduled_conference(const str& user, const str& room, const str& date, const str& start,
                                 const str& end, const str& name, const str& emails, const str& record,
                                 const str& mod_enter, const str& mod_exit);
// A PIN of that many digits used by no schedule of the room, whose value
// no schedule uses as moderator PIN, and unequal to avoid; empty when no
// free one was found.
str generate_conference_pin(int length, int room, const str& avoid = str());
// UTC seconds of a local date ("m/d/y", "m/d"; empty: today) and time
// ("h:m[:s]" with an optional AM/PM suffix) in the zone; 0 when unusable.
uint32_t parse_local_date_time(const str& zone, const str& date, const str& time);
// The user's conferences as HTML table rows (two per conference), expired
// ones deleted on the way. page: the page being served (its base name
// makes the links).
str list_scheduled_conferences(const str& page, const str& user);
// Removes the recording of the row's mpin (quietly) and the row.
void delete_scheduled_conference(int schedule);
// The select element of the user's domain's scheduled rooms.
str scheduled_room_select(const str& user, const str& name, const str& no_room);
