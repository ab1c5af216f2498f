// Shared between the template evaluator and the file generator: the state of
// one evaluation across its nested levels. Caller holds main_mutex.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/str.h"

struct pnp_run {
    int depth = 0;             // "parameter" nesting
    int64_t written = 0;       // bytes written by all levels
    bool too_big = false;      // the output budget ran out: the result is empty
    bool mask_secrets = false; // for the log copy: secrets written as "****"
};

// expand_pnp_template, optionally masking the secret variables.
str expand_pnp_template_run(const str& text, const str& name, const str& encoding, const std::vector<int>& accounts,
                            const std::map<str, str>& attributes, int64_t index, bool mask_secrets);
