/*
 * Keeps the user's selection of folders and files in two static lists that every caller shares.
 * AndFileID adds or removes a node according to its new check state, and the getters read only the
 * file list. Entries are appended to a vector whose end counts as the head, while a map from id to
 * slots finds an entry without a scan. Removal only blanks a slot, and compaction later closes the
 * gaps.
 */
#include "engine/core/BCSelectFile.h"

BCSelectFile::IDList BCSelectFile::m_FolderIDList;
BCSelectFile::IDList BCSelectFile::m_FileIDList;

void BCSelectFile::IDList::AddHead(void* id, const void* owner)
{
    m_positions[id].push_back(uint32_t(m_entries.size()));
    m_entries.push_back({id, owner});
    ++m_live;
}

bool BCSelectFile::IDList::RemoveFirst(void* id)
{
    auto found = m_positions.find(id);
    if (found == m_positions.end())
        return false;
    // The last recorded slot is the one nearest the head, so of duplicate ids the newest goes
    // first and one call removes one entry.
    m_entries[found->second.back()].id = nullptr;
    found->second.pop_back();
    if (found->second.empty())
        m_positions.erase(found);
    --m_live;
    // Keep the removed slots from piling up when nobody reads by position.
    if (m_entries.size() > 2 * size_t(m_live) + 1024)
        compact();
    return true;
}

void BCSelectFile::IDList::RemoveOwner(const void* owner)
{
    bool any = false;
    for (Entry& entry : m_entries)
        if (entry.id && entry.owner == owner) {
            entry.id = nullptr;
            --m_live;
            any = true;
        }
    // Blanked slots are still listed in m_positions here; compact() rebuilds the map from the
    // surviving entries.
    if (any)
        compact();
}

void* BCSelectFile::IDList::GetAt(unsigned i)
{
    if (i >= m_live)
        return nullptr;
    if (m_live != m_entries.size())
        compact();
    // Index 0 is the newest entry: with 5 entries, i = 0 reads slot 4 and i = 4 reads slot 0.
    return m_entries[m_entries.size() - 1 - i].id;
}

void BCSelectFile::IDList::Clear()
{
    m_entries.clear();
    m_positions.clear();
    m_live = 0;
}

void BCSelectFile::IDList::compact()
{
    std::vector<Entry> kept;
    kept.reserve(m_live);
    m_positions.clear();
    for (const Entry& entry : m_entries)
        if (entry.id) {
            m_positions[entry.id].push_back(uint32_t(kept.size()));
            kept.push_back(entry);
        }
    m_entries.swap(kept);
}

void BCSelectFile::AndFileID(void* fileId, BUITreeState state)
{
    BFileInfor* node = static_cast<BFileInfor*>(fileId);
    if (!node)
        return;
    if (BFileInfor::IsDirectory(node)) {
        if (state == BUITreePartly || state == BUITreeChecked)
            m_FolderIDList.AddHead(fileId, node->owner);
        else if (state == BUITreeUnchecked)
            m_FolderIDList.RemoveFirst(fileId);
        return;
    }
    // A partly checked file changes nothing, unlike a folder.
    if (state == BUITreeChecked)
        m_FileIDList.AddHead(fileId, node->owner);
    else if (state == BUITreeUnchecked)
        m_FileIDList.RemoveFirst(fileId);
}

void* BCSelectFile::GetSelectFileID(unsigned int i) { return m_FileIDList.GetAt(i); }

unsigned int BCSelectFile::GetSelectFileCount() { return m_FileIDList.Count(); }

unsigned long long BCSelectFile::GetAllSelectFileSize()
{
    unsigned long long total = 0;
    m_FileIDList.ForEach([&](void* id) { total += static_cast<BFileInfor*>(id)->size; });
    return total;
}

void BCSelectFile::ClearSelectFileID()
{
    // Writes through the stored pointers, so the nodes must still exist.
    auto uncheck = [](void* id) { static_cast<BFileInfor*>(id)->checkState = BUITreeUnchecked; };
    m_FolderIDList.ForEach(uncheck);
    m_FileIDList.ForEach(uncheck);
    m_FolderIDList.Clear();
    m_FileIDList.Clear();
}

void BCSelectFile::ForgetCatalogue(const BFileManager* owner)
{
    // Matches on the owner stored with each entry, without dereferencing any node.
    m_FolderIDList.RemoveOwner(owner);
    m_FileIDList.RemoveOwner(owner);
}
