// Kernel equality harness: every entry of every kernel family's record in
// every form this processor runs against the scalar form, byte for byte,
// outputs and guard bytes alike; with NORB_HARNESS_BENCH set, both timed in
// the same loop.
//
// Each family (FilterKernels, DehazeKernels, ...) has one table in its
// <family>_cases.cpp: a row HARNESS_ENTRY(Record, field, RunMyCase, cases)
// per record entry, checked at compile time to name every field of the
// record once. Adding an entry: write one function
// `void RunMyCase(const InstanceKernels &k, const KernelCase &c, KernelRun *out)`
// that
//   1. makes every input and output with out->Buffer(bytes, misalign, fill)
//      (guarded, at the case's misalignment), fills the inputs from the case
//      with FillPlane / FillRandom (same bytes for every record: derive all
//      content from c.seed and c.pattern only),
//   2. calls the entry of `k` (and any other entries the operation chains)
//      inside out->Call([&] { ... }),
//   3. registers each output with out->AddOutput(name, buffer, element
//      size, elements per row);
// then add its row to the family's table (a cases function other than
// nullptr can adapt the standard geometries, e.g. to add large planes). A
// new family is one more table and one more line in kFamilies below.
//
// For each form above scalar whose entry differs from every form compared
// before it, the harness runs the case on the scalar records and on the
// scalar records with that one entry taken from the form; a mismatch names
// the entry, form, seed, case and the first differing coordinate.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kernels/kernel_families.h"
#include "support/forms.h"
#include "support/kernel_harness.h"

namespace {

using kernel_harness::EntryCase;
using kernel_harness::KernelFamily;

const KernelFamily *const kFamilies[] = {&kFilterFamily, &kDehazeFamily, &kDenoiseFamily, &kLowLightFamily, &kWBFamily};

struct FamilyEntry {
    const KernelFamily *family;
    const EntryCase *entry;
};
void PrintTo(const FamilyEntry &e, std::ostream *os) { *os << e.family->name << "." << e.entry->name; }

std::vector<FamilyEntry> AllEntries() {
    std::vector<FamilyEntry> all;
    for (const KernelFamily *family : kFamilies)
        for (size_t i = 0; i < family->count; ++i) all.push_back(FamilyEntry{family, &family->entries[i]});
    return all;
}

// The families' records tile InstanceKernels: every record of an instance
// has a table (each table covers its own record, checked where it is defined).
TEST(KernelFamilies, EveryRecordOfAnInstanceHasATable) {
    std::vector<bool> covered(sizeof(InstanceKernels), false);
    for (const KernelFamily *family : kFamilies) {
        for (size_t b = family->offset; b < family->offset + family->size; ++b) {
            ASSERT_LT(b, covered.size()) << family->name;
            EXPECT_FALSE(covered[b]) << family->name << " overlaps another family at byte " << b;
            covered[b] = true;
        }
    }
    for (size_t b = 0; b < covered.size(); ++b) EXPECT_TRUE(covered[b]) << "no family holds byte " << b;
}

class KernelEquality : public ::testing::TestWithParam<FamilyEntry> {};

TEST_P(KernelEquality, EveryFormGivesTheScalarFormsBytes) {
    const KernelFamily &family = *GetParam().family;
    const EntryCase &entry = *GetParam().entry;
    const InstanceKernels &scalar = norbtest::KernelsAt(SimdForm::kScalar);
    const int32_t repeats = kernel_harness::BenchRepeats();
    std::vector<std::string> compared = {kernel_harness::EntryBytes(family, entry, scalar)};
    double scalar_seconds = -1.0;
    for (SimdForm form : norbtest::RunnableForms()) {
        const InstanceKernels &k = norbtest::KernelsAt(form);
        const std::string bytes = kernel_harness::EntryBytes(family, entry, k);
        bool seen = false;
        for (const std::string &b : compared) seen = seen || b == bytes;
        if (seen) continue;
        compared.push_back(bytes);
        const InstanceKernels candidate = kernel_harness::WithEntryOf(family, entry, scalar, k);
        EXPECT_EQ("", kernel_harness::CompareRecords(family, entry, scalar, candidate, SimdFormName(form)));
        if (repeats > 0) {
            size_t cases = 0;
            if (scalar_seconds < 0) scalar_seconds = kernel_harness::TimeRecords(entry, scalar, repeats);
            const double seconds = kernel_harness::TimeRecords(entry, candidate, repeats, &cases);
            std::printf("%s.%s, its %zu cases once: scalar %.3f ms, %s %.3f ms (x%.2f; mean of %d runs)\n", family.name,
                        entry.name, cases, 1e3 * scalar_seconds / repeats, SimdFormName(form), 1e3 * seconds / repeats,
                        seconds > 0 ? scalar_seconds / seconds : 0.0, repeats);
        }
    }
    if (compared.size() == 1) GTEST_SKIP() << "no vector form of " << family.name << "." << entry.name << " runs here";
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelEquality, ::testing::ValuesIn(AllEntries()),
                         [](const ::testing::TestParamInfo<FamilyEntry> &info) {
                             return std::string(info.param.family->name) + "_" + info.param.entry->name;
                         });

}  // namespace
