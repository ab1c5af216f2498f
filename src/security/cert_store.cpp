// The process-wide store of certificate records and the built-in
// certificate (see x509.h).
#include "config/settings.h"
#include "security/builtin_certificate.h"
#include "security/x509.h"

std::map<str, certificate> certificate::certmap;
mutex certificate::m;

static str store_key(const str& role, const str& name) { return role + str(" ") + name.to_lower(); }

certificate certificate::store(const str& role, const str& name, const str& certificate_pem, const str& key_pem) {
    certificate c;
    // Parse only: storing never verifies and never looks into the store.
    c.set_pem(c_default, certificate_pem, key_pem);
    str key = store_key(role, name);
    mutex_holder h(m);
    certmap[key] = c;
    return c;
}

void certificate::remove(const str& role, const str& name) {
    str key = store_key(role, name);
    mutex_holder h(m);
    certmap.erase(key);
}

bool certificate::exists(const str& role, const str& name) {
    str key = store_key(role, name);
    mutex_holder h(m);
    return certmap.count(key) != 0;
}

certificate certificate::find(const str& role, const str& name) {
    str key = store_key(role, name);
    certificate c;
    mutex_holder h(m);
    auto it = certmap.find(key);
    if (it != certmap.end()) {
        c = it->second;
    } else if (role == c_domain) {
        it = certmap.find(c_default);
        if (it != certmap.end()) c = it->second;
    }
    return c;
}

// The built-in certificate and key are settings of their own, so an
// installation can replace them; the key is a secret and follows the
// secret-setting rules (never exported, settings file 0600).
void certificate::register_settings() {
    static const bool registered = [] {
        register_secret_setting(str("builtin_certificate"), str(builtin_certificate));
        register_secret_setting(str("builtin_private_key"), str(builtin_private_key));
        return true;
    }();
    (void)registered;
}

str certificate::builtin_certificate_pem() {
    register_settings();
    return get_secret_setting(str("builtin_certificate"));
}

str certificate::builtin_private_key_pem() {
    register_settings();
    return get_secret_setting(str("builtin_private_key"));
}

void certificate::load_default() {
    certificate c;
    c.set_pem(c_domain, builtin_certificate_pem(), builtin_private_key_pem());
    mutex_holder h(m);
    certmap[c_default] = c;
}
