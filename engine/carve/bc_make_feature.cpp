/*
 * Reads, writes, matches and builds file-signature records: an extension, a size range and a list
 * of expected bytes at given offsets. LoadText and Load append records from the text or binary
 * form to m_features, which the queries, SaveText and Save then work on. Records can also be
 * derived from samples: SetFileList must run first to group the files by extension, then Make
 * compares each group and appends the results to the same list. The free functions at the end keep
 * a separate process-wide list of extensions, filled from the feature file when empty.
 */
#include "engine/carve/bc_make_feature.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/BCSmallFunction.h"
#include "platform/DataPaths.h"

namespace {

constexpr uint32_t kBinaryMagic = 0xFF08FF08;
constexpr unsigned kBinaryHeader = 20; // without the extension
// Kind and offset take four bytes each, the value one, and three zero bytes pad the item.
constexpr unsigned kBinaryItem = 12;
constexpr unsigned kSampleHead = 512;
constexpr unsigned kMinItems = 5;
constexpr unsigned kMaxItems = 20;
constexpr unsigned kMadeMinSize = 1024;
constexpr uint32_t kSaturated = 0xFFFFFFFFu;

BString nativeDataPath(const BString& path)
{
    const std::string native = vemtra::platform::dataPath(Utf16ToUtf8(path.Buffer(), path.Length()));
    return BString(native.c_str());
}

bool startsWithNoCase(const BString& line, const char16_t* prefix)
{
    for (unsigned i = 0; prefix[i]; ++i)
        if (asciiUpper(line[i]) != asciiUpper(prefix[i]))
            return false;
    return true;
}

bool equalsNoCase(const BString& a, const char16_t* b) { return a.ICmp(BString(b)) == 0; }

int digitValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return 99;
}

// Reads digits of the base from index `from`, saturating at 2^32 - 1; returns
// the index after the last digit.
unsigned readNumber(const BString& text, unsigned from, unsigned base, uint32_t& value)
{
    uint64_t v = 0;
    unsigned i = from;
    for (; text.InString(i) && digitValue(text[i]) < int(base); ++i) {
        v = v * base + unsigned(digitValue(text[i]));
        // Once past the limit, v is pinned to 2^32 and further digits keep it above the limit, so
        // no length of input can overflow the 64-bit value. "4294967296" yields 4294967295.
        if (v > kSaturated)
            v = kSaturated + 1ull;
    }
    value = v > kSaturated ? kSaturated : uint32_t(v);
    return i;
}

uint32_t leadingDecimal(const BString& text)
{
    uint32_t value = 0;
    readNumber(text, 0, 10, value);
    return value;
}

void freeItems(BList<BFeatureItem*>& items)
{
    for (unsigned i = 0; i < items.count; ++i)
        delete items.GetAt(i);
    items.Clear();
}

void removeItem(BList<BFeatureItem*>& items, unsigned i)
{
    delete items.GetAt(i);
    items.RemoveAt(i);
}

// Applies one line inside a record; `refused` marks a record that must not be
// loaded (switched off, or a signature byte that cannot be read).
void applyRecordLine(BFileFeature& record, const BString& line, bool& refused)
{
    if (startsWithNoCase(line, u"EXNAME=")) {
        record.exName = line.Mid(7, BString::npos);
    } else if (startsWithNoCase(line, u"SCAN=NO")) {
        // Only the start of the line is compared, and `refused` is not reset here, so a later line
        // cannot switch the record on again.
        refused = true;
    } else if (startsWithNoCase(line, u"MIN=")) {
        record.minSize = leadingDecimal(line.Mid(4, BString::npos));
    } else if (startsWithNoCase(line, u"MAX=")) {
        record.maxSize = leadingDecimal(line.Mid(4, BString::npos));
    } else if (startsWithNoCase(line, u"HEAD=") || startsWithNoCase(line, u"TAIL=")) {
        // A byte that cannot be read would otherwise become "byte 0 is 00" and
        // match every zero-filled sector.
        auto* item = new BFeatureItem;
        item->kind = startsWithNoCase(line, u"HEAD=") ? BFeatureHead : BFeatureTail;
        if (BCMakeFeature::GetOffsetAndFeature(line.Mid(5, BString::npos), item->offset, item->value)) {
            record.items.Append(item);
        } else {
            delete item;
            refused = true;
        }
    }
}

