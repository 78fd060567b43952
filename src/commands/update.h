// The self-update commands: is there a newer version, and fetch, verify and install it.
#pragma once

#include <cstdint>
#include <optional>

#include "services/update/updater.h"
#include "utils/event_emitter.h"
#include "utils/json.h"

namespace velmora::app {
class CommandContext;
}

namespace velmora::commands {

void check_update(app::CommandContext& ctx);
void download_and_install_update(app::CommandContext& ctx);

// Emits "update://progress" with the percent.
void emit_update_progress(EventEmitter& app, uint8_t percent);

// received ÷ total × 100 in floating point, limited to 0 … 255 and truncated.
uint8_t update_percent(uint64_t received, uint64_t total);

// The updater settings the commands use: the compiled-in ones, unless a test program (the
// harness) has put others in place before the first command.
services::update::UpdaterSettings updater_settings();
void replace_updater_settings(services::update::UpdaterSettings settings);

// UpdateInfo as the page reads it.
Json update_info(bool available, const std::string& latest, const std::optional<std::string>& notes,
                 const std::optional<std::string>& date);

}  // namespace velmora::commands
