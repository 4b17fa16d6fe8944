#include "JpegCoefficients.h"

// The JPEG library's headers need FILE and size_t declared first.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csetjmp>

#include <jpeglib.h>
#include <jerror.h>

#include "CoreUtil.h"
#include "platform/MappingResidency.h"

namespace data_repair::features {

namespace {

// The library reports a fatal error by calling error_exit, which must not
// return: it jumps back to the guard that started the work. Everything between
// the guard and the jump is plain data, so nothing is skipped that needs
// destroying.
struct ErrorTrap {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char fatal[JMSG_LENGTH_MAX];
    int fatalCode;
    char firstWarning[JMSG_LENGTH_MAX];
    unsigned warnings;
    bool cut;
    int cutScan;
    bool dataLost;
    bool dataAstray;
    bool progressionBroken;
    double rowsLost;
};

ErrorTrap* TrapOf(j_common_ptr info)
{
    return reinterpret_cast<ErrorTrap*>(info->err);
}

[[noreturn]] void ErrorExit(j_common_ptr info)
{
    ErrorTrap* trap = TrapOf(info);
    (*info->err->format_message)(info, trap->fatal);
    trap->fatalCode = info->err->msg_code;
    std::longjmp(trap->jump, 1);
}

// Warnings that mean blocks of the picture were lost and filled in, as
// against stray bytes or odd but harmless segments.
bool LosesData(int code)
{
    switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
        return true;
    default:
        return false;
    }
}

void EmitMessage(j_common_ptr info, int level)
{
    if (level >= 0)
        return; // trace messages
    ErrorTrap* trap = TrapOf(info);
    const int code = info->err->msg_code;
    if (trap->warnings++ == 0)
        (*info->err->format_message)(info, trap->firstWarning);
    // A decoder that lost its place in damaged scan data goes on drawing
    // blocks from it and stops short of the next marker (a restart marker,
    // the next scan, the end): the bytes it left over are the sign that the
    // blocks after the damage are not the picture. Before the first scan
    // such bytes are only junk between header segments.
    const bool astray = code == JWRN_EXTRANEOUS_DATA && info->is_decompressor &&
                        reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > 0;
    trap->dataLost = trap->dataLost || LosesData(code) || astray;
    trap->dataAstray = trap->dataAstray || astray;
    trap->progressionBroken = trap->progressionBroken || code == JWRN_BOGUS_PROGRESSION;
    if (code == JWRN_JPEG_EOF && !trap->cut && info->is_decompressor) {
        trap->cut = true;
        const auto* source = reinterpret_cast<j_decompress_ptr>(info);
        trap->cutScan = source->input_scan_number;
        const JDIMENSION total = source->total_iMCU_rows;
        const JDIMENSION done = source->input_iMCU_row < total ? source->input_iMCU_row : total;
        trap->rowsLost = total == 0 ? 0.0 : double(total - done) / double(total);
    }
}

void OutputNothing(j_common_ptr) {}

void InitTrap(ErrorTrap* trap)
{
    std::memset(trap, 0, sizeof *trap);
    jpeg_std_error(&trap->pub);
    trap->pub.error_exit = ErrorExit;
    trap->pub.emit_message = EmitMessage;
    trap->pub.output_message = OutputNothing;
}

// The library's fast Huffman path, taken whenever 512 bytes or more wait in
// its buffer, decodes an invalid code as zero without a warning; only its
// careful path reports it. Handing the data over in smaller pieces keeps the
// library on that path, so a damaged scan is never read as a whole one.
constexpr std::size_t kCarefulPiece = 256;
const JOCTET kFakeEoi[2] = {0xFF, JPEG_EOI};

struct CarefulSource {
    jpeg_source_mgr pub;
    const unsigned char* data;
    std::size_t size;
    std::size_t next;
};

void CarefulInit(j_decompress_ptr) {}
void CarefulTerm(j_decompress_ptr) {}

boolean CarefulFill(j_decompress_ptr info)
{
    auto* source = reinterpret_cast<CarefulSource*>(info->src);
    if (source->next >= source->size) {
        WARNMS(info, JWRN_JPEG_EOF);
        source->pub.next_input_byte = kFakeEoi;
        source->pub.bytes_in_buffer = sizeof kFakeEoi;
        return TRUE;
    }
    const std::size_t piece = std::min(kCarefulPiece, source->size - source->next);
    source->pub.next_input_byte = source->data + source->next;
    source->pub.bytes_in_buffer = piece;
    source->next += piece;
    return TRUE;
}

void CarefulSkip(j_decompress_ptr info, long count)
{
    if (count <= 0)
        return;
    auto* source = reinterpret_cast<CarefulSource*>(info->src);
    std::size_t left = static_cast<std::size_t>(count);
    while (left > source->pub.bytes_in_buffer) {
        left -= source->pub.bytes_in_buffer;
        source->pub.bytes_in_buffer = 0;
        CarefulFill(info);
    }
    source->pub.next_input_byte += left;
    source->pub.bytes_in_buffer -= left;
}

void UseCarefulSource(j_decompress_ptr info, CarefulSource* source, const unsigned char* data, std::size_t size)
{
    std::memset(source, 0, sizeof *source);
    source->data = data;
    source->size = size;
    source->pub.init_source = CarefulInit;
    source->pub.fill_input_buffer = CarefulFill;
    source->pub.skip_input_data = CarefulSkip;
    source->pub.resync_to_restart = jpeg_resync_to_restart;
    source->pub.term_source = CarefulTerm;
    info->src = &source->pub;
}

struct Work {
    const unsigned char* data;
    unsigned long size;
    CarefulSource input;
    bool write;
    std::uint64_t maxCoefficientBytes;
    jpeg_decompress_struct source;
    jpeg_compress_struct destination;
    bool sourceMade;
    bool destinationMade;
    unsigned char* output;
    unsigned long outputSize;
    bool tooLarge;
    bool arithmetic;
    bool progressive;
    std::uint32_t width;
    std::uint32_t height;
    bool decoded;
    unsigned decodeWarnings;
    const std::vector<bool>* keptMcuRows;
    bool sourceHuffmanTables;
};

bool JfifApp0(const jpeg_saved_marker_ptr m)
{
    return m->marker == JPEG_APP0 && m->data_length >= 5 && std::memcmp(m->data, "JFIF", 5) == 0;
}

bool AdobeApp14(const jpeg_saved_marker_ptr m)
{
    return m->marker == JPEG_APP0 + 14 && m->data_length >= 5 && std::memcmp(m->data, "Adobe", 5) == 0;
}

std::uint64_t CoefficientBytes(const jpeg_decompress_struct& info)
{
    std::uint64_t total = 0;
    for (int i = 0; i < info.num_components; ++i) {
        const jpeg_component_info& c = info.comp_info[i];
        // Arrays are padded to whole sampling units: one more row and column
        // of blocks per component covers that.
        total += (std::uint64_t(c.width_in_blocks) + c.h_samp_factor) *
                 (std::uint64_t(c.height_in_blocks) + c.v_samp_factor) * sizeof(JBLOCK);
    }
    return total;
}

// Damaged entropy-coded data (arithmetic coding above all) decodes to
// coefficients larger than any sample of this precision can give, and
// Huffman coding has no code for those: they are held to the format's range.
// Data that decoded whole never holds such values.
void LimitCoefficients(j_decompress_ptr src, jvirt_barray_ptr* coefficients)
{
    const JCOEF limit = JCOEF((1 << (src->data_precision + 2)) - 1);
    for (int c = 0; c < src->num_components; ++c) {
        const jpeg_component_info& component = src->comp_info[c];
        for (JDIMENSION row = 0; row < component.height_in_blocks; ++row) {
            JBLOCKARRAY blocks = (*src->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(src),
                                                                 coefficients[c], row, 1, TRUE);
            for (JDIMENSION column = 0; column < component.width_in_blocks; ++column)
                for (JCOEF& value : blocks[0][column])
                    value = std::clamp<JCOEF>(value, JCOEF(-limit), limit);
        }
    }
}

// An MCU row is one block row of a picture of one component, else as many
// block rows of each component as it is sampled down.
void FillRowsNotKept(j_decompress_ptr src, jvirt_barray_ptr* coefficients, const std::vector<bool>& kept)
{
    for (int c = 0; c < src->num_components; ++c) {
        const jpeg_component_info& component = src->comp_info[c];
        const JDIMENSION rowsPerMcuRow = src->num_components == 1 ? 1 : JDIMENSION(component.v_samp_factor);
        for (JDIMENSION row = 0; row < component.height_in_blocks; ++row) {
            const std::size_t mcuRow = row / rowsPerMcuRow;
            if (mcuRow < kept.size() && kept[mcuRow])
                continue;
            JBLOCKARRAY blocks = (*src->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(src),
                                                                 coefficients[c], row, 1, TRUE);
            std::memset(blocks[0], 0, sizeof(JBLOCK) * component.width_in_blocks);
        }
    }
}

// The source's own Huffman tables for the data written: a code the
// coefficients need and the tables lack then fails the write.
void CopyHuffmanTables(j_decompress_ptr src, j_compress_ptr dst)
{
    const auto copy = [dst](const JHUFF_TBL* from, JHUFF_TBL** to) {
        if (!from)
            return;
        if (!*to)
            *to = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(dst));
        std::memcpy((*to)->bits, from->bits, sizeof(from->bits));
        std::memcpy((*to)->huffval, from->huffval, sizeof(from->huffval));
        (*to)->sent_table = FALSE;
    };
    for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
        copy(src->dc_huff_tbl_ptrs[i], &dst->dc_huff_tbl_ptrs[i]);
        copy(src->ac_huff_tbl_ptrs[i], &dst->ac_huff_tbl_ptrs[i]);
    }
}

