#pragma once
// The ids a call hands in, bounded at the command table's boundary: every text value of a member
// named "…Id", at any depth of the arguments a row reads (a record's ids too), holds no more
// characters than any id of its kind that the system or a service makes. A workspace id holds at
// most 64 (the system makes 19); any other (a user, a GitHub Project item, an action, a plan, a
// record) at most 256. A call with a longer one is refused before its handler runs, so nothing is
// read, written or stored for it: "{label} is longer than {max} characters", the label the id's
// name in words ("workspace id", "user id", "GitHub Project item id", "action id", ...). Blanks
// around an id do not count: handlers trim them.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace bv {

// The first id of `values` (the arguments a row reads, in its order) that is too long, refused.
std::expected<void, std::string> check_argument_ids(const std::vector<const json::Node*>& values,
                                                    const std::vector<std::string_view>& keys);

// The words an id's member name stands for: "workspaceId" gives "workspace id", "projectItemId"
// "GitHub Project item id".
std::string id_label(std::string_view key);

}  // namespace bv
