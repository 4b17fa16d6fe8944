// Reading and writing whole files, naming outputs, describing files and
// outputs, progress and cancellation, and file-name wildcards: the one way
// every repair feature does these. Paths are UTF-8 texts; on this platform a
// text that is not UTF-8 is used as the bytes it holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CommonTypes.h"

namespace data_repair::common {

std::string ToLowerAscii(std::string text);
// The system's reason for errorNumber, lower-cased as in a sentence
// ("permission denied").
std::string SystemReason(int errorNumber);
// text + ": " + the system's reason for errorNumber, lower-cased as in a
// sentence ("permission denied"); text alone for 0.
std::string WithReason(const std::string& text, int errorNumber);
std::string ExtensionLower(const std::filesystem::path& path);
std::string StemString(const std::filesystem::path& path);
std::uint64_t PathSize(const std::filesystem::path& path);

bool CopyFile(const std::filesystem::path& source, const std::filesystem::path& destination, bool overwrite,
              std::string* error);

// Returns an empty path and sets the error text when no name is free. With
// overwrite an existing file is replaced, unless it is an input of the run
// (RunInputsScope): then the next free numbered name is taken.
std::filesystem::path UniqueOutputPath(const std::filesystem::path& path, bool overwrite,
                                       std::string* error = nullptr);
// Returns an empty path and sets the error text when no name is free or when
// the name found is the input file itself. An extension that names the
// input's own format by another name gives way to the input's extension in
// lower case (SameFormat).
std::filesystem::path ResolveOutputPath(const std::string& input, const std::string& outputDirectory,
                                        const std::string& outputName, const std::string& suffix,
                                        const std::string& extension, bool overwrite, std::string* error = nullptr);

bool WildcardMatch(const std::string& pattern, const std::string& text);

FileRef MakeFileRef(const std::string& path);
OutputArtifact MakeArtifact(const std::filesystem::path& path, const std::string& kind,
                            const std::string& description);

void ReportProgress(IProgress* progress, RepairCategory category, const std::string& phase, const std::string& path,
                    std::uint64_t current, std::uint64_t total);
bool Cancelled(IProgress* progress);

// The largest file ReadBinaryFile takes: a quarter of physical memory.
std::uint64_t MaxInputBytes();

// Reserves capacity bytes. A buffer of many megabytes asks for huge pages,
// where the system gives them on request: touching hundreds of megabytes a
// small page at a time costs more than reading or copying them.
void ReserveBuffer(ByteBuffer* buffer, std::uint64_t capacity);

ByteBuffer ReadBinaryFile(const std::filesystem::path& path, std::string* error);
// Runs read over a regular file opened for reading (never waiting on a FIFO)
// and its size, and closes it after; none when it cannot be opened.
using OpenedFileReader = std::function<std::optional<RepairItemReport>(int fd, std::uint64_t size)>;
std::optional<RepairItemReport> ReadOpenedFile(const std::string& path, const OpenedFileReader& read);
// At most maxBytes from the start of the file (the whole file when shorter).
ByteBuffer ReadBinaryHead(const std::filesystem::path& path, std::uint64_t maxBytes, std::string* error);
// Without overwrite the file is created exclusively and an existing one is
// never touched; with overwrite it is written under a temporary name and
// renamed over the old one. A failed write leaves no partial file behind.
bool WriteBinaryFile(const std::filesystem::path& path, const ByteBuffer& bytes, std::string* error,
                     bool overwrite = false);
// One piece of an output: length bytes at data, or, when sourceFd is open,
// length bytes of that file from fileOffset (copied file to file).
struct OutputPiece {
    const std::uint8_t* data = nullptr;
    std::uint64_t length = 0;
    int sourceFd = -1;
    std::uint64_t fileOffset = 0;
};
// The pieces back to back, with the rules of WriteBinaryFile.
bool WriteBinaryPieces(const std::filesystem::path& path, const std::vector<OutputPiece>& pieces, std::string* error,
                       bool overwrite = false);
// An output made as it is written: the producer hands its bytes to the sink
// piece by piece (the sink answers false once writing failed) and answers
// false itself to give the write up. Rules of WriteBinaryFile.
using ByteSink = std::function<bool(const std::uint8_t* data, std::size_t size)>;
using ByteProducer = std::function<bool(const ByteSink& sink)>;
bool WriteBinaryStream(const std::filesystem::path& path, const ByteProducer& produce, std::string* error,
                       bool overwrite = false);
bool WriteTextFile(const std::filesystem::path& path, const std::string& text, std::string* error,
                   bool overwrite = false);
std::string ReadTextFile(const std::filesystem::path& path);

} // namespace data_repair::common
