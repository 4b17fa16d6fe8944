/*
 * Keeps a per-thread chain of live scopes, each holding the device and inode pairs of its inputs;
 * a query turns its path into such a pair and searches from the innermost scope outward.
 */
#include "RunInputs.h"

#include <sys/stat.h>

namespace data_repair::common {

namespace {

thread_local RunInputsScope* t_innermost = nullptr;

bool IdOf(const std::filesystem::path& path, std::pair<std::uint64_t, std::uint64_t>* id)
{
    struct stat status {};
    // stat follows symbolic links, so a link yields its target's pair; lstat would yield the
    // link's own.
    if (::stat(path.c_str(), &status) != 0)
        return false;
    *id = {std::uint64_t(status.st_dev), std::uint64_t(status.st_ino)};
    return true;
}

} // namespace

RunInputsScope::RunInputsScope(const std::vector<std::filesystem::path>& inputs) : m_outer(t_innermost)
{
    for (const std::filesystem::path& input : inputs) {
        FileId id;
        if (IdOf(input, &id))
            m_files.insert(id);
    }
    t_innermost = this;
}

RunInputsScope::~RunInputsScope()
{
    // Scopes must end in reverse order of construction, on the thread that made them, or the chain
    // could keep a dead scope.
    t_innermost = m_outer;
}

bool RunInputsScope::Holds(const std::filesystem::path& path)
{
    if (!t_innermost)
        return false;
    FileId id;
    if (!IdOf(path, &id))
        return false;
    for (const RunInputsScope* scope = t_innermost; scope; scope = scope->m_outer)
        if (scope->m_files.count(id))
            return true;
    return false;
}

} // namespace data_repair::common
