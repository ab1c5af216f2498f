// The factory star codes of a new domain.
//
// Caller holds main_mutex.
#pragma once

// Writes the factory code into each of the 44 code_ columns of the row
// that is empty (a new domain: all of them), leaving the others as they
// are; does not save the row. True when it wrote anything.
bool fill_empty_star_codes(int domain);
