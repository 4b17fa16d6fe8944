#include "QpdfBridge.h"

// The library's smart-pointer transition: standard pointers only.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/Buffer.hh>
#include <qpdf/InputSource.hh>
#include <qpdf/Pipeline.hh>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "PdfContentSyntax.h"
#include "PdfPageTree.h"

namespace data_repair::pdf::qpdf_bridge {

namespace {

// Content streams are parsed for their syntax only.
class IgnoreContent : public QPDFObjectHandle::ParserCallbacks {
public:
    void handleObject(QPDFObjectHandle) override {}
    void handleEOF() override {}
};

// A whole file read in windows with pread: what was read of it stays in the
// page cache, not in the process, as it would in a mapping. Reads, seeks and
// line ends behave as the library's own in-memory source.
class FileWindowSource : public InputSource {
public:
    FileWindowSource(int fd, qpdf_offset_t size) : fd_(fd), size_(size) {}

    qpdf_offset_t findAndSkipNextEOL() override
    {
        if (offset_ >= size_) {
            last_offset = offset_ = size_;
            return size_;
        }
        qpdf_offset_t at = offset_;
        while (at < size_ && !IsEol(ByteAt(at)))
            ++at;
        if (at >= size_) {
            offset_ = size_;
            return size_;
        }
        offset_ = at + 1;
        while (offset_ < size_ && IsEol(ByteAt(offset_)))
            ++offset_;
        return at;
    }
    std::string const& getName() const override { return name_; }
    qpdf_offset_t tell() override { return offset_; }
    void seek(qpdf_offset_t offset, int whence) override
    {
        if (whence == SEEK_SET)
            offset_ = offset;
        else if (whence == SEEK_END)
            offset_ = size_ + offset;
        else if (whence == SEEK_CUR)
            offset_ += offset;
        else
            throw std::logic_error("invalid argument to seek");
        if (offset_ < 0)
            throw std::runtime_error(name_ + ": seek before beginning of buffer");
    }
    void rewind() override { offset_ = 0; }
    size_t read(char* buffer, size_t length) override
    {
        if (offset_ >= size_) {
            last_offset = size_;
            return 0;
        }
        last_offset = offset_;
        const size_t total = size_t(std::min<qpdf_offset_t>(size_ - offset_, qpdf_offset_t(length)));
        for (size_t done = 0; done < total;) {
            Load(offset_);
            const size_t from = size_t(offset_ - windowStart_);
            const size_t part = std::min(total - done, windowLength_ - from);
            std::memcpy(buffer + done, window_.data() + from, part);
            done += part;
            offset_ += qpdf_offset_t(part);
        }
        return total;
    }
    void unreadCh(char) override
    {
        if (offset_ > 0)
            --offset_;
    }

private:
    static constexpr size_t kWindow = 64 * 1024;

    static bool IsEol(char c) { return c == '\r' || c == '\n'; }

    char ByteAt(qpdf_offset_t at)
    {
        Load(at);
        return window_[size_t(at - windowStart_)];
    }

    // The window holding at, read when it is not the one held.
    void Load(qpdf_offset_t at)
    {
        if (at >= windowStart_ && at < windowStart_ + qpdf_offset_t(windowLength_))
            return;
        windowStart_ = at - at % qpdf_offset_t(kWindow);
        const size_t want = size_t(std::min<qpdf_offset_t>(size_ - windowStart_, qpdf_offset_t(kWindow)));
        size_t got = 0;
        while (got < want) {
            const ssize_t n = ::pread(fd_, window_.data() + got, want - got, off_t(windowStart_ + qpdf_offset_t(got)));
            if (n <= 0) {
                windowLength_ = 0;
                throw std::runtime_error(name_ + ": the file could not be read");
            }
            got += size_t(n);
        }
        windowLength_ = got;
    }

