// Process entry: the "--activate-usn" switch, else the normal start-up.
#include "app/app_context.h"
#include "app/run.h"
#include "app/shell_entry.h"
#include "platform/console.h"
#include "platform/window_host.h"

int main(int argc, char** argv) {
    velmora::platform::prepare_console();
    velmora::app::install_shell_platform({
        [] { return velmora::app::build_app_context(); },
        &velmora::platform::run_window_host,
    });
    return velmora::app::main_entry(argc, argv);
}
