// Checks a logged sequence against the expected one, item by item: as many
// items, each matching the one at its place. A failure lists both sequences
// side by side and marks the first place where they part.
//
// The item types supply, beside themselves (found by argument-dependent
// look-up):
//   bool Matches(const Got& got, const Want& want)
//   std::string Describe(const Got& item), std::string Describe(const Want& item)
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace coretest {

template <typename Got, typename Want>
::testing::AssertionResult MatchSequence(const std::vector<Got>& got, const std::vector<Want>& want) {
    const size_t common = std::min(got.size(), want.size());
    size_t first = 0;
    while (first < common && Matches(got[first], want[first])) ++first;
    if (first == got.size() && first == want.size()) return ::testing::AssertionSuccess();

    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << got.size() << " logged, " << want.size() << " expected; they part at " << first << ":\n";
    for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
        failure << (i == first ? "> " : "  ") << i << "  logged " << (i < got.size() ? Describe(got[i]) : "-")
                << "  expected " << (i < want.size() ? Describe(want[i]) : "-") << "\n";
    }
    return failure;
}

}  // namespace coretest
