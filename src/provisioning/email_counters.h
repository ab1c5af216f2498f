// The e-mail client's delivery counters. The SNMP agent serves them (items
// 7 to 9) and the status pages and mails show them; the e-mail thread
// (messaging/email_client.cpp) counts into them. They live here, below the
// e-mail client, so that the agent reads them without reaching up into
// messaging.
//
// Relaxed atomics: written by the e-mail thread, read by any thread without
// a lock, as a snapshot.
#pragma once

#include <atomic>
#include <cstdint>

struct email_counters {
    std::atomic<uint32_t> delivered{0};     // messages that reached the server
    std::atomic<uint32_t> failed{0};        // attempts that ended rejected or failed
    std::atomic<uint32_t> last_failed{0};   // 1 after a failed attempt, 0 after a delivery
};
inline email_counters email_statistics;
