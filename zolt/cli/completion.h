// What Tab completes in a script line: box paths, the messages of the box the
// line starts with, host commands and what they take.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zolt/patcher.h"

namespace zolt::cli {

struct Candidate {
    std::string text;   // what replaces the word, in the atom text form (quoted as needed)
    std::string label;  // what a list of candidates shows: a path's last level, a name
    bool whole = true;  // ends the word (a space follows); false for a level ("voice::")
};

struct Completion {
    size_t start = 0;                   // where the word being completed starts in the line
    std::vector<Candidate> candidates;  // sorted by label
};

// Main thread. The candidates for the word that ends `line` (the text before
// the cursor) in the patch `top` (null: a closed patch, so only host commands).
Completion complete(Patcher* top, std::string_view line);

// The longest text every candidate starts with.
std::string common_prefix(const std::vector<Candidate>& candidates);

}  // namespace zolt::cli
