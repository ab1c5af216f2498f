#include "admin/upkeep.h"
