#include "sipserver/cpu_load.h"

#include "sipserver/usage_stats.h"

int get_cpu_load() { return cpu_usage.last_sample.load(std::memory_order_relaxed); }
