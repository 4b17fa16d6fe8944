#include "PdfPageTree.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <unistd.h>

#include "BoundedInflate.h"
#include "PdfCharacters.h"
#include "PdfContentSyntax.h"
#include "PdfStructure.h"

namespace data_repair::pdf {

namespace {

// Deeper trees are a fault here; the library would walk them by recursion
// until its stack ran out.
constexpr std::size_t kMostDepth = 1024;
// No object or page content is read or inflated past this; a larger one is
// the library's.
constexpr std::size_t kMostObject = 64u << 20;
// What one read of a file takes at least: a walk in file order reads every
// byte once.
constexpr std::size_t kWindow = 1u << 20;
// The /Kids arrays of the nodes from the root to the one walked, together:
// a tree past this is the library's.
constexpr std::size_t kMostHeldKids = 128u << 20;
// What an object's first read takes: most objects are smaller.
constexpr std::size_t kFirstLook = 4096;

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
// Any other byte, control bytes included: a keyword followed by one is not
// the keyword to the library.
bool IsRegularOrControl(unsigned char c) { return !IsSpace(c) && !IsDelimiter(c); }

// Bytes of the file held at the moment: valid until the next read.
struct View {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// The file's bytes, held in memory already or read a window at a time: a
// file read through a mapping would fault in every page it touches, which
// costs more than copying it.
class FileBytes {
public:
    FileBytes(const unsigned char* data, std::size_t size, int fd) : data_(data), size_(size), fd_(fd) {}

    std::size_t size() const { return size_; }

