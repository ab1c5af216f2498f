#include "admin/frame_hooks.h"

int current_ajax_acd_agents_size() { return 0; }
int current_ajax_acd_calls_size() { return 0; }
