// The files stored inside the program, as the build writes them
// (tools/embed_files, from webfiles/manifest.txt): scrambled bytes in
// writable arrays, listed in registration order. register_stored_files
// restores them in place once at start-up.
#pragma once

#include <cstdint>

struct stored_file_entry {
    const char* name;
    int category;          // 0 e-mail templates .. 7 provisioning templates
    unsigned char* data;   // scrambled until registered
    int32_t size;
};

extern stored_file_entry stored_file_table[];
extern const int stored_file_count;
