#include "config/process_options.h"

bool run_as_daemon = true;
bool flash_operation = false;
str http_override_directory("html/");
rtimestamp start_time;
bool check_ports = true;
