// What a limit on descriptors allows a copy: the prices of what a run keeps
// open, and a budget that never reaches past the limit.
#include <gtest/gtest.h>

#include "descriptor_budget.h"

namespace {

// The table pins exact budgets for chosen limits; the sweep after it checks only the two bounds
// that must hold at every limit.
TEST(DescriptorBudget, FitsTheLimit) {
    struct Case {
        const char* name;
        rlim_t limit;
        // Descriptors already open before the budget is made; the second case's 11 is 3 plus the 8
        // its name says a parent left open.
        rlim_t openAlready;
        unsigned wanted;
        unsigned workers;
        std::size_t waitingFiles;
        int keptDepth;
        // The budget's total, which the cases show may equal the limit (12 of 12) or stay one
        // below it (63 of 64, 1023 of 1024).
        rlim_t mostDescriptors;
        bool keepsNote;
    };
    const Case cases[] = {
        {"the least a run works within: no note", 12, 3, 4, 1, 1, 1, 12, false},
        {"a parent's 8 left open take their share", 20, 11, 1, 1, 1, 1, 20, false},
        {"64: one worker, a few folders deep", 64, 3, 4, 1, 13, 6, 63, true},
        {"the usual 1024", 1024, 3, 4, 4, 344, 31, 1023, true},
        {"a high limit: waiting files and depth have their own bounds", rlim_t{1} << 20, 3, 4, 4, 16384, 64, 33433,
         true},
    };
    for (const Case& c : cases) {
        // Every case runs in one loop, so the trace names the case in any failure.
        SCOPED_TRACE(c.name);
        copytool::DescriptorBudget budget = copytool::budgetWithin(c.limit, c.openAlready, c.wanted);
        EXPECT_EQ(budget.workers, c.workers);
        EXPECT_EQ(budget.waitingFiles, c.waitingFiles);
        EXPECT_EQ(budget.keptDepth, c.keptDepth);
        EXPECT_EQ(budget.mostDescriptors, c.mostDescriptors);
        EXPECT_EQ(budget.keepsNote, c.keepsNote);
    }
    // Limits 12, 19, 26 and on up to 4999, from the table's smallest limit, with 3 open and 4
    // wanted as in its first case.
    for (rlim_t limit = 12; limit < 5000; limit += 7) {
        copytool::DescriptorBudget budget = copytool::budgetWithin(limit, 3, 4);
        // Whatever the limit, the total never passes it and at least one worker is left.
        EXPECT_LE(budget.mostDescriptors, limit) << limit;
        EXPECT_GE(budget.workers, 1u) << limit;
    }
}

}  // namespace
