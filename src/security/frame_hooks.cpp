#include "security/frame_hooks.h"

std::vector<str>& tls_distinguished_names = tls::distinguished_names;