void appendText(std::u16string& out, const BString& text) { out.append(text.Buffer(), text.Length()); }

std::u16string number(unsigned value, unsigned radix)
{
    BString text;
    text.Number(value, radix);
    return std::u16string(text.Buffer(), text.Length());
}

void appendLE16(std::vector<char>& out, uint16_t v)
{
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
}

void appendLE32(std::vector<char>& out, uint32_t v)
{
    appendLE16(out, uint16_t(v));
    appendLE16(out, uint16_t(v >> 16));
}

// Replaces the whole content of the file; true only when all of it was written.
bool replaceFile(const BString& path, const char* data, size_t size)
{
    BFile file(nativeDataPath(path), false);
    if (!file.Open(BFileReadWrite, BDeviceImageFile))
        return false;
    if (!file.Resize(0))
        return false;
    const bool written = file.Write(const_cast<char*>(data), unsigned(size)) == size;
    // Close() comes first in the expression so that the file is closed even after a short write.
    return file.Close() && written;
}

// Succeeds only if the full 512 bytes were read, so a shorter sample fails instead of being
// compared on a partly filled buffer.
bool readSampleHead(IBFile* file, unsigned char* head)
{
    if (!file || !file->Open(BFileRead, BDeviceImageFile))
        return false;
    const unsigned got = file->Read(reinterpret_cast<char*>(head), kSampleHead, 0);
    file->Close();
    return got == kSampleHead;
}

} // namespace

BFileFeature::~BFileFeature() { freeItems(items); }

// Each head item must match; tail items are skipped. An item at or past `length` counts as a
// mismatch, so a short buffer cannot match a signature that reaches beyond it, and a record
// without head items returns false instead of matching everything.
bool BFileFeature::MatchesHead(const unsigned char* bytes, unsigned length) const
{
    if (!bytes)
        return false;
    bool any = false;
    for (auto* node = items.head; node; node = node->next) {
        const BFeatureItem* item = node->value;
        if (item->kind != BFeatureHead)
            continue;
        if (item->offset >= length || bytes[item->offset] != item->value)
            return false;
        any = true;
    }
    return any;
}

BCMakeFeature::~BCMakeFeature()
{
    for (unsigned i = 0; i < m_features.count; ++i)
        delete m_features.GetAt(i);
    clearSamples();
}

void BCMakeFeature::clearSamples()
{
    for (unsigned i = 0; i < m_samples.count; ++i)
        delete m_samples.GetAt(i);
    m_samples.Clear();
}

// ---- text form

bool BCMakeFeature::LoadText(BString path)
{
    BFile file(nativeDataPath(path), false);
    if (!file.LoadLines())
        return false;
    BString line = file.ReadLine();
    if (line.IsEmpty())
        return false;
    BFileFeature* record = nullptr;
    bool refused = false;
    for (; !line.IsEmpty(); line = file.ReadLine()) {
        DelSpace(line);
        // Even "MIN=" without a number is skipped here, which leaves the size as it was.
        if (line.Length() <= 4)
            continue;
        if (!record) {
            if (equalsNoCase(line, u"[NODE]")) {
                record = new BFileFeature;
                refused = false;
            }
            continue;
        }
        if (equalsNoCase(line, u"[NODE_END]")) {
            if (refused)
                delete record;
            else
                m_features.Append(record);
            record = nullptr;
            continue;
        }
        applyRecordLine(*record, line, refused);
    }
    delete record; // no "[NODE_END]" before the end of the file
    return m_features.count != 0;
}

// Offsets are written in decimal and values in hexadecimal, as GetOffsetAndFeature() reads them:
// offset 510 with value 0x55 becomes "{510,55}". Records switched off in a loaded text were not
// kept, so saving over that text drops them.
bool BCMakeFeature::SaveText(BString path)
{
    if (m_features.count == 0)
        return false;
    // The byte-order mark lets the line reader take the text as UTF-16 again.
    std::u16string text(1, u'\xFEFF');
    for (unsigned i = 0; i < m_features.count; ++i) {
        const BFileFeature* record = m_features.GetAt(i);
        text += u"[NODE]\r\nEXNAME=";
        appendText(text, record->exName);
        text += u"\r\nMIN=" + number(record->minSize, 10) + u"\r\nMAX=" + number(record->maxSize, 10) + u"\r\n";
        for (unsigned k = 0; k < record->items.count; ++k) {
            const BFeatureItem* item = record->items.GetAt(k);
            if (item->kind != BFeatureHead && item->kind != BFeatureTail)
                continue;
            text += item->kind == BFeatureHead ? u"HEAD={" : u"TAIL={";
            text += number(item->offset, 10) + u"," + number(item->value, 16) + u"}\r\n";
        }
        text += u"[NODE_END]\r\n\r\n";
    }
    std::vector<char> bytes;
    for (char16_t c : text)
        appendLE16(bytes, uint16_t(c));
    return replaceFile(path, bytes.data(), bytes.size());
}

