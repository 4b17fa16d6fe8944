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

// The same care for one value of an object (the value after "n g obj"),
// starting at or after at: where it ends when it is made only of what the
// library's object parser reads without a word (dictionaries of distinct
// keys written without "#" escapes, arrays, names, plain numbers, strings,
// true, false, null and references "n g R"), 0 for anything else.
std::size_t PlainObjectValueEnd(const unsigned char* data, std::size_t size, std::size_t at);

// White space and comments from at on: where they end.
std::size_t SkipPlainSpace(const unsigned char* data, std::size_t size, std::size_t at);

} // namespace data_repair::pdf
