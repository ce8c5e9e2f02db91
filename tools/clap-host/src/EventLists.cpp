/*
 * Builds the event lists handed to a plug-in's process and flush calls. InputEventList packs
 * events of varying size into 8-byte-aligned word storage and exposes them through a C callback
 * table whose context points back at the object, so the object must stay at one address while the
 * plug-in uses the list. OutputEventList accepts pushes up to a fixed capacity and records only
 * type and time, plus the parameter id and value for parameter value and gesture events.
 */
#include <kelvo/clap_host/EventLists.h>

#include <kelvo/clap_abi/ext/params.h>

namespace kelvo::clap::host {

InputEventList::InputEventList()
{
    list_.context = this;
    list_.size = [](const InputEvents* l) { return static_cast<const InputEventList*>(l->context)->size(); };
    list_.get = [](const InputEvents* l, std::uint32_t i) -> const EventHeader* {
        const auto* self = static_cast<const InputEventList*>(l->context);
        // An out-of-range index gives null rather than reading past the offsets.
        if (i >= self->offsets_.size())
            return nullptr;
        return reinterpret_cast<const EventHeader*>(reinterpret_cast<const char*>(self->storage_.data())
                                                    + self->offsets_[i]);
    };
}

void InputEventList::raw(const EventHeader& header)
{
    // Offsets are byte positions into word storage, so each event starts 8-byte aligned; storage
    // can move when it grows, which is why offsets and not pointers are kept.
    const std::size_t offset = storage_.size() * sizeof(std::uint64_t);
    // A header claiming less than a header's size still reserves a full header's room, left zero
    // past what is copied.
    const std::size_t size = std::max<std::size_t>(header.size, sizeof(EventHeader));
    // Rounds up to whole words: a 36-byte event takes 5 words (40 bytes), the last 4 bytes staying
    // zero.
    storage_.resize(storage_.size() + (size + 7) / 8, 0);
    std::memcpy(reinterpret_cast<char*>(storage_.data()) + offset, &header, std::min<std::size_t>(size, header.size));
    offsets_.push_back(offset);
}

namespace {

// A core event of type E at time: its header filled, everything else zero.
template <typename E>
E coreEvent(std::uint16_t type, std::uint32_t time)
{
    E e{};
    // The header size covers the whole struct E, not only the header.
    e.header = {sizeof e, time, kCoreEventSpaceId, type, 0};
    return e;
}

// A parameter value or modulation event for the parameter as a whole (every note, port, channel and key).
template <typename E>
E wholeParamEvent(std::uint16_t type, std::uint32_t time, Id id)
{
    auto e = coreEvent<E>(type, time);
    e.paramId = id;
    e.noteId = -1;
    e.portIndex = -1;
    e.channel = -1;
    e.key = -1;
    return e;
}

} // namespace

void InputEventList::paramValue(std::uint32_t time, Id id, double value, void* cookie)
{
    auto e = wholeParamEvent<EventParamValue>(kEventParamValue, time, id);
    e.cookie = cookie;
    e.value = value;
    add(e);
}

void InputEventList::paramMod(std::uint32_t time, Id id, double amount)
{
    auto e = wholeParamEvent<EventParamMod>(kEventParamMod, time, id);
    e.amount = amount;
    add(e);
}

void InputEventList::gesture(std::uint32_t time, Id id, bool begin)
{
    auto e = coreEvent<EventParamGesture>(begin ? kEventParamGestureBegin : kEventParamGestureEnd, time);
    e.paramId = id;
    add(e);
}

void InputEventList::transport(std::uint32_t time, double tempo, bool playing)
{
    auto e = coreEvent<EventTransport>(kEventTransport, time);
    // Only tempo is marked present; the other transport fields stay zero apart from a fixed 4/4
    // time signature.
    e.flags = kTransportHasTempo | (playing ? kTransportIsPlaying : 0u);
    e.tempo = tempo;
    e.timeSigNumerator = 4;
    e.timeSigDenominator = 4;
    add(e);
}

void InputEventList::noteOn(std::uint32_t time, std::int16_t key)
{
    auto e = coreEvent<EventNote>(kEventNoteOn, time);
    // No note id, port 0, channel 0 and full velocity.
    e.noteId = -1;
    e.portIndex = 0;
    e.channel = 0;
    e.key = key;
    e.velocity = 1.0;
    add(e);
}

OutputEventList::OutputEventList(std::size_t capacity) : capacity_(capacity)
{
    list_.context = this;
    list_.tryPush = [](const OutputEvents* l, const EventHeader* h) {
        auto* self = static_cast<OutputEventList*>(l->context);
        // A null event or a full list refuses the push by returning false.
        if (h == nullptr || self->events.size() >= self->capacity_)
            return false;
        // Event types other than parameter value and gesture are kept with kInvalidId and value
        // 0.0.
        Recorded r{h->type, h->time, kInvalidId, 0.0};
        // Space and size are checked before the cast, so fields of a short or non-core event are
        // never read.
        if (h->spaceId == kCoreEventSpaceId && h->type == kEventParamValue && h->size >= sizeof(EventParamValue)) {
            const auto* e = reinterpret_cast<const EventParamValue*>(h);
            r.paramId = e->paramId;
            r.value = e->value;
        } else if (h->spaceId == kCoreEventSpaceId
                   && (h->type == kEventParamGestureBegin || h->type == kEventParamGestureEnd)
                   && h->size >= sizeof(EventParamGesture)) {
            r.paramId = reinterpret_cast<const EventParamGesture*>(h)->paramId;
        }
        self->events.push_back(r);
        return true;
    };
}

} // namespace kelvo::clap::host
