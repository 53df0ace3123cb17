// Pinned outputs of whole pipelines, kept in data files rather than in the
// test sources: tests/references/<set>.txt, one "name value" line per output
// (the value in hex, lines starting with '#' are comments), where <set> is
// the test folder whose tests read it.
//
// A test compares what it computed with the stored value. With
// NORB_UPDATE_REFERENCES=1 in the environment (scripts/update_references.sh)
// the first value a run computes for a name is written into the file
// instead; later values of the same name in that run (the other kernel
// forms, the scalar form coming first) are compared with it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace norbtest {

// Path of tests/references/<set>.txt.
std::string ReferencePath(const std::string &set);
// Whether `value` is the pinned output `name` of `set` (see above); a
// failure names the file and both values.
::testing::AssertionResult MatchesReference(const std::string &set, const std::string &name, uint64_t value);

}  // namespace norbtest