    // want bytes from offset on, or as many as the file has; an empty view
    // when they cannot be read.
    View At(std::size_t offset, std::size_t want)
    {
        if (offset >= size_)
            return {};
        want = std::min(want, size_ - offset);
        if (fd_ < 0)
            return {data_ + offset, want};
        if (offset < start_ || offset - start_ + want > held_) {
            const std::size_t length = std::min(std::max(want, kWindow), size_ - offset);
            if (window_.size() < length)
                window_.resize(length);
            held_ = 0;
            start_ = offset;
            while (held_ < length) {
                const ssize_t got = ::pread(fd_, window_.data() + held_, length - held_, off_t(offset + held_));
                if (got <= 0) {
                    held_ = 0;
                    return {};
                }
                held_ += std::size_t(got);
            }
        }
        return {window_.data() + (offset - start_), want};
    }

private:
    const unsigned char* data_;
    std::size_t size_;
    int fd_;
    ByteBuffer window_;
    std::size_t start_ = 0;
    std::size_t held_ = 0;
};

bool KeywordInView(const View& v, std::size_t at, std::string_view word)
{
    return at <= v.size && v.size - at >= word.size() && std::memcmp(v.data + at, word.data(), word.size()) == 0 &&
           (at + word.size() == v.size || !IsRegularOrControl(v.data[at + word.size()]));
}

// An unsigned integer of at most 15 digits ending at a delimiter.
bool UnsignedAt(const View& v, std::size_t at, std::size_t* end, std::uint64_t* value)
{
    std::uint64_t n = 0;
    std::size_t i = at;
    while (i < v.size && IsDigit(v.data[i]) && i - at < 16)
        n = n * 10 + (v.data[i++] - '0');
    if (i == at || i - at > 15 || (i < v.size && IsRegularOrControl(v.data[i])))
        return false;
    *end = i;
    *value = n;
    return true;
}

std::size_t SkipSpace(const View& v, std::size_t at)
{
    while (at < v.size && IsSpace(v.data[at]))
        ++at;
    return at;
}

// A value's bytes within a view: [begin, end).
struct ViewSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool found() const { return end > begin; }
};

bool IsDictionary(const View& v, const ViewSpan& value)
{
    return value.end - value.begin >= 2 && v.data[value.begin] == '<' && v.data[value.begin + 1] == '<';
}

bool IsArray(const View& v, const ViewSpan& value) { return value.found() && v.data[value.begin] == '['; }

bool IsName(const View& v, const ViewSpan& value, std::string_view name)
{
    return value.end - value.begin == name.size() + 1 && v.data[value.begin] == '/' &&
           std::memcmp(v.data + value.begin + 1, name.data(), name.size()) == 0;
}

// A reference "n g R" and the object it names.
bool IsReference(const View& v, const ViewSpan& value, ObjectId* id)
{
    const View inside{v.data, value.end};
    std::size_t end = 0;
    std::uint64_t number = 0, generation = 0;
    if (!value.found() || !UnsignedAt(inside, value.begin, &end, &number))
        return false;
    std::size_t at = SkipSpace(inside, end);
    if (at == end || !UnsignedAt(inside, at, &end, &generation) || generation > 0xFFFFFFFFull)
        return false;
    at = SkipSpace(inside, end);
    if (at + 1 != value.end || v.data[at] != 'R')
        return false;
    *id = {number, std::uint32_t(generation)};
    return true;
}

// The entries of a plain dictionary this walk asks about.
// A key or name written with "#" escapes would be compared by what it
// stands for: escaped says the dictionary has one, which this reader leaves
// to the library.
struct Entries {
    ViewSpan type, pages, kids, parent, contents, length, filter, decodeParms, file;
    bool escaped = false;
};

bool HasEscape(const View& v, const ViewSpan& span)
{
    return std::memchr(v.data + span.begin, '#', span.end - span.begin) != nullptr;
}

Entries EntriesOf(const View& v, const ViewSpan& dictionary)
{
    Entries entries;
    for (std::size_t at = dictionary.begin + 2;;) {
        at = SkipPlainSpace(v.data, dictionary.end, at);
        if (at >= dictionary.end || v.data[at] != '/')
            return entries;
        std::size_t keyEnd = at + 1;
        while (keyEnd < dictionary.end && IsRegularOrControl(v.data[keyEnd]))
            ++keyEnd;
        const std::size_t begin = SkipPlainSpace(v.data, dictionary.end, keyEnd);
        const std::size_t end = PlainObjectValueEnd(v.data, dictionary.end, begin);
        if (end == 0)
            return entries;
        const std::string_view key(reinterpret_cast<const char*>(v.data + at + 1), keyEnd - at - 1);
        entries.escaped = entries.escaped || key.find('#') != std::string_view::npos ||
                          (v.data[begin] == '/' && HasEscape(v, {begin, end}));
        ViewSpan* slot = key == "Type"          ? &entries.type
                     : key == "Pages"       ? &entries.pages
                     : key == "Kids"        ? &entries.kids
                     : key == "Parent"      ? &entries.parent
                     : key == "Contents"    ? &entries.contents
                     : key == "Length"      ? &entries.length
                     : key == "Filter"      ? &entries.filter
                     : key == "DecodeParms" ? &entries.decodeParms
                     : key == "F"           ? &entries.file
                                            : nullptr;
        if (slot)
            *slot = {begin, end};
        at = end;
    }
}

// An object as the library would read it from its entry: "n g obj", a plain
// value, then "endobj" or, after a dictionary, "stream". text and the spans
// stay valid until the next read.
struct ObjectRead {
    enum class Status { Missing, Unreadable, Read } status = Status::Unreadable;
    View text;
    ViewSpan value;
    bool stream = false;
    std::size_t dataStart = 0; // of a stream, in the file: after "stream" and its end of line; 0 when neither
};

class Reader {
public:
    Reader(FileBytes& bytes, const std::vector<ListedObject>& table) : bytes_(bytes), table_(table) {}

    FileBytes& bytes() { return bytes_; }

    const ListedObject* Find(ObjectId id) const
    {
        const auto before = [](const ListedObject& entry, const ObjectId& key) {
            return entry.id.number != key.number ? entry.id.number < key.number
                                                 : entry.id.generation < key.generation;
        };
        const auto it = std::lower_bound(table_.begin(), table_.end(), id, before);
        return it != table_.end() && it->id.number == id.number && it->id.generation == id.generation ? &*it
                                                                                                      : nullptr;
    }

