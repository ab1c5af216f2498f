// The SOAP envelope of an agent group's notification to its outside server
// (the ACDWelcome request). No state: any thread.
#pragma once

#include "core/str.h"

struct acd_call_info;

// The envelope whose body is an ACDWelcome element with the queue's URI and
// one Element of the record's fields; Extension, Agent and Reason only when
// not empty. Every text is XML-escaped.
str build_acd_welcome_body(const str& queue_uri, const acd_call_info& record);
