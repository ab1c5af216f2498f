#include "security/frame_hooks.h"

std::vector<str> tls_distinguished_names;

int tls_sessions_size() { return 0; }
