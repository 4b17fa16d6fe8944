#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/core/BCFileManager.h"

// Process-wide record of the catalogue nodes the user has checked.
class BCSelectFile {
public:
    // Newest entry first; an ID checked twice without an uncheck in between is
    // listed twice. Insert and remove-first-equal cost constant time; the
    // position order is rebuilt only when it is read after a removal.
    class IDList {
    public:
        void AddHead(void* id, const void* owner);
        bool RemoveFirst(void* id);
        void RemoveOwner(const void* owner);
        unsigned Count() const { return m_live; }
        void* GetAt(unsigned i);
        template <typename F>
        void ForEach(F&& visit) const
        {
            for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
                if (it->id)
                    visit(it->id);
        }
        void Clear();

    private:
        struct Entry {
            void* id;
            const void* owner;
        };
        void compact();

        std::vector<Entry> m_entries; // oldest first; removed entries have a null id
        std::unordered_map<void*, std::vector<uint32_t>> m_positions;
        unsigned m_live = 0;
    };

    BCSelectFile() = default;
    ~BCSelectFile() = default;

    static void AndFileID(void* fileId, BUITreeState state);
    static void* GetSelectFileID(unsigned int i);
    static unsigned int GetSelectFileCount();
    static unsigned long long GetAllSelectFileSize();
    static void ClearSelectFileID();
    // Drops the entries of a catalogue whose nodes are about to be freed.
    static void ForgetCatalogue(const BFileManager* owner);

    static IDList m_FolderIDList;
    static IDList m_FileIDList;
};