    ObjectRead Read(ObjectId id)
    {
        const ListedObject* place = Find(id);
        if (!place || place->type == 0) {
            ObjectRead missing;
            missing.status = ObjectRead::Status::Missing;
            return missing;
        }
        if (place->type != 1 || place->offset >= bytes_.size())
            return {};
        // A first look at the object's start, and longer ones for an object
        // that does not end within it.
        for (std::size_t want = kFirstLook;; want *= 16) {
            const View text = bytes_.At(std::size_t(place->offset), want);
            const ObjectRead read = ReadIn(text, id, place->offset);
            const bool whole = text.size < want;
            if (read.status == ObjectRead::Status::Read || whole || want >= kMostObject)
                return read;
        }
    }

private:
    static ObjectRead ReadIn(const View& text, ObjectId id, std::uint64_t offset)
    {
        ObjectRead read;
        read.text = text;
        std::size_t end = 0;
        std::uint64_t number = 0, generation = 0;
        if (!UnsignedAt(text, 0, &end, &number) || number != id.number)
            return read;
        std::size_t at = SkipSpace(text, end);
        if (at == end || !UnsignedAt(text, at, &end, &generation) || generation != id.generation)
            return read;
        at = SkipSpace(text, end);
        if (at == end || !KeywordInView(text, at, "obj"))
            return read;
        const std::size_t begin = SkipPlainSpace(text.data, text.size, at + 3);
        const std::size_t valueEnd = PlainObjectValueEnd(text.data, text.size, begin);
        if (valueEnd == 0)
            return read;
        const std::size_t after = SkipPlainSpace(text.data, text.size, valueEnd);
        read.value = {begin, valueEnd};
        if (KeywordInView(text, after, "endobj")) {
            read.status = ObjectRead::Status::Read;
        } else if (IsDictionary(text, read.value) && KeywordInView(text, after, "stream")) {
            // The library takes an end of line after "stream" and nothing
            // else without a word.
            std::size_t data = after + 6;
            if (data + 1 < text.size && text.data[data] == '\r' && text.data[data + 1] == '\n')
                data += 2;
            else if (data < text.size && text.data[data] == '\n')
                data += 1;
            else
                return read;
            read.status = ObjectRead::Status::Read;
            read.stream = true;
            read.dataStart = std::size_t(offset) + data;
        }
        return read;
    }

    FileBytes& bytes_;
    const std::vector<ListedObject>& table_;
};

class Walk {
public:
    Walk(Reader& reader, bool encrypted, std::uint64_t highest)
        : reader_(reader), encrypted_(encrypted), node_(highest + 1), onPath_(highest + 1), page_(highest + 1),
          inflateLeft_((256ull << 20) + 16 * std::uint64_t(reader.bytes().size()))
    {
    }

    PageTreeReading Run(ObjectId catalog)
    {
        ObjectId pages;
        {
            const ObjectRead root = reader_.Read(catalog);
            if (root.status != ObjectRead::Status::Read || root.stream || !IsDictionary(root.text, root.value))
                return Uncertain();
            const Entries entries = EntriesOf(root.text, root.value);
            if (entries.escaped || !IsReference(root.text, entries.pages, &pages))
                return Uncertain();
        }
        if (pages.number >= node_.size())
            return Uncertain();
        const ObjectRead top = reader_.Read(pages);
        if (top.status != ObjectRead::Status::Read || top.stream || !IsDictionary(top.text, top.value))
            return Uncertain();
        const Entries entries = EntriesOf(top.text, top.value);
        if (entries.escaped)
            return Uncertain();
        if (entries.parent.found())
            return Fault("the catalog's /Pages names a page tree node that has a parent, not the tree's root");
        if (!entries.kids.found())
            return Uncertain();
        if (!Enter(pages, top.text, entries))
            return std::move(reading_);
        while (!stack_.empty()) {
            Frame& frame = stack_.back();
            const View kids{frame.kids.data(), frame.kids.size()};
            frame.cursor = SkipPlainSpace(kids.data, kids.size, frame.cursor);
            if (frame.cursor >= kids.size) {
                onPath_[frame.id.number] = false;
                heldKids_ -= frame.kids.size();
                stack_.pop_back();
                continue;
            }
            const ViewSpan kid{frame.cursor, PlainObjectValueEnd(kids.data, kids.size, frame.cursor)};
            frame.cursor = kid.end;
            ObjectId id;
            if (!IsReference(kids, kid, &id))
                return Fault("page tree node " + Name(frame.id) + " has a kid that is not an indirect object");
            if (!Visit(frame.id, id))
                return std::move(reading_);
        }
        reading_.outcome = PageTreeReading::Outcome::Read;
        return std::move(reading_);
    }

private:
    // A node being walked: its kids' text (the /Kids array without its
    // brackets) and how far it was read.
    struct Frame {
        ObjectId id;
        ByteBuffer kids;
        std::size_t cursor = 0;
    };

