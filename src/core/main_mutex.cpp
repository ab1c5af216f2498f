#include "core/main_mutex.h"

mutex main_mutex;
