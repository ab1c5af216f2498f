// The one fuzzing program: every target's entry point is compiled under a
// name of its own (tolvard_fuzz_<target>), and the program runs the target
// named by the link it was started through (build/<target> ->
// tolvard_fuzz), so the targets share one link of the libraries instead of
// one each.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_targets.h"   // generated: TOLVARD_FUZZ_TARGET(name) per target

#define TOLVARD_FUZZ_TARGET(name) extern "C" int tolvard_fuzz_##name(const uint8_t* data, size_t size);
TOLVARD_FUZZ_TARGETS
#undef TOLVARD_FUZZ_TARGET

namespace {

struct target {
    const char* name;
    int (*run)(const uint8_t* data, size_t size);
};

#define TOLVARD_FUZZ_TARGET(name) {#name, tolvard_fuzz_##name},
const target targets[] = {TOLVARD_FUZZ_TARGETS};
#undef TOLVARD_FUZZ_TARGET

int (*chosen)(const uint8_t* data, size_t size) = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const char* program = *argc > 0 ? (*argv)[0] : "";
    const char* slash = strrchr(program, '/');
    const char* name = slash ? slash + 1 : program;
    for (const target& t : targets)
        if (strcmp(t.name, name) == 0) chosen = t.run;
    if (!chosen) {
        fprintf(stderr, "%s: start this program through a link named after a target:", name);
        for (const target& t : targets) fprintf(stderr, " %s", t.name);
        fprintf(stderr, "\n");
        exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return chosen(data, size); }
