// The latest CPU load sample, as the new-call limit of the SIP server reads
// it. The sampler runs every 3 seconds (usage_stats.cpp).
#pragma once

// Percent; 0 before the first sample.
int get_cpu_load();
