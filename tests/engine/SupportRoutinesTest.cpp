/*
 * Pins down exact results of the engine's time conversions, pointer and text helpers, tick
 * counter, lock and event. Conversions that depend on the time zone run in a fixture that holds
 * the process at UTC. The lock and event tests use a second thread where the outcome depends on
 * who calls or on a call that blocks, and they must release that thread before its future is read.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "engine/core/BCSmallFunction.h"
#include "engine/core/BCSyncObj.h"
#include "engine/core/BCTime.h"
#include "tests/Patience.h"

namespace {

using namespace std::chrono_literals;

// Copies by explicit length, so the comparison covers the whole string and does not end at an
// embedded zero.
std::u16string text(const BString& s) { return std::u16string(s.Buffer(), s.Length()); }

// Sets the process-wide TZ to UTC for one test and puts the old state back. hadTz keeps an unset
// variable apart from one set to an empty text.
class LocalTimeZone : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        // Copied before setenv, which may invalidate the pointer getenv returned.
        saved = tz ? tz : "";
        hadTz = tz != nullptr;
        setenv("TZ", "UTC", 1);
        // The C library keeps its own idea of the zone, so it has to be told to read TZ again,
        // here and after the restore.
        tzset();
    }
    void TearDown() override
    {
        if (hadTz)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::string saved;
    bool hadTz = false;
};

TEST(EngineTime, NtfsTimesBeforeTheFirstUnixSecondAreRefused)
{
    // 77 is a marker: finding it again after a refusal shows that the output was left untouched.
    unsigned long long out = 77;
    // NTFS time counts 100 ns steps from 1601. This value is 10000000 steps past 1970, exactly one
    // second; one step less would round down to second 0 and is refused.
    EXPECT_TRUE(BCTime::NtfsTimeToCTime(116444736010000000ull, out));
    EXPECT_EQ(out, 1u);
    out = 77;
    EXPECT_FALSE(BCTime::NtfsTimeToCTime(116444736009999999ull, out));
    EXPECT_EQ(out, 77u);
    EXPECT_FALSE(BCTime::NtfsTimeToCTime(0, out));
    EXPECT_EQ(out, 77u);
    // 2024-03-05 00:00:00 UTC
    EXPECT_TRUE(BCTime::NtfsTimeToCTime(133540704000000000ull, out));
    EXPECT_EQ(out, 1709596800u);
}

TEST(EngineTime, MacTimes)
{
    EXPECT_EQ(BCTime::GMTTimeToCTime(2082844828u), 0u);
    EXPECT_EQ(BCTime::GMTTimeToCTime(2082844829u), 1u);
    // An input far below the Mac-to-Unix difference gives 0 and does not wrap around to a huge
    // value.
    EXPECT_EQ(BCTime::GMTTimeToCTime(0), 0u);
}

TEST_F(LocalTimeZone, CalendarConversions)
{
    unsigned long long out = 0;
    EXPECT_TRUE(BCTime::MakeCTime(1980, 1, 1, out));
    EXPECT_EQ(out, 315532800u);
    EXPECT_TRUE(BCTime::MakeCTime(2024, 3, 5, out));
    EXPECT_EQ(out, 1709596800u);
    // The text is month-day-year without leading zeros, and time 0 gives an empty text.
    EXPECT_EQ(text(BCTime::GetTimeString(1709596800u)), u"3-5-2024");
    EXPECT_EQ(text(BCTime::GetTimeString(0)), u"");
    sytm local{};
    // 3661 seconds past midnight are 1 hour, 1 minute and 1 second.
    EXPECT_TRUE(BCTime::GetLocalTimeForCppTime(1709596800u + 3661, local));
    EXPECT_EQ(local.hour, 1);
    EXPECT_EQ(local.minute, 1);
    EXPECT_EQ(local.second, 1);
}

TEST(EngineTime, SecondsSince1601)
{
    EXPECT_EQ(SyGetSecond_1601_1_1(1970, 1, 1), 11644473600ull);
    EXPECT_EQ(SyGetSecond_1601_1_1(1601, 1, 2), 86400ull);
    EXPECT_EQ(SyGetFileTime(1970, 1, 1), 116444736000000000ull);
    // Dates that don't exist, 29 February of a common year or month 13, give 0.
    EXPECT_EQ(SyGetSecond_1601_1_1(2023, 2, 29), 0u);
    EXPECT_EQ(SyGetSecond_1601_1_1(2024, 13, 1), 0u);
    SYSTEMTIME now{};
    EXPECT_TRUE(SyGetLocalTime(&now));
    EXPECT_GE(now.wYear, 2024);
}

TEST(SupportRoutines, PointerSteps)
{
    char buffer[16];
    EXPECT_EQ(MovePointer(buffer, 4), buffer + 4);
    EXPECT_EQ(MovePointer_s(buffer, 16, buffer, 15), buffer + 15);
    // The result must stay inside the 16 bytes: offset 15 is the last one accepted, and the
    // one-past-the-end address already gives null.
    EXPECT_EQ(MovePointer_s(buffer, 16, buffer, 16), nullptr);
    EXPECT_EQ(MovePointer_s(buffer, 16, buffer + 8, 100), nullptr);
    EXPECT_EQ(SubPoint(buffer + 10, buffer), 10);
    // The low half is the first argument, the high half the second.
    EXPECT_EQ(MakeBint32(0x5678, 0x1234), 0x12345678u);
    unsigned short v = 0x1234;
    BCChange_short(v);
    EXPECT_EQ(v, 0x3412);
}

TEST(SupportRoutines, TextHelpers)
{
    BString s(" a b\r\n\tc");
    DelSpace(s);
    // Spaces, carriage returns and line feeds go, wherever they stand; the tab stays.
    EXPECT_EQ(text(s), u"ab\tc");
    struct Case {
        const char* path;
        const char16_t* name;
    };
    // The name is what lies between the last slash and the last dot. A path lacking either one
    // gives an empty name, and so does a dot that belongs to a folder, as in "a.b/c".
    const Case cases[] = {{"a/b.txt", u"b"}, {"b.txt", u""}, {"x/y/z.tar.gz", u"z.tar"},
                          {"a.b/c", u""},    {"/.x", u""},   {"dir/noext", u""}};
    for (const Case& c : cases) {
        BString path(c.path);
        EXPECT_EQ(text(BCGetFileName(path)), c.name) << c.path;
    }
}

TEST(SupportRoutines, TickCountMeasuresSinceThePreviousCall)
{
    // This call just sets the starting point; its result means nothing here.
    BCGetTickCount();
    std::this_thread::sleep_for(20ms);
    const auto elapsed = BCGetTickCount();
    // One millisecond below the sleep leaves room for rounding; the upper bound is loose so that a
    // busy machine doesn't fail the test.
    EXPECT_GE(elapsed, 19u);
    EXPECT_LT(elapsed, unsigned(vemtra_test::kPatienceMs));
}

TEST(SyncObjects, RecursiveLock)
{
    BCCriticalSection lock;
    EXPECT_EQ(lock.Lock(), 0);
    EXPECT_EQ(lock.Lock(), 0);
    EXPECT_TRUE(lock.TryLock());
    // Asked from another thread because the owner's own TryLock succeeds, as the line above shows.
    auto other = std::async(std::launch::async, [&] { return lock.TryLock(); });
    EXPECT_FALSE(other.get());
    // Three acquisitions, TryLock included, need three releases before another thread can get in.
    lock.Unlock();
    lock.Unlock();
    lock.Unlock();
    auto free = std::async(std::launch::async, [&] {
        const bool got = lock.TryLock();
        if (got)
            lock.Unlock();
        return got;
    });
    EXPECT_TRUE(free.get());
}

TEST(SyncObjects, AutomaticEventLetsOneWaiterThroughPerSignal)
{
    BCEvent event(false);
    event.Set();
    // The second Set adds nothing: one Wait uses up the signal, and the next one blocks.
    event.Set();
    EXPECT_TRUE(event.Wait());
    auto second = std::async(std::launch::async, [&] { return event.Wait(); });
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
    // Closing wakes the blocked waiter with false. Without it second.get() would wait forever.
    event.Close();
    EXPECT_FALSE(second.get());
}

TEST(SyncObjects, ManualEventStaysSignalledUntilReset)
{
    BCEvent event(true);
    event.Set();
    EXPECT_TRUE(event.Wait());
    EXPECT_TRUE(event.Wait());
    event.Rest();
    auto blocked = std::async(std::launch::async, [&] { return event.Wait(); });
    EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
    event.Set();
    EXPECT_TRUE(blocked.get());
}

TEST(SyncObjects, ClosedEventRefusesEvenWhenSignalled)
{
    BCEvent event(true);
    event.Set();
    // Closing wins over a signal that is still set.
    event.Close();
    EXPECT_FALSE(event.Wait());
}

} // namespace
