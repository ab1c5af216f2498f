#include "frame/core_hooks.h"
#include "frame/startup.h"

int main(int argc, char** argv) {
    install_core_hooks();
    return tolvard_main(argc, argv);
}
