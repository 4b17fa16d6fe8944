#include "app/recovery/ScanClock.h"

#include <algorithm>

namespace ovk {

namespace {

// Below this much scan time since the basis, a pace says little.
constexpr double kLeastBasisSeconds = 3.0;
// The weight of a new pace against the estimate counted down so far.
constexpr double kNewWeight = 0.3;

} // namespace

void ScanClock::start(double carriedSeconds, int startPercent)
{
    *this = ScanClock();
    m_carried = std::max(0.0, carriedSeconds);
    m_basePercent = startPercent;
}

void ScanClock::tick(double runSeconds) { m_run = std::max(m_run, runSeconds); }

void ScanClock::report(int percent, double runSeconds)
{
    tick(runSeconds);
    if (percent >= 100) {
        m_estimate = 0;
        m_estimateAt = m_run;
        return;
    }
    if (m_basePercent < 0 || percent < m_basePercent) {
        m_basePercent = percent;
        m_baseSeconds = m_run;
        return;
    }
    const double spent = m_run - m_baseSeconds;
    if (percent == m_basePercent || spent < kLeastBasisSeconds)
        return;
    const double fresh = (100 - percent) * spent / (percent - m_basePercent);
    m_estimate = m_estimate < 0 ? fresh : (1 - kNewWeight) * remaining() + kNewWeight * fresh;
    m_estimateAt = m_run;
}

double ScanClock::remaining() const
{
    if (m_estimate < 0)
        return -1;
    return std::max(0.0, m_estimate - (m_run - m_estimateAt));
}

} // namespace ovk
