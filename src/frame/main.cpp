#include "frame/wiring.h"
#include "frame/startup.h"

int main(int argc, char** argv) {
    wire_subsystems();
    return tolvard_main(argc, argv);
}
