// The table of conference mixers as the link's Reset needs it.
#pragma once

// Removes every conference mixer.
void clear_confmixs();
