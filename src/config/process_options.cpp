#include "config/process_options.h"

bool run_as_daemon = true;
bool flash_operation = false;
str http_override_directory("html/");
rtimestamp start_time;
bool check_ports = true;
std::atomic<int> http_thread_count{0};

int get_http_thread_count() { return http_thread_count.load(); }
