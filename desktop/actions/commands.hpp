#pragma once

namespace bv {

class CommandTable;

// The commands of the action queue, approvals, the execution policy, plan drafting, command
// actions, the executors and the execution records.
void register_action_commands(CommandTable& table);

}  // namespace bv
