#include "QpdfBridge.h"

// The library's smart-pointer transition: standard pointers only.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>

#include <cstdlib>
#include <exception>
#include <memory>
#include <new>

#include "PdfContentSyntax.h"

namespace data_repair::pdf::qpdf_bridge {

namespace {

// Content streams are parsed for their syntax only.
class IgnoreContent : public QPDFObjectHandle::ParserCallbacks {
public:
    void handleObject(QPDFObjectHandle) override {}
    void handleEOF() override {}
};

void Open(QPDF& pdf, const unsigned char* data, std::size_t size)
{
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(true);
    pdf.processMemoryFile("input", reinterpret_cast<const char*>(data), size);
}

// A page whose content is one stream that decodes and that the quick scan
// reads as plain operands and operators: what the library's content parser
// would read without a word. Every other page is parsed by the library.
bool ContentPlainlyReadable(QPDFPageObjectHelper& page)
{
    QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
    if (!contents.isStream())
        return false;
    Pl_Buffer buffer("page content");
    if (!contents.pipeStreamData(&buffer, 0, qpdf_dl_specialized, true))
        return false;
    unsigned char* data = nullptr;
    std::size_t size = 0;
    buffer.getMallocBuffer(&data, &size);
    const bool plain = data == nullptr || pdf::ContentPlainlyReadable(data, size);
    std::free(data);
    return plain;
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

} // namespace

ReadVerdict ReadStrictly(const unsigned char* data, std::size_t size)
{
    ReadVerdict check;
    try {
        QPDF pdf;
        Open(pdf, data, size);
        check.opened = true;
        // The trailer's own entries must resolve too.
        pdf.getTrailer().getKey("/Root").isDictionary();
        Pl_Discard discard;
        for (QPDFObjectHandle& object : pdf.getAllObjects()) {
            if (!object.isStream() || object.getDict().getKey("/Filter").isNull())
                continue;
            try {
                object.pipeStreamData(&discard, 0, qpdf_dl_generalized);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception& e) {
                Note(&check, e.what());
            }
        }
        IgnoreContent content;
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            try {
                if (!ContentPlainlyReadable(page))
                    page.parseContents(&content);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception& e) {
                Note(&check, e.what());
            }
        }
        for (const QPDFExc& warning : pdf.getWarnings())
            Note(&check, warning.what());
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

bool Rewrite(const unsigned char* data, std::size_t size, std::vector<unsigned char>* out, std::string* error)
{
    try {
        QPDF pdf;
        Open(pdf, data, size);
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
