// The CSTA answer-call service: the device of that leg is asked to answer
// (SendNotifyTalk with Event "talk"). Runs under main_mutex.
#pragma once

#include "core/str.h"

void csta_answer_call(const str& leg_call_id);
