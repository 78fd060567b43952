// Process entry: the "--activate-usn" switch, else the normal start-up.
#include "app/run.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    velmora::platform::prepare_console();
    return velmora::app::main_entry(argc, argv);
}
