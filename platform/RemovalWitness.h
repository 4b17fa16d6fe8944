#pragma once

#include <cstdint>
#include <string>

#include <sys/stat.h>

#include "ConfinedRemoval.h"
#include "DirectoryReader.h"

namespace vemtra::platform {

// What a removal gave back to the file system: at once, and only once the
// other processes that still hold a removed file open close it.
struct FreedBytes {
    uint64_t now = 0;
    uint64_t later = 0;
};

// Holds a regular file open across the removal of its last name, to tell
// afterwards what that removal gave back. Its blocks count
// (bytesFreedByRemovingName) less those it still shares with another file (a
// reflinked copy, a snapshot) and the data its file system keeps inline in a
// metadata block that goes on holding other entries: the file's extents tell
// both.
// All of it comes back only later while another process still holds the file
// open or mapped: a write lease is granted only to the file's one open
// description. Where the file cannot be opened or asked (no right to read it,
// another user's file without CAP_LEASE, a file system without extent maps
// or leases), its status alone tells, as it did before the removal.
class RemovalWitness {
public:
    // The entry name of an open folder, its link not followed, as its status
    // read right before the removal describes it.
    RemovalWitness(int folder, const std::string& name, const ConfinedStatus& before);
    RemovalWitness(int folder, const std::string& name, const struct ::stat& before);
    // The file the caller already holds open for reading (and keeps): a
    // second descriptor of ours would count as another holder.
    RemovalWitness(const struct ::stat& before, int heldFile);
    ~RemovalWitness();
    RemovalWitness(const RemovalWitness&) = delete;
    RemovalWitness& operator=(const RemovalWitness&) = delete;

    // Asked once the name is gone.
    FreedBytes freed() const;

private:
    void open(int folder, const std::string& name, uint64_t device, uint64_t inode);
    bool worthAsking() const { return kind_ == EntryKind::Regular && linkCount_ == 1 && allocatedSize_ > 0; }

    EntryKind kind_;
    uint64_t linkCount_;
    uint64_t allocatedSize_;
    int file_ = -1;
    bool owned_ = true;
    // Opening it was refused because another process holds a lease on it.
    bool leasedElsewhere_ = false;
};

} // namespace vemtra::platform
