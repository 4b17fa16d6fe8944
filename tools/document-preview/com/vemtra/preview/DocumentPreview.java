package com.vemtra.preview;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

import org.apache.poi.hslf.usermodel.HSLFShape;
import org.apache.poi.hslf.usermodel.HSLFSlide;
import org.apache.poi.hslf.usermodel.HSLFSlideShow;
import org.apache.poi.hslf.usermodel.HSLFTextParagraph;
import org.apache.poi.hssf.usermodel.HSSFWorkbook;
import org.apache.poi.hwpf.HWPFDocument;
import org.apache.poi.hwpf.extractor.WordExtractor;
import org.apache.poi.poifs.filesystem.DirectoryNode;
import org.apache.poi.poifs.filesystem.POIFSFileSystem;
import org.apache.poi.ss.usermodel.Cell;
import org.apache.poi.ss.usermodel.CellType;
import org.apache.poi.ss.usermodel.DataFormatter;
import org.apache.poi.ss.usermodel.Row;
import org.apache.poi.ss.usermodel.Sheet;

/**
 * Reads one legacy Word, Excel or PowerPoint document from standard input and
 * writes its text as HTML pages in the "DPR1" page stream on standard output.
 * Nothing the document holds is run: no macro, link or formula; formulas show
 * their cached result. Every document text is escaped before it enters a page.
 */
public final class DocumentPreview {
    private static final int MAGIC = 0x44505231;
    private static final int MAX_PAGES = 100;
    private static final int MAX_PAGE_BYTES = 256_000;
    private static final int MAX_TOTAL_BYTES = 4_000_000; // below the reader's 4 MiB with headers
    private static final int MAX_INPUT_BYTES = 32 * 1024 * 1024;
    private static final int PAGE_TEXT_CHARS = 12_000;
    private static final int MAX_SHEETS = 8;
    private static final int MAX_ROWS = 200;
    private static final int MAX_COLUMNS = 30;

    private static final int STATUS_UNREADABLE = 1;
    private static final int STATUS_ENCRYPTED = 2;

    private DocumentPreview() {
    }

    public static void main(String[] args) throws IOException {
        OutputStream out = System.out;
        int status;
        List<String> pages = new ArrayList<>();
        try {
            byte[] input = readInput(System.in);
            status = read(input, pages);
        } catch (Throwable failure) {
            status = STATUS_UNREADABLE;
        }
        if (status == 0 && pages.isEmpty())
            pages.add(page(""));
        writeStream(out, status, pages);
        out.flush();
        System.exit(status == 0 ? 0 : 1);
    }

    private static byte[] readInput(InputStream in) throws IOException {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        byte[] chunk = new byte[65536];
        for (int n; (n = in.read(chunk)) > 0;) {
            if (bytes.size() + n > MAX_INPUT_BYTES)
                throw new IOException("input too large");
            bytes.write(chunk, 0, n);
        }
        return bytes.toByteArray();
    }

    private static int read(byte[] input, List<String> pages) throws IOException {
        try (POIFSFileSystem fs = new POIFSFileSystem(new ByteArrayInputStream(input))) {
            DirectoryNode root = fs.getRoot();
            if (root.hasEntry("EncryptedPackage") || root.hasEntry("EncryptionInfo"))
                return STATUS_ENCRYPTED;
            if (root.hasEntry("WordDocument"))
                wordPages(fs, pages);
            else if (root.hasEntry("Workbook") || root.hasEntry("WORKBOOK") || root.hasEntry("Book"))
                workbookPages(fs, pages);
            else if (root.hasEntry("PowerPoint Document"))
                slidePages(fs, pages);
            else
                return STATUS_UNREADABLE;
        } catch (org.apache.poi.EncryptedDocumentException encrypted) {
            return STATUS_ENCRYPTED;
        }
        return 0;
    }

    private static void wordPages(POIFSFileSystem fs, List<String> pages) throws IOException {
        try (WordExtractor extractor = new WordExtractor(new HWPFDocument(fs))) {
            StringBuilder body = new StringBuilder();
            int chars = 0;
            for (String paragraph : extractor.getParagraphText()) {
                String text = WordExtractor.stripFields(paragraph).replaceAll("[\\r\\n\\u0007]+$", "");
                body.append("<p>").append(escape(text)).append("</p>\n");
                chars += text.length();
                if (chars >= PAGE_TEXT_CHARS) {
                    if (!addPage(pages, body.toString()))
                        return;
                    body.setLength(0);
                    chars = 0;
                }
            }
            if (body.length() > 0)
                addPage(pages, body.toString());
        }
    }

