#pragma once
// Host-side event lists for process and flush calls.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <kelvo/clap_abi/events.h>

namespace kelvo::clap::host {

// Events the host sends; kept in the order added (add them sorted by time).
class InputEventList {
public:
    InputEventList();
    InputEventList(const InputEventList&) = delete;
    InputEventList& operator=(const InputEventList&) = delete;

    void paramValue(std::uint32_t time, Id id, double value, void* cookie = nullptr);
    void paramMod(std::uint32_t time, Id id, double amount);
    void gesture(std::uint32_t time, Id id, bool begin);
    void transport(std::uint32_t time, double tempo, bool playing);
    void noteOn(std::uint32_t time, std::int16_t key);
    void raw(const EventHeader& header); // copies header.size bytes from &header
    void clear()
    {
        storage_.clear();
        offsets_.clear();
    }
    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(offsets_.size()); }
    const InputEvents* list() const noexcept { return &list_; }

private:
    // every event record starts with its header, whose size covers the record
    template <typename E>
    void add(const E& e)
    {
        static_assert(offsetof(E, header) == 0);
        raw(e.header);
    }
    std::vector<std::uint64_t> storage_; // 8-byte aligned event records
    std::vector<std::size_t> offsets_; // in bytes
    InputEvents list_{};
};

// Events the plug-in hands back; a capacity limit makes try_push fail.
class OutputEventList {
public:
    struct Recorded {
        std::uint16_t type;
        std::uint32_t time;
        Id paramId;
        double value;
    };
    explicit OutputEventList(std::size_t capacity = 1u << 20);
    const OutputEvents* list() const noexcept { return &list_; }
    std::vector<Recorded> events;

private:
    std::size_t capacity_;
    OutputEvents list_{};
};

} // namespace kelvo::clap::host
