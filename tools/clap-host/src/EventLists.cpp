#include <kelvo/clap_host/EventLists.h>

#include <kelvo/clap_abi/ext/params.h>

namespace kelvo::clap::host {

InputEventList::InputEventList()
{
    list_.context = this;
    list_.size = [](const InputEvents* l) { return static_cast<const InputEventList*>(l->context)->size(); };
    list_.get = [](const InputEvents* l, std::uint32_t i) -> const EventHeader* {
        const auto* self = static_cast<const InputEventList*>(l->context);
        if (i >= self->offsets_.size())
            return nullptr;
        return reinterpret_cast<const EventHeader*>(reinterpret_cast<const char*>(self->storage_.data())
                                                    + self->offsets_[i]);
    };
}

void InputEventList::raw(const EventHeader& header)
{
    const std::size_t offset = storage_.size() * sizeof(std::uint64_t);
    const std::size_t size = std::max<std::size_t>(header.size, sizeof(EventHeader));
    storage_.resize(storage_.size() + (size + 7) / 8, 0);
    std::memcpy(reinterpret_cast<char*>(storage_.data()) + offset, &header, std::min<std::size_t>(size, header.size));
    offsets_.push_back(offset);
}

void InputEventList::paramValue(std::uint32_t time, Id id, double value, void* cookie)
{
    EventParamValue e{};
    e.header = {sizeof e, time, kCoreEventSpaceId, kEventParamValue, 0};
    e.paramId = id;
    e.cookie = cookie;
    e.noteId = -1;
    e.portIndex = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    add(e);
}

void InputEventList::paramMod(std::uint32_t time, Id id, double amount)
{
    EventParamMod e{};
    e.header = {sizeof e, time, kCoreEventSpaceId, kEventParamMod, 0};
    e.paramId = id;
    e.noteId = -1;
    e.portIndex = -1;
    e.channel = -1;
    e.key = -1;
    e.amount = amount;
    add(e);
}

void InputEventList::gesture(std::uint32_t time, Id id, bool begin)
{
    EventParamGesture e{};
    e.header = {sizeof e, time, kCoreEventSpaceId, begin ? kEventParamGestureBegin : kEventParamGestureEnd, 0};
    e.paramId = id;
    add(e);
}

void InputEventList::transport(std::uint32_t time, double tempo, bool playing)
{
    EventTransport e{};
    e.header = {sizeof e, time, kCoreEventSpaceId, kEventTransport, 0};
    e.flags = kTransportHasTempo | (playing ? kTransportIsPlaying : 0u);
    e.tempo = tempo;
    e.timeSigNumerator = 4;
    e.timeSigDenominator = 4;
    add(e);
}

void InputEventList::noteOn(std::uint32_t time, std::int16_t key)
{
    EventNote e{};
    e.header = {sizeof e, time, kCoreEventSpaceId, kEventNoteOn, 0};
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
        if (h == nullptr || self->events.size() >= self->capacity_)
            return false;
        Recorded r{h->type, h->time, kInvalidId, 0.0};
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
