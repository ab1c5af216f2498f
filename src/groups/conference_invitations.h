// The iCalendar (RFC 5545) texts of a scheduled conference: the REQUEST
// e-mail to every invitee when the conference is created, and the PUBLISH
// calendar that the moderator downloads. The human-readable texts come
// from the stored template "email_conference.txt" (its SUBJECT, SUMMARY,
// DESCRIPTION and LOCATION lines).
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// The PUBLISH calendar of the schedules row; empty without times or
// moderator.
str conference_icalendar(int schedule);
// One REQUEST e-mail per usable invitee; true when the sending step was
// reached.
bool send_conference_invitations(int schedule);
// UTC seconds (decimal text) as "YYYYMMDDTHHMMSSZ".
str icalendar_utc_time(const str& seconds);
// "," escaped, CR and LF written as "\r" and "\n", folded at 60 columns.
str icalendar_text(const str& text);
