#include "config/recording_paths.h"

str personal_greeting_path(int account, const str& greeting) {
    return str::format("recordings/personal%d-%s.wav", account, greeting);
}

str ringback_recording_path(int account) { return str::format("recordings/ringback%d.wav", account); }

str name_recording_path(int account) { return str::format("recordings/name%d.wav", account); }
