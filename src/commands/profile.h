// The user-profile commands: list the profiles, and back up and remove an orphaned one.
#pragma once

namespace velmora::app {
class CommandContext;
}

namespace velmora::commands {

void scan_user_profiles_command(app::CommandContext& ctx);
void cleanup_orphan_profile_command(app::CommandContext& ctx);

}  // namespace velmora::commands
