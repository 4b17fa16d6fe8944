#include "PdfPageTree.h"

#include <algorithm>
#include <cstring>
#include <list>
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
    ViewSpan type, pages, kids, parent, contents, length, filter, decodeParms, file, objects, first;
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
                     : key == "N"           ? &entries.objects
                     : key == "First"       ? &entries.first
                                            : nullptr;
        if (slot)
            *slot = {begin, end};
        at = end;
    }
}

// An object as the library would read it from its entry: "n g obj", a plain
// value, then "endobj" or, after a dictionary, "stream"; or a member of an
// object stream. text and the spans stay valid until the next read.
struct ObjectRead {
    enum class Status { Missing, Unreadable, Read } status = Status::Unreadable;
    View text;
    ViewSpan value;
    bool stream = false;
    std::size_t dataStart = 0; // of a stream, in the file: after "stream" and its end of line; 0 when neither
};

// A value written in place or in the object a reference names.
struct Entry {
    enum class Kind { Absent, Direct, Indirect } kind = Kind::Absent;
    ObjectId id; // of an indirect one
};

Entry EntryOf(const View& v, const ViewSpan& value)
{
    Entry entry;
    if (value.found())
        entry.kind = IsReference(v, value, &entry.id) ? Entry::Kind::Indirect : Entry::Kind::Direct;
    return entry;
}

bool DirectUnsigned(const View& v, const ViewSpan& value, std::uint64_t* number)
{
    std::size_t end = 0;
    return value.found() && UnsignedAt(View{v.data, value.end}, value.begin, &end, number) && end == value.end;
}

bool FlateArray(const View& text, const ViewSpan& filter)
{
    if (!IsArray(text, filter))
        return false;
    const std::size_t begin = SkipPlainSpace(text.data, filter.end, filter.begin + 1);
    const std::size_t end = PlainObjectValueEnd(text.data, filter.end, begin);
    return end != 0 && IsName(text, {begin, end}, "FlateDecode") &&
           text.data[SkipPlainSpace(text.data, filter.end, end)] == ']';
}

// Where a stream's data lies and how it is coded, when this reader reads it
// as the library does: no filter or Flate alone, no parameters, no external
// file, and a /Length.
struct StreamFacts {
    bool readable = false;
    bool flate = false;
    std::size_t start = 0;
    Entry length;
    std::uint64_t directLength = 0;
};

StreamFacts FactsOf(const View& text, const Entries& entries, std::size_t dataStart)
{
    StreamFacts facts;
    if (entries.escaped || entries.decodeParms.found() || entries.file.found())
        return facts;
    facts.flate = IsName(text, entries.filter, "FlateDecode") || FlateArray(text, entries.filter);
    if (entries.filter.found() && !facts.flate)
        return facts;
    facts.length = EntryOf(text, entries.length);
    if (facts.length.kind == Entry::Kind::Absent ||
        (facts.length.kind == Entry::Kind::Direct && !DirectUnsigned(text, entries.length, &facts.directLength)))
        return facts;
    facts.start = dataStart;
    facts.readable = true;
    return facts;
}

// Object streams decoded at once, together: the least recently read go
// first past these.
constexpr std::size_t kMostHeldStreamBytes = 32u << 20;
constexpr std::size_t kMostHeldStreams = 64;

class Reader {
public:
    Reader(FileBytes& bytes, const std::vector<ListedObject>& table, bool encrypted)
        : bytes_(bytes), table_(table), encrypted_(encrypted),
          inflateLeft_((256ull << 20) + 16 * std::uint64_t(bytes.size()))
    {
    }

    bool encrypted() const { return encrypted_; }

    // Object streams decoded and read whole, and the objects holding their
    // lengths: nothing else need read them again.
    const std::vector<ObjectId>& streamsRead() const { return streamsRead_; }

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
        if (place->type == 2)
            return ReadCompressed(id, place->stream);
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