// Accepts "{offset,value}" with a decimal offset and a hexadecimal value, with or without 0x. In
// "{510,0x55}" the comma is at 4 and the brace at 9: the offset digits must run from 1 up to the
// comma, and the value digits from 7 up to the brace. A stray character stops readNumber() early,
// so the text is refused. Both outputs are 0 on failure.
bool BCMakeFeature::GetOffsetAndFeature(BString text, unsigned int& offset, unsigned char& value)
{
    offset = 0;
    value = 0;
    const unsigned comma = text.IndexOf(u',');
    const unsigned close = text.IndexOf(u'}');
    if (text.Length() <= 4 || text[0] != u'{' || comma == BString::npos || close != text.Length() - 1 || comma > close)
        return false;
    uint32_t parsedOffset = 0;
    if (readNumber(text, 1, 10, parsedOffset) != comma || comma == 1)
        return false;
    unsigned hexStart = comma + 1;
    if (text[hexStart] == u'0' && (text[hexStart + 1] == u'x' || text[hexStart + 1] == u'X'))
        hexStart += 2;
    uint32_t parsedValue = 0;
    // hexStart already stands on the brace for "{12,}" and "{1,0x}", which hold no value digits.
    if (hexStart == close || readNumber(text, hexStart, 16, parsedValue) != close)
        return false;
    offset = parsedOffset;
    value = static_cast<unsigned char>(parsedValue & 0xFF);
    return true;
}

// ---- binary form

BList<BFileFeature*>* BCMakeFeature::Load(BString path)
{
    BFile file(nativeDataPath(path), false);
    const unsigned long long fileSize = file.Size();
    if (fileSize == 0 || fileSize > 0x7FFFFFFFull)
        return nullptr;
    std::vector<unsigned char> data(static_cast<size_t>(fileSize));
    if (file.Read(reinterpret_cast<char*>(data.data()), unsigned(fileSize), 0) != fileSize)
        return nullptr;
    file.Close();

    const unsigned char* p = data.data();
    size_t at = 0;
    // `at` cannot pass the end, since a record is accepted only when its closing item lies wholly
    // inside the data, so the subtraction does not wrap.
    while (data.size() - at >= 2) {
        if (data.size() - at < kBinaryHeader || ReadLE32(p + at) != kBinaryMagic)
            break;
        // Header layout: magic at 0, header length at 4, maximum at 8, minimum at 12, name length
        // in UTF-16 units at 16, name from 18. The header length, not the name, decides where the
        // items start.
        const size_t headerLength = ReadLE16(p + at + 4);
        const size_t nameUnits = ReadLE16(p + at + 16);
        // Checked before the name is read. The two zero bytes that Save() puts after the name are
        // not required: for "jpg" it writes a length of 26, and 24 is accepted too.
        if (headerLength < 18 + 2 * nameUnits || at + headerLength > data.size())
            break;
        auto* record = new BFileFeature;
        record->maxSize = ReadLE32(p + at + 8);
        record->minSize = ReadLE32(p + at + 12);
        std::u16string name;
        for (size_t i = 0; i < nameUnits; ++i)
            name.push_back(char16_t(ReadLE16(p + at + 18 + 2 * i)));
        record->exName = BString(name.c_str(), int(name.size()));
        size_t item = at + headerLength;
        bool closed = false;
        for (; item + kBinaryItem <= data.size(); item += kBinaryItem) {
            const uint32_t kind = ReadLE32(p + item);
            if (kind == BFeatureEnd) {
                closed = true;
                break;
            }
            record->items.Append(new BFeatureItem{kind, ReadLE32(p + item + 4), p[item + 8]});
        }
        if (!closed) { // cut off before its closing item
            delete record;
            // Records completed before this one stay loaded.
            break;
        }
        m_features.Append(record);
        at = item + kBinaryItem;
    }
    return GetFeatureList();
}