    PageTreeReading Uncertain()
    {
        reading_ = {};
        return std::move(reading_);
    }

    PageTreeReading Fault(std::string what)
    {
        reading_ = {};
        reading_.outcome = PageTreeReading::Outcome::Fault;
        reading_.fault = std::move(what);
        return std::move(reading_);
    }

    bool Stop(PageTreeReading&& outcome)
    {
        reading_ = std::move(outcome);
        return false;
    }

    static std::string Name(ObjectId id)
    {
        return "object " + std::to_string(id.number) + " " + std::to_string(id.generation);
    }

    // A node whose entries were read: its /Type and /Kids judged, and its
    // kids walked next.
    bool Enter(ObjectId id, const View& text, const Entries& entries)
    {
        if (stack_.size() >= kMostDepth)
            return Stop(Fault("the page tree is nested more than " + std::to_string(kMostDepth) + " levels deep"));
        if (!IsName(text, entries.type, "Pages"))
            return Stop(Fault("page tree node " + Name(id) + " is not of /Type /Pages"));
        if (!IsArray(text, entries.kids)) {
            ObjectId indirect;
            return Stop(IsReference(text, entries.kids, &indirect)
                            ? Uncertain()
                            : Fault("the /Kids of page tree node " + Name(id) + " is not an array"));
        }
        const std::size_t size = entries.kids.end - entries.kids.begin - 2;
        if (size > kMostHeldKids - heldKids_)
            return Stop(Uncertain());
        heldKids_ += size;
        node_[id.number] = true;
        onPath_[id.number] = true;
        // The library decrypts an encrypted file's strings as it reads each
        // object, and may find fault with them: it reads those objects still.
        if (!encrypted_)
            reading_.settled.push_back(id);
        stack_.push_back({id, ByteBuffer(text.data + entries.kids.begin + 1, text.data + entries.kids.end - 1), 0});
        return true;
    }

    bool Visit(ObjectId parent, ObjectId kid)
    {
        if (kid.number >= node_.size())
            return Stop(Fault("page tree node " + Name(parent) + " names " + Name(kid) + ", which does not exist"));
        const ObjectRead read = reader_.Read(kid);
        if (read.status == ObjectRead::Status::Missing)
            return Stop(Fault("page tree node " + Name(parent) + " names " + Name(kid) + ", which does not exist"));
        if (read.status != ObjectRead::Status::Read || read.stream)
            return Stop(Uncertain());
        if (!IsDictionary(read.text, read.value))
            return Stop(Fault("page tree kid " + Name(kid) + " is not a dictionary"));
        const Entries entries = EntriesOf(read.text, read.value);
        if (entries.escaped)
            return Stop(Uncertain());
        if (entries.kids.found()) {
            if (onPath_[kid.number])
                return Stop(Fault("the page tree loops back to " + Name(kid)));
            if (node_[kid.number] || page_[kid.number])
                return Stop(Uncertain());
            return Enter(kid, read.text, entries);
        }
        if (page_[kid.number])
            return Stop(Fault("page " + Name(kid) + " appears more than once in the page tree"));
        if (node_[kid.number])
            return Stop(Uncertain());
        if (!IsName(read.text, entries.type, "Page"))
            return Stop(Fault("page " + Name(kid) + " is not of /Type /Page"));
        page_[kid.number] = true;
        ObjectId contents;
        if (encrypted_) {
            reading_.pagesForLibrary.push_back(kid);
        } else if (!entries.contents.found()) {
            reading_.settled.push_back(kid);
        } else if (IsReference(read.text, entries.contents, &contents) && PlainContent(contents)) {
            reading_.settled.push_back(kid);
            reading_.settled.push_back(contents);
        } else {
            reading_.pagesForLibrary.push_back(kid);
        }
        return true;
    }

