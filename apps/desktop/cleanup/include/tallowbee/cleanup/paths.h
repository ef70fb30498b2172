// The one path comparison of the review, the approvals, the deletion outcomes and the progress
// relay: two paths are the same when their normalized forms are byte-equal.
#pragma once

#include <string_view>

namespace tallowbee::cleanup {

bool same_normalized_path(std::string_view a, std::string_view b);

}  // namespace tallowbee::cleanup
