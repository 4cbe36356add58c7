#pragma once
// The command rows of the active-task pipeline; all synchronous.

namespace bv {

class CommandTable;

void register_active_task_pipeline_commands(CommandTable& table);

}  // namespace bv