    // The number an object holds alone.
    bool UnsignedObject(ObjectId id, std::uint64_t* number)
    {
        const ObjectRead read = Read(id);
        return read.status == ObjectRead::Status::Read && !read.stream &&
               DirectUnsigned(read.text, read.value, number);
    }

    // A stream's data as the library reads it without a word: as long as
    // its /Length says, "endstream" and "endobj" where they belong, and
    // Flate data that inflates whole, into inflated. data is valid until
    // the next read.
    bool StreamData(const StreamFacts& facts, ByteBuffer* inflated, View* data)
    {
        std::uint64_t length = facts.directLength;
        if (!facts.readable ||
            (facts.length.kind == Entry::Kind::Indirect && !UnsignedObject(facts.length.id, &length)))
            return false;
        constexpr std::size_t kEnds = 64; // room for "endstream endobj" after the data
        if (length > kMostObject)
            return false;
        const View raw = bytes_.At(facts.start, std::size_t(length) + kEnds);
        if (raw.size < length)
            return false;
        const std::size_t endstream = SkipPlainSpace(raw.data, raw.size, std::size_t(length));
        if (!KeywordInView(raw, endstream, "endstream") ||
            !KeywordInView(raw, SkipPlainSpace(raw.data, raw.size, endstream + 9), "endobj"))
            return false;
        if (!facts.flate) {
            *data = {raw.data, std::size_t(length)};
            return true;
        }
        inflated->clear();
        const BoundedInflate::Outcome outcome = BoundedInflate::ToSink(
            ByteView(raw.data, std::size_t(length)), BoundedInflate::Wrapping::Zlib,
            std::min<std::uint64_t>(kMostObject, inflateLeft_), [inflated](const std::uint8_t* bytes, std::size_t count) {
                inflated->insert(inflated->end(), bytes, bytes + count);
                return true;
            });
        inflateLeft_ -= std::min(inflateLeft_, outcome.produced);
        if (!outcome.ended || outcome.consumed != length)
            return false;
        *data = {inflated->data(), inflated->size()};
        return true;
    }

private:
    // One object stream: its data and where each object it names lies in
    // it. members is empty when the stream is not read whole.
    struct Member {
        std::uint64_t number = 0;
        ViewSpan value; // empty when the value is not read as plain
    };
    struct ObjectStream {
        std::uint64_t number = 0;
        ByteBuffer data;
        std::vector<Member> members; // by number
    };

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

    // An encrypted file's object streams are decrypted before they are
    // read, and an object stream's own length is not looked for in
    // another: both are the library's.
    ObjectRead ReadCompressed(ObjectId id, std::uint64_t streamNumber)
    {
        if (encrypted_ || decoding_ || id.generation != 0)
            return {};
        const ObjectStream* stream = Stream(streamNumber);
        if (!stream)
            return {};
        const auto it = std::lower_bound(stream->members.begin(), stream->members.end(), id.number,
                                         [](const Member& m, std::uint64_t number) { return m.number < number; });
        if (it == stream->members.end() || it->number != id.number || !it->value.found())
            return {};
        ObjectRead read;
        read.status = ObjectRead::Status::Read;
        read.text = {stream->data.data(), stream->data.size()};
        read.value = it->value;
        return read;
    }

    // The object stream numbered number, decoded and read whole; null
    // when it cannot be.
    const ObjectStream* Stream(std::uint64_t number)
    {
        for (auto it = held_.begin(); it != held_.end(); ++it) {
            if (it->number == number) {
                held_.splice(held_.begin(), held_, it);
                return held_.front().members.empty() ? nullptr : &held_.front();
            }
        }
        held_.push_front(Decode(number));
        heldBytes_ += HeldBytes(held_.front());
        while (held_.size() > 1 && (held_.size() > kMostHeldStreams || heldBytes_ > kMostHeldStreamBytes)) {
            heldBytes_ -= HeldBytes(held_.back());
            held_.pop_back();
        }
        return held_.front().members.empty() ? nullptr : &held_.front();
    }

