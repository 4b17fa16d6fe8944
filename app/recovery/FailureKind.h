#pragma once

namespace ovk {

// Why a scan, a saved file or a scan-state save did not succeed, beside the
// translated text shown to the user: callers decide on the kind, never on the
// wording.
enum class FailureKind {
    None,
    CannotOpen,            // the source, a file of it or a saved state cannot be opened
    NoScanObject,          // no scan of the chosen mode for the source's file system
    ScanFailed,
    Stopped,               // stopped or cancelled by the user
    CannotWrite,           // the destination folder or file cannot be written
    RefusedSameDisk,       // the destination lies on the source's disk or image
    RefusedNotRegularFile, // the destination exists and is not a regular file
    PartialRead,           // the source could not be read whole
    ChangedSinceScan,      // a file of a loaded scan state was written over since its scan
    EmptySource,           // the source holds no bytes at all
    SourceGone,            // the chosen disk is gone, or its name is another disk's now
};

} // namespace ovk
