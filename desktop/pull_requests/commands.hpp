#pragma once
// The pull request commands of the command table.

namespace bv {

class CommandTable;

void register_pull_request_commands(CommandTable& table);

}  // namespace bv
