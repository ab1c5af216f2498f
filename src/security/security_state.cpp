#include "security/security_state.h"

std::vector<str>& tls_distinguished_names = tls::distinguished_names;
