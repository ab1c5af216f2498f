#include "config/domain_language.h"

#include "config/identity.h"
#include "config/settings.h"
#include "config/table.h"

str get_domain_audio_language(int domain) {
    str lang = domains.get(domain, str("lang_audio"));
    if (!lang.empty()) return lang;
    lang = get_setting(s_language_audio);
    return lang.empty() ? str("en") : lang;
}

str get_domain_tone_language(int domain) {
    str lang = domains.get(domain, str("lang_tones"));
    if (!lang.empty()) return lang;
    lang = get_setting(s_language_tones);
    return lang.empty() ? str("en") : lang;
}

str get_account_domain_audio_language(int account) { return get_domain_audio_language(get_user_domain(account)); }
