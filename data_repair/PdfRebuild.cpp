#include "PdfRebuild.h"

#include <sys/stat.h>

#include "QpdfBridge.h"
#include "platform/ReadOnlyFileMapping.h"

namespace data_repair::pdf {

namespace {

// The open file the bytes are the whole of, when they are a mapped file's.
int WholeFileOf(ByteView bytes)
{
    const auto range = vemtra::platform::ReadOnlyFileMapping::FileRangeOf(bytes.data(), bytes.size());
    struct stat status {};
    if (!range || range->offset != 0 || ::fstat(range->fd, &status) != 0 ||
        std::uint64_t(status.st_size) != bytes.size())
        return -1;
    return range->fd;
}

StrictCheck StrictRead(ByteView bytes, bool decodeStreams)
{
    const int file = WholeFileOf(bytes);
    // The library reads the file itself: what the mapping holds of it is
    // not needed while it does.
    if (file >= 0)
        vemtra::platform::ReadOnlyFileMapping::LetGoOfPages(bytes.data(), bytes.size());
    const qpdf_bridge::ReadVerdict verdict = qpdf_bridge::ReadStrictly({bytes.data(), bytes.size(), file}, decodeStreams);
    StrictCheck check;
    check.opened = verdict.opened;
    check.passwordNeeded = verdict.passwordNeeded;
    check.problems = verdict.problems;
    check.firstProblem = verdict.firstProblem;
    return check;
}

} // namespace

StrictCheck PdfRebuild::Check(ByteView bytes)
{
    return StrictRead(bytes, true);
}

StrictCheck PdfRebuild::CheckStructure(ByteView bytes)
{
    return StrictRead(bytes, false);
}

bool PdfRebuild::Opens(ByteView bytes)
{
    return qpdf_bridge::OpensWithPages({bytes.data(), bytes.size(), WholeFileOf(bytes)});
}

ByteBuffer PdfRebuild::Rebuild(ByteView bytes, std::string* error)
{
    std::vector<unsigned char> out;
    if (!qpdf_bridge::Rewrite(bytes.data(), bytes.size(), &out, error))
        return {};
    return ByteBuffer(out.begin(), out.end());
}

} // namespace data_repair::pdf
