#include "admin/frame_hooks.h"