// The decoder's upsampler takes only whole-number ratios between a
// component's sampling and the largest: the coefficients of any other read
// fine, but no pixels come out of them.
void RequireWholeSamplingRatios(j_decompress_ptr src)
{
    for (int i = 0; i < src->num_components; ++i) {
        const jpeg_component_info& c = src->comp_info[i];
        if (src->max_h_samp_factor % c.h_samp_factor != 0 || src->max_v_samp_factor % c.v_samp_factor != 0)
            ERREXIT(src, JERR_FRACT_SAMPLE_NOTIMPL);
    }
}

// Runs under the guard: only library calls and plain data.
void Run(Work* w)
{
    j_decompress_ptr src = &w->source;
    jpeg_create_decompress(src);
    w->sourceMade = true;
    UseCarefulSource(src, &w->input, w->data, w->size);
    if (w->write) {
        jpeg_save_markers(src, JPEG_COM, 0xFFFF);
        for (int m = 0; m < 16; ++m)
            jpeg_save_markers(src, JPEG_APP0 + m, 0xFFFF);
    }
    jpeg_read_header(src, TRUE);
    RequireWholeSamplingRatios(src);
    w->arithmetic = src->arith_code != 0;
    w->progressive = src->progressive_mode != 0;
    w->width = src->image_width;
    w->height = src->image_height;
    if (CoefficientBytes(*src) > w->maxCoefficientBytes) {
        w->tooLarge = true;
        return;
    }
    src->mem->max_memory_to_use = long(w->maxCoefficientBytes);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(src);
    w->decoded = true;
    w->decodeWarnings = TrapOf(reinterpret_cast<j_common_ptr>(src))->warnings;
    if (!w->write)
        return;
    LimitCoefficients(src, coefficients);
    if (w->keptMcuRows)
        FillRowsNotKept(src, coefficients, *w->keptMcuRows);

    j_compress_ptr dst = &w->destination;
    dst->err = src->err;
    jpeg_create_compress(dst);
    w->destinationMade = true;
    jpeg_copy_critical_parameters(src, dst);
    // Huffman tables made for this picture's own coefficients: the standard
    // ones do not cover every value a 12-bit or damaged picture may hold.
    dst->optimize_coding = w->sourceHuffmanTables ? FALSE : TRUE;
    if (w->sourceHuffmanTables)
        CopyHuffmanTables(src, dst);
    dst->arith_code = FALSE;
    jpeg_mem_dest(dst, &w->output, &w->outputSize);
    jpeg_write_coefficients(dst, coefficients);
    for (jpeg_saved_marker_ptr m = src->marker_list; m; m = m->next) {
        if ((dst->write_JFIF_header && JfifApp0(m)) || (dst->write_Adobe_marker && AdobeApp14(m)))
            continue; // the library writes its own
        jpeg_write_marker(dst, m->marker, m->data, m->data_length);
    }
    jpeg_finish_compress(dst);
    jpeg_finish_decompress(src);
}

