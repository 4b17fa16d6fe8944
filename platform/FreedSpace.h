#pragma once

#include <cstdint>

#include <sys/stat.h>

#include "ConfinedRemoval.h"
#include "DirectoryReader.h"

namespace vemtra::platform {

// The bytes the file system gets back when one name of an entry goes, told
// from the entry's status taken right before that name is removed (its link
// not followed). A file keeps its blocks while another name holds it, in the
// same clean or anywhere else: only the removal of its last name counts, and
// names of one file removed in turn count it once, at the last. What counts
// is the space allocated to it (a sparse file frees its few blocks, not its
// length). A folder has one name; its further links are its own "." and the
// ".." of its subfolders.
inline uint64_t bytesFreedByRemovingName(EntryKind kind, uint64_t linkCount, uint64_t allocatedSize)
{
    if (kind == EntryKind::Directory)
        return allocatedSize;
    return linkCount == 1 ? allocatedSize : 0;
}

inline uint64_t bytesFreedByRemovingName(const ConfinedStatus& before)
{
    return bytesFreedByRemovingName(before.kind, before.linkCount, before.allocatedSize);
}

inline uint64_t bytesFreedByRemovingName(const EntryStatus& before)
{
    return bytesFreedByRemovingName(before.kind, before.linkCount, before.allocatedSize);
}

inline uint64_t bytesFreedByRemovingName(const struct ::stat& before)
{
    return bytesFreedByRemovingName(entryKindOfMode(before.st_mode), before.st_nlink,
                                    static_cast<uint64_t>(before.st_blocks) * 512u);
}

} // namespace vemtra::platform
