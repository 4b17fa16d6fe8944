#pragma once

// Expands the LZNT1 chunks held in the first inputSize bytes of input into the
// destSize bytes of dest. Returns 0 on success and -1 when the data is corrupt
// or does not fit. Every byte of dest that no chunk produced is zeroed.
// No allocation and no state: safe on distinct buffers from any thread.
int ntfs_decompress(unsigned char* dest, unsigned int destSize, unsigned char* input, unsigned int inputSize);
