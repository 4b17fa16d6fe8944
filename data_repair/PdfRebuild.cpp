#include "PdfRebuild.h"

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

#include <exception>
#include <memory>
#include <new>

namespace data_repair::pdf {

namespace {

// Content streams are parsed for their syntax only.
class IgnoreContent : public QPDFObjectHandle::ParserCallbacks {
public:
    void handleObject(QPDFObjectHandle) override {}
    void handleEOF() override {}
};

void Open(QPDF& pdf, ByteView bytes)
{
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(true);
    pdf.processMemoryFile("input", reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool IsPasswordError(const QPDFExc& e)
{
    return e.getErrorCode() == qpdf_e_password;
}

void Note(StrictCheck* check, const std::string& text)
{
    if (check->problems++ == 0)
        check->firstProblem = text;
}

} // namespace

StrictCheck PdfRebuild::Check(ByteView bytes)
{
    StrictCheck check;
    try {
        QPDF pdf;
        Open(pdf, bytes);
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

ByteBuffer PdfRebuild::Rebuild(ByteView bytes, std::string* error)
{
    try {
        QPDF pdf;
        Open(pdf, bytes);
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        writer.write();
        const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        if (!buffer || buffer->getSize() == 0) {
            *error = "the PDF could not be written";
            return {};
        }
        const unsigned char* data = buffer->getBuffer();
        return ByteBuffer(data, data + buffer->getSize());
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to rebuild the PDF";
    } catch (const std::exception& e) {
        *error = e.what();
    } catch (...) {
        *error = "the PDF could not be rebuilt";
    }
    return {};
}

} // namespace data_repair::pdf