    int fd_;
    qpdf_offset_t size_;
    qpdf_offset_t offset_ = 0;
    std::string name_ = "input";
    std::vector<char> window_ = std::vector<char>(kWindow);
    qpdf_offset_t windowStart_ = 0;
    size_t windowLength_ = 0;
};

// Objects one reader reads before it is let go of.
constexpr std::size_t kObjectsPerReader = 20000;

// A whole file is read through a window of its own; bytes that are not one
// are read where they lie.
void Open(QPDF& pdf, const Input& input)
{
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(true);
    if (input.fd >= 0)
        pdf.processInputSource(std::make_shared<FileWindowSource>(input.fd, qpdf_offset_t(input.size)));
    else
        pdf.processMemoryFile("input", reinterpret_cast<const char*>(input.data), input.size);
}

// Collects a stream's decoded bytes into storage kept from page to page.
class CollectBytes : public Pipeline {
public:
    explicit CollectBytes(std::vector<unsigned char>* bytes) : Pipeline("page content", nullptr), bytes_(bytes)
    {
        bytes_->clear();
    }
    void write(unsigned char const* data, size_t length) override { bytes_->insert(bytes_->end(), data, data + length); }
    void finish() override {}

private:
    std::vector<unsigned char>* bytes_;
};

// A page whose content is one stream that decodes and that the quick scan
// reads as plain operands and operators: what the library's content parser
// would read without a word. Every other page is parsed by the library.
bool ContentPlainlyReadable(QPDFPageObjectHelper& page, std::vector<unsigned char>* storage)
{
    QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
    if (!contents.isStream())
        return false;
    CollectBytes collect(storage);
    return contents.pipeStreamData(&collect, 0, qpdf_dl_specialized, true) &&
           pdf::ContentPlainlyReadable(storage->data(), storage->size());
}

// Piping the raw bytes of a stream with no filter and no encryption to
// undo would only copy them.
bool HasFilter(QPDFObjectHandle& stream)
{
    QPDFObjectHandle filter = stream.getDict().getKey("/Filter");
    return !filter.isNull() && !(filter.isArray() && filter.getArrayNItems() == 0);
}

bool IsPasswordError(const QPDFExc& e)
{
    return e.getErrorCode() == qpdf_e_password;
}

void Note(ReadVerdict* check, const std::string& text)
{
    if (check->problems++ == 0)
        check->firstProblem = text;
}

void NoteWarnings(QPDF& pdf, ReadVerdict* check)
{
    for (const QPDFExc& warning : pdf.getWarnings())
        Note(check, warning.what());
}

// The cross-reference as the library read it, in both its terms and ours.
void TakeTable(QPDF& pdf, std::vector<QPDFObjGen>* listed, std::vector<pdf::ListedObject>* table)
{
    const std::map<QPDFObjGen, QPDFXRefEntry> entries = pdf.getXRefTable();
    listed->reserve(entries.size());
    table->reserve(entries.size());
    for (const auto& [id, entry] : entries) {
        listed->push_back(id);
        const int type = entry.getType();
        table->push_back({{std::uint64_t(id.getObj()), std::uint32_t(id.getGen())},
                          std::uint8_t(type == 1 || type == 2 ? type : 0),
                          type == 1 ? std::uint64_t(entry.getOffset()) : 0,
                          type == 2 ? std::uint64_t(entry.getObjStreamNumber()) : 0});
    }
}

// The page tree as the document repair's own reader walked it; an
// uncertain reading when there are no bytes to walk.
pdf::PageTreeReading WalkPageTree(QPDF& pdf, const Input& input, QPDFObjectHandle root,
                                  const std::vector<pdf::ListedObject>& table)
{
    if (!input.data)
        return {};
    const pdf::ObjectId catalog =
        root.isIndirect() ? pdf::ObjectId{std::uint64_t(root.getObjGen().getObj()), std::uint32_t(root.getObjGen().getGen())}
                          : pdf::ObjectId{};
    return pdf::ReadPageTree(input.data, input.size, input.fd, table, catalog, pdf.isEncrypted());
}

QPDFObjGen Library(const pdf::ObjectId& id)
{
    return QPDFObjGen(int(id.number), int(id.generation));
}

// A linearized file's hint tables and first-page section must describe the
// file as it stands: a strict reader holds them against it. The library
// tells what it found to its logger, which here says nothing.
bool LinearizationHolds(const Input& input)
{
    QPDF pdf;
    Open(pdf, input);
    if (!pdf.isLinearized())
        return true;
    const std::shared_ptr<QPDFLogger> logger = QPDFLogger::create();
    const auto discard = std::make_shared<Pl_Discard>();
    logger->setInfo(discard);
    logger->setWarn(discard);
    logger->setError(discard);
    pdf.setLogger(logger);
    return pdf.checkLinearization();
}

} // namespace

ReadVerdict ReadStrictly(const Input& input, bool decodeStreams)
{
    ReadVerdict check;
    // Guards a step of the read: what it throws is noted, except the lack
    // of memory, which ends the read.
    const auto step = [&check](auto&& run) {
        try {
            run();
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            Note(&check, e.what());
        }
    };
    try {
        std::vector<QPDFObjGen> listed;
        std::vector<QPDFObjGen> read;        // sorted once filled
        std::vector<QPDFObjGen> libraryPages; // pages whose content the library parses
        IgnoreContent content;
        std::vector<unsigned char> storage;
        bool encrypted = false;
        // The first reader reads the first slice below too when the walk
        // left it nothing else to hold.
        auto first = std::make_unique<QPDF>();
        {
            QPDF& pdf = *first;
            Open(pdf, input);
            check.opened = true;
            encrypted = pdf.isEncrypted();
            // The trailer's own entries must resolve too.
            QPDFObjectHandle root = pdf.getTrailer().getKey("/Root");
            root.isDictionary();
            NoteWarnings(pdf, &check);
            // The page tree is walked by our own reader where it reads
            // every node and page for certain: the library would hold every
            // page it read until it is let go of.
            std::vector<pdf::ListedObject> table;
            TakeTable(pdf, &listed, &table);
            const pdf::PageTreeReading pages = WalkPageTree(pdf, input, root, table);
            if (pages.outcome == pdf::PageTreeReading::Outcome::Read) {
                read.reserve(pages.settled.size());
                for (const pdf::ObjectId& id : pages.settled)
                    read.push_back(Library(id));
                for (const pdf::ObjectId& id : pages.pagesForLibrary)
                    libraryPages.push_back(Library(id));
            } else if (pages.outcome == pdf::PageTreeReading::Outcome::Fault) {
                Note(&check, pages.fault);
            } else {
                // The library's own walk, and every page's content: a page
                // and its one content stream need no second read below.
                for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages())
                    step([&] {
                        QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
                        if (!ContentPlainlyReadable(page, &storage))
                            page.parseContents(&content);
                        read.push_back(page.getObjectHandle().getObjGen());
                        if (contents.isStream())
                            read.push_back(contents.getObjGen());
                    });
            }
            NoteWarnings(pdf, &check);
            // That walk left the reader holding every page.
            if (pages.outcome == pdf::PageTreeReading::Outcome::Uncertain)
                first.reset();
        }
        std::sort(read.begin(), read.end());
        // Every other object is read, every stream with filters decoded, and
        // the content of the pages left to the library parsed, by a reader
        // of its own for each slice of them: a reader keeps what it read
        // until it goes, and a file of millions of objects would otherwise be
        // held whole.
        listed.erase(std::remove_if(listed.begin(), listed.end(),
                                    [&read](const QPDFObjGen& object) {
                                        return std::binary_search(read.begin(), read.end(), object);
                                    }),
                     listed.end());
        // A read that found a fault already has its verdict: the rest of a
        // damaged file is not read for it.
        const std::size_t work = check.problems > 0 ? 0 : libraryPages.size() + listed.size();
        Pl_Discard discard;
        for (std::size_t begin = 0; begin < work && check.problems == 0; begin += kObjectsPerReader) {
            std::unique_ptr<QPDF> reader = std::move(first);
            if (!reader) {
                reader = std::make_unique<QPDF>();
                Open(*reader, input);
            }
            QPDF& pdf = *reader;
            const std::size_t end = std::min(work, begin + kObjectsPerReader);
            for (std::size_t i = begin; i < end; ++i)
                step([&] {
                    if (i < libraryPages.size()) {
                        QPDFPageObjectHelper page(pdf.getObjectByObjGen(libraryPages[i]));
                        if (!ContentPlainlyReadable(page, &storage))
                            page.parseContents(&content);
                        return;
                    }
                    QPDFObjectHandle object = pdf.getObjectByObjGen(listed[i - libraryPages.size()]);
                    // Reading the object held its /Length against its
                    // endstream; decoding (or decrypting) checks its data.
                    if (object.isStream() && (encrypted || HasFilter(object)))
                        object.pipeStreamData(&discard, 0, decodeStreams ? qpdf_dl_generalized : qpdf_dl_none);
                });
            NoteWarnings(pdf, &check);
        }
        if (check.problems == 0)
            step([&] {
                if (!LinearizationHolds(input))
                    Note(&check, "the PDF's linearization data does not match the file");
            });
    } catch (const QPDFExc& e) {
        if (IsPasswordError(e) && !check.opened) {
            check.passwordNeeded = true;
            return check;
        }
        Note(&check, e.what());
    } catch (const std::bad_alloc&) {
        Note(&check, "not enough memory to read the PDF");
    } catch (const std::exception& e) {
        Note(&check, e.what());
    } catch (...) {
        Note(&check, "the PDF could not be read");
    }
    return check;
}

