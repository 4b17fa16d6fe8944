#include "PdfRebuild.h"

#include "QpdfBridge.h"

namespace data_repair::pdf {

StrictCheck PdfRebuild::Check(ByteView bytes)
{
    const qpdf_bridge::ReadVerdict verdict = qpdf_bridge::ReadStrictly(bytes.data(), bytes.size());
    StrictCheck check;
    check.opened = verdict.opened;
    check.passwordNeeded = verdict.passwordNeeded;
    check.problems = verdict.problems;
    check.firstProblem = verdict.firstProblem;
    return check;
}

ByteBuffer PdfRebuild::Rebuild(ByteView bytes, std::string* error)
{
    std::vector<unsigned char> out;
    if (!qpdf_bridge::Rewrite(bytes.data(), bytes.size(), &out, error))
        return {};
    return ByteBuffer(out.begin(), out.end());
}

} // namespace data_repair::pdf
