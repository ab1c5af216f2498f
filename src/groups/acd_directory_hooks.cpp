// Stand-in until the ACD queues are built: each request is only written down in acd_directory_requests and the directory is empty.
#include "groups/acd_directory.h"

std::vector<str> acd_directory_requests;

str acd_queue_directory(int domain, int queue) {
    if (acd_directory_requests.size() >= 1024)
        acd_directory_requests.erase(acd_directory_requests.begin(), acd_directory_requests.begin() + 512);
    acd_directory_requests.push_back(str::format("acd_queue_directory %d %d", domain, queue));
    return str();
}
