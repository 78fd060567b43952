// Commands that exist only in the test harness, behind its "--test-commands" flag, to exercise
// the command machinery (overlapping calls, argument decoding, abnormal ends, event order)
// before the program's own commands exist.
#pragma once

#include <span>

#include "app/command_table.h"

namespace velmora::harness {

std::span<const app::CommandEntry> test_commands();

}  // namespace velmora::harness
