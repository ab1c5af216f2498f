// What a caller hears and what is recorded: SetPlayfile (list and
// single-leg forms), SetPlaybackSpeed, SetMohFile, SetRecording,
// ChangeRecordFilename and DeleteFile: their writers (call-control side,
// under main_mutex), and expand_audio_file_list, which turns the
// call-control half's audio references into file paths before any file
// name crosses the link. The handlers, which refuse every file name that
// leaves the working directory, are media's (media/media_commands.h).
#pragma once

#include <vector>

#include "core/str.h"

// The list with every "$a", "$t" and "$m" reference replaced: "$a" by
// "audio_" and the prompt language of the leg's call (found once per
// list), "$t" by "audio_" and the tone language of the call's domain, "$m"
// by "audio_moh"; other words unchanged; words joined by single spaces.
// The leg reference is the leg number as the `legs` row keeps it (empty:
// no call). Reads `legs`, `cobjs`, `domains` and the settings.
str expand_audio_file_list(const str& leg, const str& list);
// The words of an audio file list: runs of spaces separate them, and a
// carriage return or line feed ends the list.
std::vector<str> split_audio_words(const str& list);
// The music-on-hold source as SetMohFile sends it: "file:" sources become
// paths ("file:jazz.wav" -> "$m/jazz.wav" -> "audio_moh/jazz.wav"); any
// other source (a stream "rtp:5000") only passes the expansion.
str normalise_moh_source(const str& leg, const str& source);

// Writers.
void srv_set_playfile(const std::vector<str>& legs, const str& files, bool cache, bool loop, bool alert);
void srv_set_playfile_speed(const str& leg, const str& files, bool cache, bool loop, const str& speed);
void srv_set_playback_speed(const str& leg, int speed);
void srv_set_moh_file(const str& leg, const str& source, int target, int step);
void srv_set_recording(const str& leg, const str& id, const str& file, bool compress, bool append);
void srv_change_record_filename(const str& leg, const str& id, const str& file);
void srv_delete_file(const str& path);
