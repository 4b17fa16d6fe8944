#include <gtest/gtest.h>

#include <vector>

#include "app/recovery/ScanClock.h"

using ovk::ScanClock;

namespace {

struct Step {
    enum Kind { Report, Tick } kind;
    int percent;
    double seconds;
    double elapsed;   // expected afterwards
    double remaining; // expected afterwards; negative: unknown
};

struct Case {
    const char* name;
    double carried;
    int startPercent;
    std::vector<Step> steps;
};

// The time a scan took and the time it still needs, as a user reads them
// along a run: never a guess before a pace shows, smoothed, counting down
// between reports, carried across continuations.
TEST(ScanClock, ElapsedAndRemainingAlongARun)
{
    const Case cases[] = {
        {"a new scan at an even pace",
         0,
         0,
         {{Step::Tick, 0, 1, 1, -1},
          {Step::Report, 1, 2, 2, -1},
          {Step::Report, 10, 10, 10, 90},
          {Step::Tick, 0, 11, 11, 89},
          {Step::Tick, 0, 12, 12, 88},
          {Step::Report, 20, 20, 20, 80}}},
        {"a pace that jumps moves the estimate part of the way",
         0,
         0,
         {{Step::Report, 10, 10, 10, 90}, {Step::Report, 50, 20, 20, 0.7 * 80 + 0.3 * 20}}},
        {"a continuation counts on from the saved time and takes its pace from its own start",
         100,
         -1,
         {{Step::Report, 60, 1, 101, -1},
          {Step::Report, 60, 5, 105, -1},
          {Step::Report, 70, 11, 111, 30}}},
        {"time never runs backwards",
         0,
         0,
         {{Step::Tick, 0, 5, 5, -1}, {Step::Tick, 0, 4.9, 5, -1}, {Step::Report, 100, 6, 6, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanClock clock;
        clock.start(c.carried, c.startPercent);
        EXPECT_DOUBLE_EQ(clock.elapsed(), c.carried);
        EXPECT_LT(clock.remaining(), 0);
        int at = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(at++);
            if (step.kind == Step::Report)
                clock.report(step.percent, step.seconds);
            else
                clock.tick(step.seconds);
            EXPECT_DOUBLE_EQ(clock.elapsed(), step.elapsed);
            if (step.remaining < 0)
                EXPECT_LT(clock.remaining(), 0);
            else
                EXPECT_NEAR(clock.remaining(), step.remaining, 1e-9);
        }
    }
}

} // namespace
