#include "security/frame_hooks.h"

#include "core/log.h"

std::vector<str> tls_distinguished_names;

void aes_init_tables() {}

int tls_sessions_size() { return 0; }