bool OpensWithPages(const Input& input)
{
    try {
        QPDF pdf;
        Open(pdf, input);
        QPDFObjectHandle root = pdf.getTrailer().getKey("/Root");
        if (!root.isDictionary())
            return false;
        QPDFObjectHandle pages = root.getKey("/Pages");
        if (!pages.isDictionary())
            return false;
        QPDFObjectHandle kids = pages.getKey("/Kids");
        return kids.isArray() && kids.getArrayNItems() > 0;
    } catch (const QPDFExc& e) {
        return IsPasswordError(e);
    } catch (...) {
        return false;
    }
}

bool Rewrite(const unsigned char* data, std::size_t size, std::vector<unsigned char>* out, std::string* error)
{
    try {
        QPDF pdf;
        Open(pdf, {data, size, -1});
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        writer.write();
        const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        if (!buffer || buffer->getSize() == 0) {
            *error = "the PDF could not be written";
            return false;
        }
        const unsigned char* written = buffer->getBuffer();
        out->assign(written, written + buffer->getSize());
        return true;
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to rebuild the PDF";
    } catch (const std::exception& e) {
        *error = e.what();
    } catch (...) {
        *error = "the PDF could not be rebuilt";
    }
    return false;
}

} // namespace data_repair::pdf::qpdf_bridge
