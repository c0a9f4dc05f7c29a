// What differs between what two storage objects hold.
#pragma once

#include <string>
#include <vector>

#include "presets_patch.h"

namespace zolt::cli {

// One line per difference, `a` and `b` named by their labels: the object's
// name; slots only in one; for each slot in both, its name and its lock;
// clients only in one; for each client in both, whether it is off; then for
// each slot in both, ascending, and each client in both, in a's order, the
// values that differ (a missing value and an empty one differ). Empty when
// they hold the same.
std::vector<std::string> differences(const Holding& a, const std::string& a_label, const Holding& b,
                                     const std::string& b_label);

}  // namespace zolt::cli
