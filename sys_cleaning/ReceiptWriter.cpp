#include "sys_cleaning/ReceiptWriter.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "platform/ConfinedFolder.h"
#include "sys_cleaning/ApiStringConverters.h"
#include "sys_cleaning/CoreUtil.h"
#include "sys_cleaning/LibraryInfo.h"
#include "sys_cleaning/SimpleJson.h"

namespace fs = std::filesystem;

namespace sys_cleaning::features::common {

namespace {

// Whether the text goes into a JSON string as it is: printable ASCII without
// a quote or a backslash. Most texts are paths of this kind, and a receipt
// can hold hundreds of thousands of them: eight bytes are judged at once.
bool PlainText(std::string_view text)
{
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    // Nonzero exactly when some byte of the word is below n (at most 0x80).
    const auto below = [](uint64_t word, uint64_t n) { return (word - kOnes * n) & ~word & kHighBits; };
    const auto equal = [&](uint64_t word, uint64_t value) { return below(word ^ (kOnes * value), 1); };
    const auto unplain = [&](uint64_t word) {
        return (word & kHighBits) | below(word, 0x20) | equal(word, 0x7f) | equal(word, '"') | equal(word, '\\');
    };
    size_t i = 0;
    for (; i + sizeof(uint64_t) <= text.size(); i += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        if (unplain(word) != 0)
            return false;
    }
    // The last bytes, made a word with plain ones.
    uint64_t tail = kOnes * 'a';
    std::memcpy(&tail, text.data() + i, text.size() - i);
    return unplain(tail) == 0;
}

// A JSON string body that any reader accepts and that reads back as the
// very bytes: a path need not be text, and a name that is no UTF-8 must
// still name its entry.
void AppendEscaped(std::string& out, const std::string& text)
{
    if (PlainText(text)) {
        out += text;
        return;
    }
    sys_cleaning::common::AppendJsonEscapeBytes(out, text);
}

void AppendQuoted(std::string& out, const std::string& text)
{
    out += '"';
    AppendEscaped(out, text);
    out += '"';
}

std::string Quoted(const std::string& text)
{
    std::string out;
    AppendQuoted(out, text);
    return out;
}

std::string Member(const char* key, std::string_view value)
{
    return (std::string("\"") + key + "\":").append(value);
}

std::string_view Boolean(bool value)
{
    return value ? "true" : "false";
}

bool WriteText(std::FILE* file, const std::string& text)
{
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

// Writes the whole receipt through the descriptor, which stays open; false
// when any write or the final flush failed.
bool WriteReceiptFile(int fd, const CleanReceipt& receipt)
{
    const int own = ::dup(fd);
    std::FILE* file = own < 0 ? nullptr : ::fdopen(own, "wb");
    if (!file) {
        if (own >= 0)
            ::close(own);
        return false;
    }
    // A receipt of many items is tens of megabytes: written in large blocks.
    std::vector<char> block(1 << 20);
    std::setvbuf(file, block.data(), _IOFBF, block.size());
    const Result& result = receipt.result;
    bool good = WriteText(file, "{\n") && WriteText(file, "  " + Member("version", Quoted(CoreVersion())) + ",\n") &&
                WriteText(file, "  " + Member("bytesFreed", std::to_string(receipt.bytesFreed)) + ",\n") &&
                // Only a run that left space to come back later says so, on
                // a line of its own: every other receipt keeps its lines.
                (receipt.bytesFreedLater == 0 ||
                 WriteText(file, "  " + Member("bytesFreedLater", std::to_string(receipt.bytesFreedLater)) + ",\n")) &&
                WriteText(file, "  \"result\":{" + Member("ok", Boolean(result.ok)) + "," +
                                    Member("code", std::to_string(result.code)) + "," +
                                    Member("message", Quoted(result.message)) + "},\n") &&
                WriteText(file, "  \"items\":[\n");
    std::string line; // reused: a receipt can hold hundreds of thousands of items
    for (size_t i = 0; good && i < receipt.items.size(); ++i) {
        line.assign("    ");
        AppendCleanResultJson(line, receipt.items[i]);
        line += i + 1 == receipt.items.size() ? "\n" : ",\n";
        good = WriteText(file, line);
    }
    good = good && WriteText(file, "  ]\n}\n");
    good = std::fflush(file) == 0 && good && !std::ferror(file);
    return std::fclose(file) == 0 && good;
}

Result OpenFailure(const std::string& path)
{
    return Result::Error(ResultCode::Failed, "failed to write receipt: " + path);
}

// A receipt of its own name was never made: the folder that refused it is
// named with the system's reason, and no receipt path is.
Result FolderFailure(const std::string& folder, int error)
{
    std::string reason = std::error_code(error, std::generic_category()).message();
    if (!reason.empty())
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return Result::Error(ResultCode::Failed,
                         "failed to write receipt: cannot use the receipt folder " + folder + " (" + reason + ")");
}

Result WriteFailure(const std::string& path)
{
    return Result::Error(ResultCode::Failed, "failed while writing receipt: " + path);
}

// The decimal digits of a number.
class Digits {
public:
    explicit Digits(uint64_t value) : end_(std::to_chars(digits_, digits_ + sizeof digits_, value).ptr) {}
    std::string_view text() const { return {digits_, size_t(end_ - digits_)}; }

private:
    char digits_[24];
    const char* end_;
};

// The sinks an item's pieces are laid out into. A text is a string value
// that may need escaping; a token is one that never does.
struct ItemMeasure {
    size_t size = 0;
    bool plain = true;
    void text(std::string_view keyAndQuote, const std::string& value)
    {
        plain = plain && PlainText(value);
        token(keyAndQuote, value);
    }
    void token(std::string_view keyAndQuote, std::string_view value) { size += keyAndQuote.size() + value.size() + 1; }
    void pieces(std::string_view first, std::string_view second) { size += first.size() + second.size(); }
    void piece(std::string_view bytes) { size += bytes.size(); }
};

struct CopyingSink {
    char* at;
    void put(std::string_view piece)
    {
        std::memcpy(at, piece.data(), piece.size());
        at += piece.size();
    }
    void text(std::string_view keyAndQuote, const std::string& value) { token(keyAndQuote, value); }
    void token(std::string_view keyAndQuote, std::string_view value)
    {
        put(keyAndQuote);
        put(value);
        *at++ = '"';
    }
    void pieces(std::string_view first, std::string_view second)
    {
        put(first);
        put(second);
    }
    void piece(std::string_view bytes) { put(bytes); }
};

struct EscapingSink {
    std::string& out;
    void text(std::string_view keyAndQuote, const std::string& value)
    {
        out.append(keyAndQuote);
        AppendEscaped(out, value);
        out += '"';
    }
    void token(std::string_view keyAndQuote, std::string_view value) { out.append(keyAndQuote).append(value) += '"'; }
    void pieces(std::string_view first, std::string_view second) { out.append(first).append(second); }
    void piece(std::string_view bytes) { out.append(bytes); }
};

} // namespace

std::string CleanResultToJson(const CleanResult& result)
{
    std::string out;
    AppendCleanResultJson(out, result);
    return out;
}

void AppendCleanResultJson(std::string& out, const CleanResult& result)
{
    // A receipt can hold hundreds of thousands of items, and this is most of
    // the time it takes to write: an item whose texts need no escaping is
    // measured, then copied into place in one piece.
    const CleanTarget& t = result.target;
    const std::string action = ToString(t.action);
    const std::string risk = ToString(t.risk);
    const Digits confidence(t.confidence);
    const Digits bytesFreed(result.bytesFreed);
    const Digits filesRemoved(result.filesRemoved);
    const Digits bytesFreedLater(result.bytesFreedLater);
    const auto layOut = [&](auto& sink) {
        sink.text("{\"ruleId\":\"", t.ruleId);
        sink.text(",\"displayName\":\"", t.displayName);
        sink.text(",\"category\":\"", t.category);
        sink.text(",\"path\":\"", t.path);
        sink.text(",\"sourceRoot\":\"", t.sourceRoot);
        sink.text(",\"matchedPattern\":\"", t.matchedPattern);
        sink.token(",\"action\":\"", action);
        sink.token(",\"risk\":\"", risk);
        sink.pieces(",\"confidence\":", confidence.text());
        sink.pieces(",\"sizeKnown\":", Boolean(t.sizeKnown));
        sink.pieces(",\"sizePartial\":", Boolean(t.sizePartial));
        sink.pieces(",\"requiresElevation\":", Boolean(t.requiresElevation));
        sink.pieces(",\"ok\":", Boolean(result.ok));
        sink.pieces(",\"skipped\":", Boolean(result.skipped));
        sink.pieces(",\"bytesFreed\":", bytesFreed.text());
        sink.text(",\"backupPath\":\"", result.backupPath);
        sink.text(",\"message\":\"", result.message);
        // Only a folder emptied in part, and an item whose space comes back
        // later, say more, after the keys every item has, which keep their
        // order: a reader of those reads it unchanged.
        if (result.partial) {
            sink.pieces(",\"partial\":", Boolean(true));
            sink.pieces(",\"filesRemoved\":", filesRemoved.text());
        }
        if (result.bytesFreedLater != 0)
            sink.pieces(",\"bytesFreedLater\":", bytesFreedLater.text());
        sink.piece("}");
    };
    ItemMeasure measure;
    layOut(measure);
    if (!measure.plain) {
        EscapingSink escaping{out};
        layOut(escaping);
        return;
    }
    const size_t start = out.size();
    out.resize(start + measure.size);
    CopyingSink copying{out.data() + start};
    layOut(copying);
}

Result WriteCleanReceipt(const CleanReceipt& receipt)
{
    const std::string& path = receipt.receiptPath;
    const fs::path target(path);
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..")
        return OpenFailure(path);
    // The folder is reached without passing another user's link, and the file
    // is put there through it: a rename never replaces a device node, FIFO or
    // folder, nor lands anywhere else.
    vemtra::platform::ConfinedFolder folder;
    if (folder.open(target.has_parent_path() ? target.parent_path().string() : std::string("."), true) != 0)
        return OpenFailure(path);
    const int error = folder.replaceFile(name, [&](int fd) { return WriteReceiptFile(fd, receipt); });
    if (error == EIO)
        return WriteFailure(path);
    return error == 0 ? Result::Ok() : OpenFailure(path);
}

namespace {

constexpr size_t kReceiptsKept = 20;
constexpr int64_t kReceiptDaysKept = 30;

bool IsReceiptName(const std::string& name)
{
    const std::string prefix = "syscleaning_receipt_";
    const std::string suffix = ".json";
    return name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Every clean leaves a receipt, some of them large: the newest ones and
// those of the last month are kept, the others removed.
void PruneReceipts(const vemtra::platform::ConfinedFolder& folder, const std::string& justWritten)
{
    std::vector<vemtra::platform::ConfinedFolder::File> receipts;
    for (auto& file : folder.regularFiles()) {
        if (IsReceiptName(file.name))
            receipts.push_back(std::move(file));
    }
    if (receipts.size() <= kReceiptsKept)
        return;
    std::sort(receipts.begin(), receipts.end(), [](const auto& a, const auto& b) {
        return a.modifiedSeconds != b.modifiedSeconds ? a.modifiedSeconds > b.modifiedSeconds : a.name > b.name;
    });
    const int64_t cutoff =
        static_cast<int64_t>(sys_cleaning::common::NowUnixSeconds()) - kReceiptDaysKept * 24 * 60 * 60;
    for (size_t i = kReceiptsKept; i < receipts.size(); ++i) {
        if (receipts[i].modifiedSeconds < cutoff && receipts[i].name != justWritten)
            folder.removeFile(receipts[i].name);
    }
}

} // namespace

Result WriteNewCleanReceipt(CleanReceipt& receipt)
{
    std::string folderPath;
    std::error_code error;
    vemtra::platform::ConfinedFolder folder;
    if (!sys_cleaning::common::OpenReceiptFolder(folder, folderPath, error))
        return FolderFailure(folderPath, error.value());
    const fs::path wanted = fs::path(receipt.receiptPath).filename();
    const std::string stem = wanted.stem().string();
    const std::string extension = wanted.extension().string();
    int fd = -1;
    int created = EEXIST;
    std::string name;
    for (int suffix = 0; fd < 0 && suffix < 10000; ++suffix) {
        name = suffix == 0 ? wanted.string() : stem + "-" + std::to_string(suffix) + extension;
        created = folder.createFile(name, fd);
        if (created != EEXIST)
            break;
    }
    if (fd < 0)
        return FolderFailure(folderPath, created);
    receipt.receiptPath = (fs::path(folderPath) / name).string();
    const bool written = WriteReceiptFile(fd, receipt);
    if (::close(fd) != 0 || !written)
        return WriteFailure(receipt.receiptPath);
    PruneReceipts(folder, name);
    return Result::Ok();
}

} // namespace sys_cleaning::features::common