    private static void workbookPages(POIFSFileSystem fs, List<String> pages) throws IOException {
        try (HSSFWorkbook workbook = new HSSFWorkbook(fs.getRoot(), false)) {
            DataFormatter formatter = new DataFormatter();
            int sheets = Math.min(workbook.getNumberOfSheets(), MAX_SHEETS);
            for (int s = 0; s < sheets; ++s) {
                Sheet sheet = workbook.getSheetAt(s);
                StringBuilder body = new StringBuilder();
                body.append("<h2>").append(escape(sheet.getSheetName())).append("</h2>\n<table>\n");
                int lastRow = Math.min(sheet.getLastRowNum(), MAX_ROWS - 1);
                for (int r = 0; r <= lastRow; ++r) {
                    Row row = sheet.getRow(r);
                    body.append("<tr>");
                    int lastCell = row == null ? 0 : Math.min(Math.max(row.getLastCellNum(), 0), MAX_COLUMNS);
                    for (int c = 0; c < lastCell; ++c)
                        body.append("<td>").append(escape(cellText(row.getCell(c), formatter))).append("</td>");
                    body.append("</tr>\n");
                }
                body.append("</table>\n");
                if (!addPage(pages, body.toString()))
                    return;
            }
        }
    }

    // A formula shows the value saved with the document; it is never evaluated.
    private static String cellText(Cell cell, DataFormatter formatter) {
        if (cell == null)
            return "";
        if (cell.getCellType() != CellType.FORMULA)
            return formatter.formatCellValue(cell);
        switch (cell.getCachedFormulaResultType()) {
        case NUMERIC:
            return formatter.formatRawCellContents(cell.getNumericCellValue(), cell.getCellStyle().getDataFormat(),
                    cell.getCellStyle().getDataFormatString());
        case STRING:
            return cell.getRichStringCellValue().getString();
        case BOOLEAN:
            return cell.getBooleanCellValue() ? "TRUE" : "FALSE";
        default:
            return "";
        }
    }

    private static void slidePages(POIFSFileSystem fs, List<String> pages) throws IOException {
        try (HSLFSlideShow show = new HSLFSlideShow(fs)) {
            int number = 0;
            for (HSLFSlide slide : show.getSlides()) {
                ++number;
                StringBuilder body = new StringBuilder();
                body.append("<h2>").append(number).append("</h2>\n");
                for (List<HSLFTextParagraph> paragraphs : slide.getTextParagraphs())
                    for (String line : HSLFTextParagraph.getRawText(paragraphs).split("[\\r\\n\\u000b]+"))
                        body.append("<p>").append(escape(line)).append("</p>\n");
                if (!addPage(pages, body.toString()))
                    return;
            }
        }
    }

    /** Adds a page unless a limit is reached; false when no further page fits. */
    private static boolean addPage(List<String> pages, String body) {
        if (pages.size() >= MAX_PAGES)
            return false;
        String html = page(body);
        byte[] bytes = html.getBytes(StandardCharsets.UTF_8);
        if (bytes.length > MAX_PAGE_BYTES)
            html = page(escape("…"));
        int total = 0;
        for (String existing : pages)
            total += existing.getBytes(StandardCharsets.UTF_8).length;
        if (total + html.getBytes(StandardCharsets.UTF_8).length > MAX_TOTAL_BYTES)
            return false;
        pages.add(html);
        return pages.size() < MAX_PAGES;
    }

    private static String page(String body) {
        return "<html><head><meta charset=\"utf-8\"></head><body>\n" + body + "</body></html>";
    }

    static String escape(String text) {
        StringBuilder out = new StringBuilder(text.length() + 16);
        for (int i = 0; i < text.length(); ++i) {
            char c = text.charAt(i);
            switch (c) {
            case '&': out.append("&amp;"); break;
            case '<': out.append("&lt;"); break;
            case '>': out.append("&gt;"); break;
            case '"': out.append("&quot;"); break;
            case '\'': out.append("&#39;"); break;
            default:
                if (c < 0x20 && c != '\t')
                    out.append(' ');
                else
                    out.append(c);
            }
        }
        return out.toString();
    }

    private static void writeStream(OutputStream out, int status, List<String> pages) throws IOException {
        DataOutputStream data = new DataOutputStream(out);
        data.writeInt(MAGIC);
        data.writeInt(status);
        data.writeInt(status == 0 ? pages.size() : 0);
        if (status == 0) {
            for (String page : pages) {
                byte[] bytes = page.getBytes(StandardCharsets.UTF_8);
                data.writeInt(bytes.length);
                data.write(bytes);
            }
        }
        data.flush();
    }
}
