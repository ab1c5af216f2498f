// Money texts and the credit of accounts.
//
// A money text is an optional "-", integer digits, and optionally "." and
// fraction digits ("12", "0.05", "3.125"). The sign belongs to the integer
// part only and the fraction is always added: minus 0.10 is written
// "-1.90". Arithmetic is digit-exact: results keep as many fraction digits
// as the longer operand, trailing zeros included, and nothing is rounded or
// converted to floating point. Texts that are not numbers read as 0.
//
// Integer part and fraction are held in 64 bits: a part of more than 18
// digits lies outside what the arithmetic can hold exactly and reads as 0
// (with a log line) instead of wrapping around.
//
// Caller holds main_mutex for has_credit and charge_credit (they read and
// write users and domains); the arithmetic takes no lock.
#pragma once

#include "core/str.h"

// a plus b; an empty operand gives the other one unchanged.
str decimal_add(const str& a, const str& b);
// a minus b; an empty b gives a unchanged, an empty a reads as 0.
str decimal_sub(const str& a, const str& b);
// True when a is less than b.
bool decimal_less(const str& a, const str& b);

// True when the account's balance covers the amount (an equal balance is
// enough). The balance is users.credit, or the domain's credit when the
// account has none of its own.
bool has_credit(int account, const str& amount);
// Debits the amount from that same balance and saves the row. Unchecked:
// the balance may go below zero.
void charge_credit(int account, const str& amount);
