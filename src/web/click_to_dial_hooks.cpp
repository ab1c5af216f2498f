// Click-to-dial pages and one-shot Basic requests stand-in: both go on with the later steps; completed by the click-to-dial work.
#include "web/request_dispatch.h"

bool handle_click_to_dial_page(http_request&, request_values&) { return false; }
bool handle_one_shot_basic_request(http_request&, request_values&) { return false; }
