// Languages that the administration pages show for a domain.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// The domain's lang_audio, else the system setting language_audio, else
// "en"; never fails.
str get_domain_audio_language(int domain);
// The domain's lang_tones, else language_tones, else "en".
str get_domain_tone_language(int domain);
// get_domain_audio_language of the account's domain.
str get_account_domain_audio_language(int account);
