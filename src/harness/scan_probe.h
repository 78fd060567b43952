// `harness_scan_with_index` {config}: one scan session whose selection is the system scanner
// plus a probe that waits for the volume index (as the large-file scanner does), so that the
// index pre-build, the change-journal activation and its retry run through the harness before
// such scanners exist. The probe's category `index_probe` has one item whose size is the
// number of index records it received (none: no item).
#pragma once

#include "app/command_context.h"

namespace velmora::harness {

void scan_with_index(app::CommandContext& ctx);

}  // namespace velmora::harness
