// The command table: the one handler for every named call from the page.
//
// Each command is one line in `command_table()` (command_table.cpp), in the table's fixed
// order. A command whose body is not built yet simply has no line and is answered, like any
// unknown name, with "Command {} not found" by the shell.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/command_context.h"
#include "app/shell.h"
#include "utils/json.h"

namespace velmora::app {

using CommandBody = void (*)(CommandContext&);

enum class RunOn {
    Executor,    // started as a task on the shell's runtime
    MainThread,  // answered at once by the dispatching thread
};

struct CommandEntry {
    std::string_view name;
    CommandBody body;
    RunOn run_on = RunOn::Executor;
};

// The program's commands, in table order.
std::span<const CommandEntry> command_table();

// Routes one call: true when `name` is in the table (the command answers through `responder`),
// false for any other name (the caller rejects with not_found_message). Never blocks.
bool dispatch_command(std::string_view name, Json args, Responder responder, AppHandle& app);

// The same routing over another table (the test harness adds its own test commands).
bool dispatch_in_table(std::span<const CommandEntry> table, std::string_view name, Json args,
                       Responder responder, AppHandle& app);

// "Command {} not found".
std::string not_found_message(std::string_view name);

// The body of `get_update_version_info`: the running version, no update.
void get_update_version_info(CommandContext& ctx);

}  // namespace velmora::app
