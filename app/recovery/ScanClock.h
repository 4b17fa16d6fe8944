#pragma once

namespace ovk {

// The time a scan has taken, carried across pauses, continuations and saved
// states, and the time it still needs. The estimate rests on this run's own
// pace from the point it started at, is smoothed, counts down between
// reports, and is unknown until the run has shown a pace.
class ScanClock {
public:
    // A run begins; carriedSeconds is what earlier runs of the scan took,
    // startPercent where this run starts (negative: not known before its
    // first report, as for a continuation).
    void start(double carriedSeconds, int startPercent);
    // A progress report of the run, at runSeconds of its own scan time.
    void report(int percent, double runSeconds);
    // Time passed without a report.
    void tick(double runSeconds);

    double elapsed() const { return m_carried + m_run; }
    // Seconds still needed; negative while unknown.
    double remaining() const;

private:
    double m_carried = 0;
    double m_run = 0;
    int m_basePercent = -1;
    double m_baseSeconds = 0;
    double m_estimate = -1;
    double m_estimateAt = 0;
};

} // namespace ovk