    static std::size_t HeldBytes(const ObjectStream& stream)
    {
        return stream.data.size() + stream.members.size() * sizeof(Member);
    }

    ObjectStream Decode(std::uint64_t number)
    {
        ObjectStream stream;
        stream.number = number;
        const ListedObject* place = Find({number, 0});
        if (!place || place->type != 1)
            return stream;
        StreamFacts facts;
        std::uint64_t objects = 0, first = 0;
        {
            const ObjectRead read = Read({number, 0});
            if (read.status != ObjectRead::Status::Read || !read.stream)
                return stream;
            const Entries entries = EntriesOf(read.text, read.value);
            if (!IsName(read.text, entries.type, "ObjStm") || !DirectUnsigned(read.text, entries.objects, &objects) ||
                !DirectUnsigned(read.text, entries.first, &first))
                return stream;
            facts = FactsOf(read.text, entries, read.dataStart);
        }
        decoding_ = true;
        View data;
        const bool read = StreamData(facts, &stream.data, &data);
        decoding_ = false;
        if (read && !facts.flate)
            stream.data.assign(data.data, data.data + data.size);
        if (!read || !ReadMembers(&stream, objects, first)) {
            stream.data = ByteBuffer();
            stream.members = {};
            return stream;
        }
        streamsRead_.push_back({number, 0});
        if (facts.length.kind == Entry::Kind::Indirect)
            streamsRead_.push_back(facts.length.id);
        return stream;
    }

    // The header of objects pairs (number, offset from first) and the value
    // of each, as the library reads them without a word: distinct numbers
    // it lists, offsets rising, the header before first, and each value
    // followed by nothing but white space up to the next one. A member
    // value that is not plain is left unread; anything else amiss, or more
    // members than kMostMembers, leaves the whole stream to the library.
    bool ReadMembers(ObjectStream* stream, std::uint64_t objects, std::uint64_t first) const
    {
        constexpr std::uint64_t kMostMembers = 1u << 20;
        const View v{stream->data.data(), stream->data.size()};
        // Each pair takes four bytes at least.
        if (first > v.size || objects > (first + 1) / 4 || objects == 0 || objects > kMostMembers)
            return false;
        std::vector<Member>& members = stream->members;
        members.reserve(std::size_t(objects));
        const std::uint64_t highest = table_.back().id.number;
        std::size_t at = 0;
        // The offsets are held in the values' spans until every one is read.
        for (std::uint64_t i = 0; i < objects; ++i) {
            std::size_t end = 0;
            std::uint64_t number = 0, offset = 0;
            at = SkipSpace(v, at);
            if (!UnsignedAt(v, at, &end, &number))
                return false;
            at = SkipSpace(v, end);
            if (at == end || !UnsignedAt(v, at, &end, &offset))
                return false;
            at = end;
            if (number == 0 || number == stream->number || number > highest ||
                (!members.empty() && first + offset <= members.back().value.begin) || offset > v.size - first)
                return false;
            members.push_back({number, {std::size_t(first + offset), 0}});
        }
        if (at > first)
            return false;
        for (std::size_t i = 0; i < members.size(); ++i) {
            const std::size_t limit = i + 1 < members.size() ? members[i + 1].value.begin : v.size;
            const std::size_t begin = SkipPlainSpace(v.data, limit, members[i].value.begin);
            const std::size_t end = PlainObjectValueEnd(v.data, limit, begin);
            ViewSpan value{begin, end};
            ObjectId named;
            if (end == 0 || SkipSpace(View{v.data, limit}, end) != limit || IsReference(v, value, &named))
                value = {};
            members[i].value = value;
        }
        std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.number < b.number; });
        for (std::size_t i = 1; i < members.size(); ++i)
            if (members[i].number == members[i - 1].number)
                return false;
        return true;
    }

    FileBytes& bytes_;
    const std::vector<ListedObject>& table_;
    bool encrypted_;
    bool decoding_ = false;
    std::uint64_t inflateLeft_;
    std::list<ObjectStream> held_; // most recently read first
    std::size_t heldBytes_ = 0;
    std::vector<ObjectId> streamsRead_;
};

