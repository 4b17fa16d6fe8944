#pragma once

#include <string>

namespace vemtra::platform {

// A new folder under the temporary folder ($TMPDIR, else /tmp) that only this
// process's user may enter, for work whose files nobody is to see or keep:
// it goes, with everything in it, when the object goes. A SIGINT, SIGTERM,
// SIGHUP or SIGQUIT that would end the process meanwhile removes it first and
// then ends the process as the signal would have; a signal the program
// handles or ignores itself is left to the program.
//
// One such folder at a time in a process: the signal handler can neither
// lock nor allocate, so it knows one path, held in a fixed buffer.
class PrivateScratchFolder {
public:
    // prefix starts the folder's name; path() stays empty when the folder
    // could not be made (error() says why), or another one is live (EBUSY).
    explicit PrivateScratchFolder(const std::string& prefix);
    ~PrivateScratchFolder();
    PrivateScratchFolder(const PrivateScratchFolder&) = delete;
    PrivateScratchFolder& operator=(const PrivateScratchFolder&) = delete;

    const std::string& path() const { return m_path; }
    int error() const { return m_error; }

private:
    std::string m_path;
    int m_error = 0;
};

} // namespace vemtra::platform
