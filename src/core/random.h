// Random values for tags, branches, Call-IDs, boundaries, nonces, keys and
// generated passwords. Every value comes from the kernel's random source
// (getrandom), so none can be predicted from earlier ones; safe from any
// thread. Small requests come from a per-thread block of kernel output
// (see random.cpp), so tags and nonces cost no system call each.
#pragma once

#include "core/str.h"

// A value from 0 to RAND_MAX (the range of the libc generator it replaces).
int random_number();
// n random bytes; empty when n < 1.
str random_bytes(int n);
// n characters from "0123456789abcdefghijklmnopqrstuvwxyz", each equally likely.
str random_string(int n);
// n lower-case hex digits.
str random_hex(int n);
// Fills a caller's area with random bytes.
void random_fill(void* p, int n);
