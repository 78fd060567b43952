// velmora-startup-probe: the program's entry and start-up with a window host that returns at
// once, so that tests can run the whole start-up (arguments, logging, crash hook, the context
// built on its 8 MiB thread) without a display. Everything but the window is the program's own.
#include "app/app_context.h"
#include "app/run.h"
#include "app/shell_entry.h"
#include "platform/console.h"
#include "platform/window_host.h"

namespace {

const unsigned char kNoBytes[1] = {0};
const velmora::app::EmbeddedAsset kPage[] = {{"/index.html", kNoBytes, 0, 0}};

}  // namespace

int main(int argc, char** argv) {
    velmora::platform::prepare_console();
    velmora::app::install_shell_platform({
        [] { return velmora::app::build_app_context_from(kPage, "probe"); },
        [](const velmora::app::AppContext&, velmora::platform::CallHandler) {
            return velmora::Result<int>(0);
        },
    });
    return velmora::app::main_entry(argc, argv);
}