    // A content stream the library reads without a word: /Length direct and
    // true, "endstream" and "endobj" where they belong, no filter or Flate
    // alone whose data inflates whole, and content the quick scan reads as
    // plain. Anything else is the library's to judge.
    bool PlainContent(ObjectId id)
    {
        std::size_t start = 0;
        std::uint64_t length = 0;
        bool flate = false;
        {
            const ObjectRead read = reader_.Read(id);
            if (read.status != ObjectRead::Status::Read || !read.stream)
                return false;
            const View& text = read.text;
            const Entries entries = EntriesOf(text, read.value);
            if (entries.escaped)
                return false;
            std::size_t lengthEnd = 0;
            if (!entries.length.found() ||
                !UnsignedAt(View{text.data, entries.length.end}, entries.length.begin, &lengthEnd, &length) ||
                lengthEnd != entries.length.end || entries.decodeParms.found() || entries.file.found())
                return false;
            flate = IsName(text, entries.filter, "FlateDecode") || FlateArray(text, entries.filter);
            if (entries.filter.found() && !flate)
                return false;
            start = read.dataStart;
        }
        constexpr std::size_t kEnds = 64; // room for "endstream endobj" after the data
        if (length > kMostObject)
            return false;
        const View data = reader_.bytes().At(start, std::size_t(length) + kEnds);
        if (data.size < length)
            return false;
        const std::size_t endstream = SkipPlainSpace(data.data, data.size, std::size_t(length));
        if (!KeywordInView(data, endstream, "endstream") ||
            !KeywordInView(data, SkipPlainSpace(data.data, data.size, endstream + 9), "endobj"))
            return false;
        if (!flate)
            return ContentPlainlyReadable(data.data, std::size_t(length));
        inflated_.clear();
        const BoundedInflate::Outcome outcome = BoundedInflate::ToSink(
            ByteView(data.data, std::size_t(length)), BoundedInflate::Wrapping::Zlib,
            std::min<std::uint64_t>(kMostObject, inflateLeft_), [this](const std::uint8_t* bytes, std::size_t count) {
                inflated_.insert(inflated_.end(), bytes, bytes + count);
                return true;
            });
        inflateLeft_ -= std::min(inflateLeft_, outcome.produced);
        return outcome.ended && outcome.consumed == length && ContentPlainlyReadable(inflated_.data(), inflated_.size());
    }

    static bool FlateArray(const View& text, const ViewSpan& filter)
    {
        if (!IsArray(text, filter))
            return false;
        const std::size_t begin = SkipPlainSpace(text.data, filter.end, filter.begin + 1);
        const std::size_t end = PlainObjectValueEnd(text.data, filter.end, begin);
        return end != 0 && IsName(text, {begin, end}, "FlateDecode") &&
               text.data[SkipPlainSpace(text.data, filter.end, end)] == ']';
    }

    Reader& reader_;
    bool encrypted_;
    std::vector<bool> node_;   // walked as a node
    std::vector<bool> onPath_; // a node between the root and the kid read now
    std::vector<bool> page_;   // walked as a page
    std::vector<Frame> stack_;
    std::size_t heldKids_ = 0;
    PageTreeReading reading_;
    std::uint64_t inflateLeft_;
    ByteBuffer inflated_;
};

} // namespace

PageTreeReading ReadPageTree(const unsigned char* data, std::size_t size, int fd,
                             const std::vector<ListedObject>& table, ObjectId catalog, bool encrypted)
{
    // Offsets count from the header; a file with anything before it is the
    // library's to read.
    FileBytes bytes(data, size, fd);
    const View header = bytes.At(0, 5);
    if (header.size < 5 || std::memcmp(header.data, "%PDF-", 5) != 0 || table.empty() ||
        table.back().id.number > kMaxObjectNumber)
        return {};
    Reader reader(bytes, table);
    return Walk(reader, encrypted, table.back().id.number).Run(catalog);
}

} // namespace data_repair::pdf