bool BCMakeFeature::Save(BString path)
{
    if (m_features.count == 0)
        return false;
    std::vector<char> bytes;
    for (unsigned i = 0; i < m_features.count; ++i) {
        const BFileFeature* record = m_features.GetAt(i);
        const size_t headerLength = kBinaryHeader + 2 * size_t(record->exName.Length());
        // The length field has 16 bits, so a name may have at most 32757 characters. The file has
        // not been touched yet and keeps its content on this failure.
        if (headerLength > 0xFFFF)
            return false;
        appendLE32(bytes, kBinaryMagic);
        appendLE16(bytes, uint16_t(headerLength));
        appendLE16(bytes, 0);
        appendLE32(bytes, record->maxSize);
        appendLE32(bytes, record->minSize);
        appendLE16(bytes, uint16_t(record->exName.Length()));
        for (unsigned k = 0; k < record->exName.Length(); ++k)
            appendLE16(bytes, uint16_t(record->exName[k]));
        appendLE16(bytes, 0);
        for (unsigned k = 0; k < record->items.count; ++k) {
            const BFeatureItem* item = record->items.GetAt(k);
            appendLE32(bytes, item->kind);
            appendLE32(bytes, item->offset);
            bytes.push_back(char(item->value));
            bytes.insert(bytes.end(), 3, '\0');
        }
        appendLE32(bytes, BFeatureEnd);
        bytes.insert(bytes.end(), kBinaryItem - 4, '\0');
    }
    return replaceFile(path, bytes.data(), bytes.size());
}

// ---- queries

BList<BFileFeature*>* BCMakeFeature::GetFeatureList() { return m_features.count ? &m_features : nullptr; }

// The first record with the extension wins; without one, min and max are left untouched.
bool BCMakeFeature::GetFileTypeSize(BString ext, unsigned int& min, unsigned int& max)
{
    for (unsigned i = 0; i < m_features.count; ++i) {
        const BFileFeature* record = m_features.GetAt(i);
        if (record->exName.ICmp(ext) == 0) {
            min = record->minSize;
            max = record->maxSize;
            return true;
        }
    }
    return false;
}

// Keeps the records whose extension is in `types`. Null changes nothing, while an empty list
// removes every record.
void BCMakeFeature::SetFileType(BList<BString>* types)
{
    if (!types)
        return;
    for (unsigned i = m_features.count; i-- > 0;) {
        bool wanted = false;
        for (unsigned k = 0; k < types->count && !wanted; ++k)
            wanted = m_features.GetAt(i)->exName.ICmp(types->GetAt(k)) == 0;
        if (!wanted) {
            delete m_features.GetAt(i);
            m_features.RemoveAt(i);
        }
    }
}

// ---- making signatures from samples

void BCMakeFeature::SetFileList(BList<IBFile*>* files)
{
    clearSamples();
    if (!files)
        return;
    for (unsigned i = 0; i < files->count; ++i) {
        IBFile* file = files->GetAt(i);
        if (!file)
            continue;
        const BString ext = file->ExName();
        BFeatureFileSample* group = nullptr;
        for (unsigned g = 0; g < m_samples.count && !group; ++g)
            if (m_samples.GetAt(g)->exName.ICmp(ext) == 0)
                group = m_samples.GetAt(g);
        if (!group) {
            group = new BFeatureFileSample;
            group->exName = ext;
            m_samples.Append(group);
        }
        group->files.Append(file);
    }
    // A signature comes from comparing files, so an extension with a single sample is dropped.
    for (unsigned g = m_samples.count; g-- > 0;) {
        if (m_samples.GetAt(g)->files.count < 2) {
            delete m_samples.GetAt(g);
            m_samples.RemoveAt(g);
        }
    }
}

// Groups that yield no signature are skipped. The samples stay, so a second call appends their
// records again.
BList<BFileFeature*>* BCMakeFeature::Make()
{
    for (unsigned g = 0; g < m_samples.count; ++g)
        if (BFileFeature* record = MakeOne(m_samples.GetAt(g)))
            m_features.Append(record);
    return GetFeatureList();
}

