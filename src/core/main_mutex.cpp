/*
 * Defines main_mutex and a timed pause that drops the caller's single hold.
 */
#include "core/main_mutex.h"

#include <unistd.h>

mutex main_mutex;

void yield_main_mutex(int milliseconds) {
    main_mutex.unlock();
    usleep((useconds_t)milliseconds * 1000);
    main_mutex.lock();
}
