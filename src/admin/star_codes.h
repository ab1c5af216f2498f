// The factory star codes of a new domain.
//
// Caller holds main_mutex.
#pragma once

// Writes the 44 code_ columns of the domains row (overwriting what is
// there), then saves the row once.
void set_default_star_codes(int domain);

// Writes the factory code into each code_ column of the row that is empty,
// leaving the others as they are; does not save the row. True when it
// wrote anything.
bool fill_empty_star_codes(int domain);