// A node or page as the walk needs it, taken out of the bytes it was read
// from, so that reading the objects it names leaves it whole.
struct Item {
    bool escaped = false;
    bool parent = false;
    Entry type, kids, contents;
    std::string typeName;   // a direct /Type's name without its slash
    bool kidsArray = false; // a direct /Kids is an array, whose items kidsText holds
    ByteBuffer kidsText;
};

Item TakeItem(const View& text, const ViewSpan& value)
{
    Item item;
    const Entries entries = EntriesOf(text, value);
    item.escaped = entries.escaped;
    item.parent = entries.parent.found();
    item.type = EntryOf(text, entries.type);
    if (item.type.kind == Entry::Kind::Direct && text.data[entries.type.begin] == '/')
        item.typeName.assign(reinterpret_cast<const char*>(text.data) + entries.type.begin + 1,
                             entries.type.end - entries.type.begin - 1);
    item.kids = EntryOf(text, entries.kids);
    if (item.kids.kind == Entry::Kind::Direct && IsArray(text, entries.kids)) {
        item.kidsArray = true;
        item.kidsText.assign(text.data + entries.kids.begin + 1, text.data + entries.kids.end - 1);
    }
    item.contents = EntryOf(text, entries.contents);
    return item;
}

class Walk {
public:
    Walk(Reader& reader, std::uint64_t highest)
        : reader_(reader), node_(highest + 1), onPath_(highest + 1), page_(highest + 1)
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
        Item top;
        {
            const ObjectRead read = reader_.Read(pages);
            if (read.status != ObjectRead::Status::Read || read.stream || !IsDictionary(read.text, read.value))
                return Uncertain();
            top = TakeItem(read.text, read.value);
        }
        if (top.escaped)
            return Uncertain();
        if (top.parent)
            return Fault("the catalog's /Pages names a page tree node that has a parent, not the tree's root");
        if (top.kids.kind == Entry::Kind::Absent)
            return Uncertain();
        if (!Enter(pages, top))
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
        if (!reader_.encrypted())
            for (const ObjectId& id : reader_.streamsRead())
                reading_.settled.push_back(id);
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

    enum class Answer { Yes, No, Unknown };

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

    // The library decrypts an encrypted file's strings as it reads each
    // object, and may find fault with them: it reads those objects still.
    void Settle(ObjectId id)
    {
        if (!reader_.encrypted())
            reading_.settled.push_back(id);
    }

    // Whether an item's /Type is the name wanted; a /Type written as a
    // reference is known only when it names that very name.
    Answer TypeIs(const Item& item, std::string_view name)
    {
        if (item.type.kind != Entry::Kind::Indirect)
            return item.typeName == name ? Answer::Yes : Answer::No;
        const ObjectRead read = reader_.Read(item.type.id);
        if (read.status != ObjectRead::Status::Read || read.stream || !IsName(read.text, read.value, name))
            return Answer::Unknown;
        Settle(item.type.id);
        return Answer::Yes;
    }

    // A /Kids written as a reference, taken in when it names an array.
    bool TakeIndirectKids(Item& item)
    {
        const ObjectRead read = reader_.Read(item.kids.id);
        if (read.status != ObjectRead::Status::Read || read.stream || !IsArray(read.text, read.value))
            return false;
        item.kidsText.assign(read.text.data + read.value.begin + 1, read.text.data + read.value.end - 1);
        Settle(item.kids.id);
        return true;
    }

