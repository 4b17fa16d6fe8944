#pragma once

#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QSet>
#include <cstdint>
#include <unordered_map>

class BFileInfor;
class BFileManager;

namespace ovk {

// Keeps a running scan's list free of carved copies of files a file system
// lists, by the rule the deep scan applies to its catalogues once it ends
// (BCDeep::WithdrawCarvedDuplicates), so that a paused scan lists and saves
// each file once. Files come in either order: the carver often cuts a file
// out before the file system's entry for it is filed. Used on the scan's
// thread only.
class CarvedTwins {
public:
    struct Verdict {
        bool hide = false;   // a carved file that is a copy of a listed one
        QList<void*> copies; // carved files shown before, copies of this listed one
    };
    // A file the scan reports.
    Verdict note(BFileInfor* node);
    // The carved files kept off the list so far; the scan's own pass at its
    // end withdraws them from the catalogue, and lists any it keeps.
    QSet<void*> takeHidden();

private:
    bool isCarving(BFileManager* catalogue);

    QHash<BFileManager*, bool> m_carving;
    std::unordered_map<unsigned long long, uint64_t> m_longestListed; // by first byte in the medium
    QMultiHash<unsigned long long, BFileInfor*> m_shownCarved;
    QSet<void*> m_hidden;
};

} // namespace ovk