bool TranscodeTrapped(Work* w, ErrorTrap* trap)
{
    w->source.err = &trap->pub;
    if (setjmp(trap->jump) != 0)
        return false;
    Run(w);
    return true;
}

JpegDecodeCheck Process(ByteView bytes, bool write, ByteBuffer* out, const std::vector<bool>* keptMcuRows,
                        JpegCoefficients::HuffmanTables tables)
{
    JpegDecodeCheck check;
    ErrorTrap trap;
    InitTrap(&trap);
    Work* w = static_cast<Work*>(std::calloc(1, sizeof(Work)));
    if (!w) {
        check.error = "not enough memory to decode the JPEG";
        return check;
    }
    w->data = bytes.data();
    w->size = static_cast<unsigned long>(bytes.size());
    w->write = write;
    w->keptMcuRows = keptMcuRows;
    w->sourceHuffmanTables = tables == JpegCoefficients::HuffmanTables::Source;
    w->maxCoefficientBytes = JpegCoefficients::MaxCoefficientBytes(bytes.size());
    const bool finished = bytes.size() >= 2 && TranscodeTrapped(w, &trap);
    if (bytes.size() < 2)
        check.error = "no JPEG data";
    else if (!finished)
        check.error = trap.fatal;
    else if (w->tooLarge)
        check.error = "JPEG frame is too large to be decoded in memory";
    // Coding this library build does not read (12-bit samples, for one) says
    // nothing about damage.
    check.unsupported = !finished && (trap.fatalCode == JERR_BAD_PRECISION || trap.fatalCode == JERR_NOT_COMPILED ||
                                      trap.fatalCode == JERR_ARITH_NOTIMPL);
    check.opened = finished && !w->tooLarge;
    check.warnings = w->decoded ? w->decodeWarnings : trap.warnings;
    check.firstWarning = trap.firstWarning;
    check.cut = trap.cut;
    check.dataLost = trap.dataLost;
    check.dataAstray = trap.dataAstray;
    check.progressionBroken = trap.progressionBroken;
    check.rowsLost = trap.rowsLost;
    check.cutScan = trap.cutScan;
    check.width = w->width;
    check.height = w->height;
    check.arithmetic = w->arithmetic;
    check.progressive = w->progressive;
    if (out && finished && write && w->output && w->outputSize > 0)
        out->assign(w->output, w->output + w->outputSize);
    if (w->destinationMade)
        jpeg_destroy_compress(&w->destination);
    if (w->sourceMade)
        jpeg_destroy_decompress(&w->source);
    std::free(w->output);
    std::free(w);
    return check;
}

} // namespace

// What is left of the bound the repair keeps a process under once the input
// is read (its pages stay mapped) and the picture written again (a buffer the
// library grows, then its copy), each about the input's size: a frame header
// of a few bytes must not claim more.
std::uint64_t JpegCoefficients::MaxCoefficientBytes(std::uint64_t inputBytes)
{
    using vemtra::platform::MappingResidency;
    const std::uint64_t input = std::min<std::uint64_t>(inputBytes, MappingResidency::kBoundBytes);
    const std::uint64_t bound = MappingResidency::kProcessBoundBytes;
    const std::uint64_t left = 3 * input < bound ? bound - 3 * input : 0;
    return std::min(common::MaxInputBytes(), left);
}

JpegDecodeCheck JpegCoefficients::Check(ByteView bytes)
{
    return Process(bytes, false, nullptr, nullptr, HuffmanTables::Optimised);
}

ByteBuffer JpegCoefficients::Recode(ByteView bytes, JpegDecodeCheck* check, const std::vector<bool>* keptMcuRows,
                                    HuffmanTables tables)
{
    ByteBuffer out;
    JpegDecodeCheck result = Process(bytes, true, &out, keptMcuRows, tables);
    if (check)
        *check = std::move(result);
    return out;
}

} // namespace data_repair::features
