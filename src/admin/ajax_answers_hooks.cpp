// Stand-in left of the XML answers of the web interface: the long polls' time limit and the recording list, until their users move.
#include "admin/ajax_answers.h"


std::vector<str> ajax_requests;
int ajax_poll_wait_ms = 120000;