    // A node whose entries were read: its /Type and /Kids judged, and its
    // kids walked next.
    bool Enter(ObjectId id, Item& item)
    {
        if (stack_.size() >= kMostDepth)
            return Stop(Fault("the page tree is nested more than " + std::to_string(kMostDepth) + " levels deep"));
        const Answer type = TypeIs(item, "Pages");
        if (type == Answer::No)
            return Stop(Fault("page tree node " + Name(id) + " is not of /Type /Pages"));
        if (type == Answer::Unknown)
            return Stop(Uncertain());
        if (item.kids.kind == Entry::Kind::Indirect) {
            if (!TakeIndirectKids(item))
                return Stop(Uncertain());
        } else if (!item.kidsArray) {
            return Stop(Fault("the /Kids of page tree node " + Name(id) + " is not an array"));
        }
        const std::size_t size = item.kidsText.size();
        if (size > kMostHeldKids - heldKids_)
            return Stop(Uncertain());
        heldKids_ += size;
        node_[id.number] = true;
        onPath_[id.number] = true;
        Settle(id);
        stack_.push_back({id, std::move(item.kidsText), 0});
        return true;
    }

    bool Visit(ObjectId parent, ObjectId kid)
    {
        if (kid.number >= node_.size())
            return Stop(Fault("page tree node " + Name(parent) + " names " + Name(kid) + ", which does not exist"));
        Item item;
        {
            const ObjectRead read = reader_.Read(kid);
            if (read.status == ObjectRead::Status::Missing)
                return Stop(Fault("page tree node " + Name(parent) + " names " + Name(kid) + ", which does not exist"));
            if (read.status != ObjectRead::Status::Read || read.stream)
                return Stop(Uncertain());
            if (!IsDictionary(read.text, read.value))
                return Stop(Fault("page tree kid " + Name(kid) + " is not a dictionary"));
            item = TakeItem(read.text, read.value);
        }
        if (item.escaped)
            return Stop(Uncertain());
        if (item.kids.kind != Entry::Kind::Absent) {
            if (onPath_[kid.number])
                return Stop(Fault("the page tree loops back to " + Name(kid)));
            if (node_[kid.number] || page_[kid.number])
                return Stop(Uncertain());
            return Enter(kid, item);
        }
        if (page_[kid.number])
            return Stop(Fault("page " + Name(kid) + " appears more than once in the page tree"));
        if (node_[kid.number])
            return Stop(Uncertain());
        const Answer type = TypeIs(item, "Page");
        if (type == Answer::No)
            return Stop(Fault("page " + Name(kid) + " is not of /Type /Page"));
        if (type == Answer::Unknown)
            return Stop(Uncertain());
        page_[kid.number] = true;
        if (reader_.encrypted()) {
            reading_.pagesForLibrary.push_back(kid);
        } else if (item.contents.kind == Entry::Kind::Absent) {
            reading_.settled.push_back(kid);
        } else if (item.contents.kind == Entry::Kind::Indirect && PlainContent(item.contents.id)) {
            reading_.settled.push_back(kid);
            reading_.settled.push_back(item.contents.id);
        } else {
            reading_.pagesForLibrary.push_back(kid);
        }
        return true;
    }

    // A content stream the library reads without a word (see StreamData)
    // whose content the quick scan reads as plain. Anything else is the
    // library's to judge.
    bool PlainContent(ObjectId id)
    {
        StreamFacts facts;
        {
            const ObjectRead read = reader_.Read(id);
            if (read.status != ObjectRead::Status::Read || !read.stream)
                return false;
            facts = FactsOf(read.text, EntriesOf(read.text, read.value), read.dataStart);
        }
        View data;
        if (!reader_.StreamData(facts, &inflated_, &data) || !ContentPlainlyReadable(data.data, data.size))
            return false;
        if (facts.length.kind == Entry::Kind::Indirect)
            Settle(facts.length.id);
        return true;
    }

    Reader& reader_;
    std::vector<bool> node_;   // walked as a node
    std::vector<bool> onPath_; // a node between the root and the kid read now
    std::vector<bool> page_;   // walked as a page
    std::vector<Frame> stack_;
    std::size_t heldKids_ = 0;
    PageTreeReading reading_;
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
    Reader reader(bytes, table, encrypted);
    return Walk(reader, table.back().id.number).Run(catalog);
}

} // namespace data_repair::pdf
