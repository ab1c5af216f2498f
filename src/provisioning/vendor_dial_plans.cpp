#include "provisioning/vendor_dial_plans.h"

#include "config/web_pages.h"
#include "core/log.h"
#include "core/xml.h"

std::map<str, vendor_dial_plan> vendor_dial_plans;
str default_vendor_dial_plan;

namespace {

// Numbers the plans in the order they are read, over all loads.
int next_dial_plan_id = 1;

}  // namespace

void read_dial_plans(const str& text) {
    xml_node root = xml_node::parse(text, true);
    if (root.name() != "dialplans") return;
    default_vendor_dial_plan = root.get_attribute(str("default"));
    for (const xml_node& element : root.child_elements()) {
        if (element.name() != "plan") continue;
        str name = element.get_attribute(str("name")).to_lower();
        if (name.empty()) continue;
        vendor_dial_plan& plan = vendor_dial_plans[name];
        plan.id = next_dial_plan_id++;
        for (const xml_node& line : element.child_elements())
            if (line.name() == "vendor") plan.lines.push_back({line.get_attribute(str("pattern")), line.value()});
    }
}

void load_dial_plans() { read_dial_plans(web_pages::get_file_text(str("dialplans.xml"))); }

str find_vendor_dial_plan(const str& plan_name, const str& vendor) {
    auto plan = vendor_dial_plans.find(plan_name);
    if (plan == vendor_dial_plans.end()) plan = vendor_dial_plans.find(default_vendor_dial_plan);
    if (plan == vendor_dial_plans.end()) return str();
    for (const vendor_dial_plan_line& line : plan->second.lines)
        if (line.pattern.equals_nocase(vendor)) return line.text;
    if (log_enabled(LOG_TFTP, 7))
        write_log(LOG_TFTP, 7, str::format("Could not find a dial plan for vendor %s", vendor), str::null);
    return str();
}
