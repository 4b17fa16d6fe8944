#pragma once

#include <string>

#include "sys_cleaning/CommonTypes.h"

namespace sys_cleaning::features::common {

// One item of a receipt as a single-line JSON object.
std::string CleanResultToJson(const CleanResult& result);
// The same object appended to out.
void AppendCleanResultJson(std::string& out, const CleanResult& result);

// Writes the receipt to its receiptPath, replacing an existing file through a
// temporary file and a rename, so a reader never sees half a receipt. Only a
// regular file is replaced: a device node, FIFO or folder there is refused.
Result WriteCleanReceipt(const CleanReceipt& receipt);

// Writes the receipt as a new file in the user's private temporary folder,
// named after receiptPath's file name; a name already taken gets "-1", "-2"
// ... before ".json". receiptPath becomes the file actually written.
Result WriteNewCleanReceipt(CleanReceipt& receipt);

} // namespace sys_cleaning::features::common
