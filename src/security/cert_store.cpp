// The process-wide store of certificate records and the built-in
// certificate (see x509.h).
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
// installation can replace them; the key is a secret, so the settings store
// keeps it by the secret-setting rules (never exported, settings file 0600).
namespace {
certificate::builtin_source_fn builtin_source = nullptr;
}

void certificate::set_builtin_source(builtin_source_fn source) { builtin_source = source; }

str certificate::builtin_certificate_pem() {
    return builtin_source ? builtin_source(str("builtin_certificate")) : str(builtin_certificate);
}

str certificate::builtin_private_key_pem() {
    return builtin_source ? builtin_source(str("builtin_private_key")) : str(builtin_private_key);
}

void certificate::load_default() {
    certificate c;
    c.set_pem(c_domain, builtin_certificate_pem(), builtin_private_key_pem());
    mutex_holder h(m);
    certmap[c_default] = c;
}
