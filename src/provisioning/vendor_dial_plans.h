// The vendor dial plans of "dialplans.xml": by plan name, the dial-plan text
// that each phone vendor's configuration gets.
//
// Read once at start-up; looked up with main_mutex held.
#pragma once

#include <map>
#include <vector>

#include "core/str.h"

struct vendor_dial_plan_line {
    str pattern;  // the vendor the line is for
    str text;     // the dial-plan text for that vendor's phones
};

struct vendor_dial_plan {
    std::vector<vendor_dial_plan_line> lines;  // in file order
    int id = 0;                                // orders the plans as the file does
};

// Plan name in lower case -> plan.
extern std::map<str, vendor_dial_plan> vendor_dial_plans;
// The plan used when a requested one is missing, as the file writes it.
extern str default_vendor_dial_plan;

// Reads "dialplans.xml" through the stored files ("dialplans" root; another
// root changes nothing). A plan named twice keeps the lines of both and the
// later id.
void load_dial_plans();
// The same for a text.
void read_dial_plans(const str& text);

// The text of the plan's first line whose pattern equals the vendor
// (ignoring case); the default plan stands in for a missing one. Empty when
// neither plan exists, or with "Could not find a dial plan for vendor %s"
// when the plan has no line for the vendor.
str find_vendor_dial_plan(const str& plan, const str& vendor);
