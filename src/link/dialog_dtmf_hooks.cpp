// Stand-in until the dialog progress events are written: DialogDTMF is not posted.
#include "link/dialog_dtmf_hooks.h"

void ctrl_dialog_dtmf(int, const str&) {}
