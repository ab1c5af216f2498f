// Stand-in until automatic callbacks are built: each request is only written down in auto_callback_requests.
#include "voice/auto_callback.h"

#include <vector>

#include "core/str.h"

std::vector<str> auto_callback_requests;

void check_auto_callback(int account) {
    if (auto_callback_requests.size() >= 1024)
        auto_callback_requests.erase(auto_callback_requests.begin(), auto_callback_requests.begin() + 512);
    auto_callback_requests.push_back(str::format("check_auto_callback %d", account));
}
