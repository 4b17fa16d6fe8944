#include <cstdlib>

#include "DocumentRepairShared.h"

namespace data_repair::features::document {

namespace {

// The parser's own memory, held to a bound: a hostile file of one huge tag
// must not make it buffer gigabytes. Its functions take no state, so the
// count is the calling thread's.
thread_local std::uint64_t tXmlHeld = 0;
constexpr std::uint64_t kXmlMemory = 256u << 20;
constexpr std::size_t kXmlHeader = 16; // the block's size, keeping alignment

void* XmlResize(void* block, std::size_t size)
{
    std::uint64_t* head = block ? reinterpret_cast<std::uint64_t*>(static_cast<char*>(block) - kXmlHeader) : nullptr;
    const std::uint64_t old = head ? head[0] : 0;
    if (tXmlHeld - old + size > kXmlMemory)
        return nullptr;
    auto* grown = static_cast<std::uint64_t*>(std::realloc(head, size + kXmlHeader));
    if (!grown)
        return nullptr;
    grown[0] = size;
    tXmlHeld = tXmlHeld - old + size;
    return reinterpret_cast<char*>(grown) + kXmlHeader;
}
void* XmlAllocate(std::size_t size) { return XmlResize(nullptr, size); }
void XmlRelease(void* block)
{
    if (!block)
        return;
    auto* head = reinterpret_cast<std::uint64_t*>(static_cast<char*>(block) - kXmlHeader);
    tXmlHeld -= head[0];
    std::free(head);
}

} // namespace

XmlParser NewXmlParser(char namespaceSeparator)
{
    const XML_Memory_Handling_Suite memory{XmlAllocate, XmlResize, XmlRelease};
    const XML_Char separator[] = {namespaceSeparator, 0};
    XmlParser parser(XML_ParserCreate_MM(nullptr, &memory, namespaceSeparator ? separator : nullptr),
                     XML_ParserFree);
    if (!parser)
        throw std::bad_alloc();
    return parser;
}

std::string_view LocalName(std::string_view name)
{
    const std::size_t mark = name.find_last_of("|:");
    return mark == std::string_view::npos ? name : name.substr(mark + 1);
}

const char* Attribute(const XML_Char** attributes, std::string_view name)
{
    for (; attributes && attributes[0]; attributes += 2)
        if (name == attributes[0])
            return attributes[1];
    return nullptr;
}

// Whether XML text is well-formed, as a conforming parser reads it: in
// pieces, so that a mapped file of any size is never copied whole. No
// external entity is fetched, and the parser bounds what entities may expand
// to. Text it cannot read within its memory bound is not judged.
bool XmlWellFormed(ByteView bytes)
{
    const XmlParser parser = NewXmlParser();
    // The parser reads a token cut by a piece's end again from its start
    // with the next piece: few large pieces keep a huge token from being
    // read over and over.
    constexpr std::uint64_t kPiece = 64u << 20;
    for (std::uint64_t at = 0;;) {
        const std::uint64_t take = std::min(kPiece, bytes.size() - at);
        const bool last = at + take == bytes.size();
        if (XML_Parse(parser.get(), reinterpret_cast<const char*>(bytes.data() + at), int(take), last) !=
            XML_STATUS_OK)
            return XML_GetErrorCode(parser.get()) == XML_ERROR_NO_MEMORY;
        if (last)
            return true;
        at += take;
    }
}

} // namespace data_repair::features::document
