#pragma once

#include <QtGlobal>

#include <vector>

// A shortest edit script between two sequences of numbers (lines already
// turned into numbers, equal lines equal numbers).
struct EditScript {
    std::vector<bool> removed;  // per element of the old sequence
    std::vector<bool> inserted; // per element of the new sequence
};

// The greedy search keeps one row of furthest-reaching positions per edit
// step so that it can walk back; that record grows with the square of the
// difference. Beyond this many stored positions (64 MB, reached at a
// difference of about 4,000 lines) a linear-space search takes over.
inline constexpr qint64 kEditScriptTraceBudget = 16LL * 1024 * 1024;

// Within the budget the script is the one of the textbook greedy O(ND)
// search, whose tie-breaking decides which of several shortest scripts comes
// out (A,B against B,A removes A, keeps B and adds A). Beyond it the script is
// still a shortest one, found in linear space.
EditScript shortestEditScript(const std::vector<int>& a, const std::vector<int>& b,
                              qint64 traceBudget = kEditScriptTraceBudget);
