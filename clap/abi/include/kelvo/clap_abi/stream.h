#pragma once

#include <cstdint>

namespace kelvo::clap {

// Byte streams for saved state. read returns the bytes read, 0 at the end and
// a negative value on error; write returns the bytes written, negative on error.
// Either may move fewer bytes than asked.
struct InputStream {
    void* context;
    std::int64_t (*read)(const InputStream* stream, void* buffer, std::uint64_t size);
};

struct OutputStream {
    void* context;
    std::int64_t (*write)(const OutputStream* stream, const void* buffer, std::uint64_t size);
};

} // namespace kelvo::clap
