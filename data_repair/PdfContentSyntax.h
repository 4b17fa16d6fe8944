// A quick look at a page's content stream before the PDF library parses it.
// The library's content parser reads every byte through its general
// tokenizer twice over and costs more than everything else a strict read
// of a file does; most content is plain operands and operators, which this
// scan reads at memory speed. It answers true only for content made of
// constructs the library's parser reads without a warning; anything else
// (dictionaries, inline images, stray delimiters, odd numbers, nesting, an
// unfinished string) is left to the library, so the verdict of a strict
// read is never weaker for it.
#pragma once

#include <cstddef>

namespace data_repair::pdf {

bool ContentPlainlyReadable(const unsigned char* data, std::size_t size);

} // namespace data_repair::pdf