// Starts from the bytes the first two samples share and lets each further sample remove those it
// lacks; one unreadable sample rejects the group. The caller owns the returned record.
BFileFeature* BCMakeFeature::MakeOne(BFeatureFileSample* group)
{
    if (!group || group->files.count < 2)
        return nullptr;
    auto* record = new BFileFeature;
    // Records name their extension without the full stop that ExName() keeps.
    record->exName = group->exName[0] == u'.' ? group->exName.Mid(1, BString::npos) : group->exName;
    record->minSize = kMadeMinSize;
    unsigned long long largest = 0;
    for (unsigned i = 0; i < group->files.count; ++i) {
        IBFile* file = group->files.GetAt(i);
        const bool wasOpen = file->IsOpen();
        const unsigned long long size = file->Size();
        if (!wasOpen)
            file->Close();
        largest = size > largest ? size : largest;
    }
    // Doubled in 64 bits, then capped: a largest sample of 3 GiB gives 6 GiB, stored as
    // 4294967295.
    record->maxSize = largest * 2 > kSaturated ? kSaturated : uint32_t(largest * 2);

    bool ok = GetFileFeatureHead(group->files.GetAt(0), group->files.GetAt(1), record);
    for (unsigned i = 2; ok && i < group->files.count; ++i)
        ok = GetFileFeatureHead(group->files.GetAt(i), record);
    if (ok && record->items.count > kMaxItems) {
        // Zero bytes go first, from the lowest offset up, until none is left or 19 items remain.
        // With 30 items, 8 of them zero, 22 are left and the loop below cuts the two at the
        // highest offsets to reach 20.
        for (unsigned i = 0; i < record->items.count && record->items.count > kMaxItems - 1;) {
            if (record->items.GetAt(i)->value == 0)
                removeItem(record->items, i);
            else
                ++i;
        }
        while (record->items.count > kMaxItems)
            removeItem(record->items, record->items.count - 1);
    }
    // Trimming leaves at least 19 items, so the minimum only affects groups whose samples shared
    // fewer than five bytes.
    if (!ok || record->items.count < kMinItems) {
        delete record;
        return nullptr;
    }
    return record;
}

// Collects the offsets at which both heads agree, in ascending order; MakeOne() depends on that
// order when it trims from the end.
bool BCMakeFeature::GetFileFeatureHead(IBFile* first, IBFile* second, BFileFeature* record)
{
    unsigned char a[kSampleHead];
    unsigned char b[kSampleHead];
    if (!record || !readSampleHead(first, a) || !readSampleHead(second, b))
        return false;
    for (unsigned i = 0; i < kSampleHead; ++i)
        if (a[i] == b[i])
            record->items.Append(new BFeatureItem{BFeatureHead, i, a[i]});
    return record->items.count != 0;
}

// Narrows the record to the bytes this sample has as well, so the two-file overload must have
// filled it first; an empty record gives false.
bool BCMakeFeature::GetFileFeatureHead(IBFile* file, BFileFeature* record)
{
    unsigned char head[kSampleHead];
    if (!record || !readSampleHead(file, head))
        return false;
    for (unsigned i = record->items.count; i-- > 0;) {
        const BFeatureItem* item = record->items.GetAt(i);
        if (item->offset >= kSampleHead || head[item->offset] != item->value)
            removeItem(record->items, i);
    }
    return record->items.count != 0;
}

namespace {

BList<BString> g_ExNameList;

} // namespace

// Appends without clearing `list`. GetFeatureList() returns null when nothing was loaded, and
// `list` then stays as it was.
void GetAppExNameList(BList<BString>& list)
{
    BCMakeFeature signatures;
    signatures.LoadText(BString(kFeatureFilePath));
    BList<BFileFeature*>* records = signatures.GetFeatureList();
    for (unsigned i = 0; records && records->head && i < records->count; ++i)
        list.Append(records->GetAt(i)->exName);
}

BList<BString>* GetExNameList()
{
    // Empty is taken as not loaded yet, so a load that gave no names is tried again at the next
    // call.
    if (g_ExNameList.count == 0)
        GetAppExNameList(g_ExNameList);
    return &g_ExNameList;
}

// Replaces the shared list. A null or empty `types` leaves it empty, which makes the next
// GetExNameList() load the names from the feature file again.
void SetExNameList(BList<BString>* types)
{
    g_ExNameList.Clear();
    for (unsigned i = 0; types && types->head && i < types->count; ++i)
        g_ExNameList.Append(types->GetAt(i));
}
