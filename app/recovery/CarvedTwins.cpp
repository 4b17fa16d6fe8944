/*
 * Pairs files by the first byte they occupy in the medium: listed files leave the longest size
 * seen at each start, carved files are checked against it as they arrive, and a listed file that
 * comes later takes back the carved ones already shown there.
 */
#include "app/recovery/CarvedTwins.h"

#include <algorithm>

#include "engine/carve/bc_beep.h"
#include "engine/core/BCFileManager.h"

namespace ovk {

bool CarvedTwins::isCarving(BFileManager* catalogue)
{
    const auto known = m_carving.constFind(catalogue);
    if (known != m_carving.cend())
        return *known;
    const bool carving = catalogue->IsCarvingCatalogue();
    m_carving.insert(catalogue, carving);
    return carving;
}

CarvedTwins::Verdict CarvedTwins::note(BFileInfor* node)
{
    Verdict verdict;
    BFileManager* catalogue = node ? node->owner : nullptr;
    unsigned long long start = 0;
    if (!catalogue || !BCDeep::MediumStart(catalogue->GetDevice(), node, start))
        return verdict;
    if (isCarving(catalogue)) {
        const auto listed = m_longestListed.find(start);
        verdict.hide = listed != m_longestListed.end() && BCDeep::IsCopyOfListed(node, listed->second);
        if (verdict.hide)
            m_hidden.insert(node);
        else
            m_shownCarved.insert(start, node);
        return verdict;
    }
    // A new start begins at 0 and the size only grows: listed files of 100 and then 40 bytes leave
    // 100.
    uint64_t& longest = m_longestListed[start];
    longest = std::max(longest, node->size);
    for (auto carved = m_shownCarved.find(start); carved != m_shownCarved.end() && carved.key() == start;) {
        if (!BCDeep::IsCopyOfListed(*carved, longest)) {
            ++carved;
            continue;
        }
        verdict.copies.append(*carved);
        m_hidden.insert(*carved);
        // erase returns the entry after the removed one, so only the branch that keeps an entry
        // steps forward itself.
        carved = m_shownCarved.erase(carved);
    }
    return verdict;
}

QSet<void*> CarvedTwins::takeHidden()
{
    QSet<void*> hidden;
    hidden.swap(m_hidden);
    return hidden;
}

} // namespace ovk
