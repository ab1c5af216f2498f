#include "security/frame_hooks.h"

#include "core/log.h"

std::map<str, certificate> certificate::certmap;
mutex certificate::m;
std::vector<str> tls_distinguished_names;

void load_trusted_certificates() {
    if (log_enabled(LOG_TLS, 5))
        write_log(LOG_TLS, 5, str("TLS: trusted certificates are not read yet"), str::null);
}

void certificate::load_default() {}

certificate certificate::store(const str& role, const str& name, const str& chain, const str& private_key) {
    certificate c;
    c.role = role;
    c.name = name;
    c.chain = chain;
    c.private_key = private_key;
    mutex_holder h(m);
    certmap[role + str(" ") + name.to_lower()] = c;
    return c;
}

int tls_sessions_size() { return 0; }
