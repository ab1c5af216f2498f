// The server half of SetPlayfile, SetPlaybackSpeed, SetMohFile,
// SetRecording, ChangeRecordFilename and DeleteFile (writers in
// link/media_commands.h). Every file name must stay below the working
// directory: an absolute name or one with a ".." component is refused with
// a log line and never opened, created, renamed or deleted (a play list
// keeps such a word, which the file reader plays as an empty file).
//
// Run by dispatch_srv_soap on the sip_thread_queue worker under
// srv_run_mutex; installed into the link's command table at start-up
// (frame/wiring.cpp). Each handler gets the raw content of its message
// element.
#pragma once

#include "core/str.h"

// Handlers, given the raw content of the message element.
void soap_set_playfile(const str& content);
void soap_set_playback_speed(const str& content);
void soap_set_moh_file(const str& content);
void soap_set_recording(const str& content);
void soap_change_record_filename(const str& content);
void soap_delete_file(const str& content);
