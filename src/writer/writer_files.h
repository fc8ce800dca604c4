// omba_writer: whole-file helpers, for truncated and patched fixtures; like
// the one-call fixtures they throw std::runtime_error naming the file.
#ifndef OMBALIB_WRITER_WRITER_FILES_H_
#define OMBALIB_WRITER_WRITER_FILES_H_

#include <cstdint>
#include <span>
#include <string>

#include "writer_bytes.h"

namespace omba::writer {

void WriteFile(const std::string& path, std::span<const uint8_t> bytes);
void AppendToFile(const std::string& path, std::span<const uint8_t> bytes);
void TruncateFile(const std::string& path, uint64_t size);
Bytes ReadFile(const std::string& path);

}  // namespace omba::writer

#endif  // OMBALIB_WRITER_WRITER_FILES_H_
