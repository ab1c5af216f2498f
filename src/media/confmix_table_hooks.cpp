// Stand-in until the conference mixer is built: there are no mixers to remove.
#include "media/confmix_table_hooks.h"

void clear_confmixs() {}
