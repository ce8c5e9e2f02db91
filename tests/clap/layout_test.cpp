// Our ABI declarations against an independent copy of the interface: Debian's
// dpf-source ships a CLAP 1.1.1 subset, whose structs must match ours byte for
// byte (1.x keeps one layout). Its headers live on this test's include path only.

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/fixedpoint.h>
#include <clap/host.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>
#include <clap/process.h>
#include <clap/stream.h>
#include <clap/string-sizes.h>

#include <kelvo/clap_abi/all.h>

namespace k = kelvo::clap;

namespace {

// One comparison row: a label for the failure message, the value measured from the reference
// headers, and the same measure taken from our declarations. Rows hold sizes, alignments, offsets
// and plain constants alike, so every value travels as std::size_t. A row passes only when the two
// numbers are equal, so a difference in type that leaves the number unchanged goes unnoticed.
struct Layout {
    std::string what;
    // Measured from the clap_* structs, or for a constant the value of the CLAP_* macro.
    std::size_t theirs;
    // The same measure taken from the matching declaration in the k namespace.
    std::size_t ours;
};

// Takes the size of a member without building an object. std::declval only names a T& inside the
// unevaluated sizeof, so no T is constructed, even for a type with no default constructor. For an
// array member the result is the whole array, so a character buffer compares as its full byte
// length and not as a pointer. STRUCT and FIELD below each expand to two brace rows separated by a
// comma, which is why they can sit directly in a list of Layout rows. Their labels are stringized
// from our type and field names.
#define MEMBER_SIZE(T, m) sizeof(std::declval<T&>().m)
// whole struct: size and alignment
#define STRUCT(Theirs, Ours)                                                                                           \
    {#Ours " size", sizeof(Theirs), sizeof(k::Ours)},                                                                  \
    {                                                                                                                  \
#Ours " alignment", alignof(Theirs), alignof(k::Ours)                                                          \
    }
// one field: offset and size
#define FIELD(Theirs, tf, Ours, of)                                                                                    \
    {#Ours "::" #of " offset", offsetof(Theirs, tf), offsetof(k::Ours, of)},                                           \
    {                                                                                                                  \
#Ours "::" #of " size", MEMBER_SIZE(Theirs, tf), MEMBER_SIZE(k::Ours, of)                                      \
    }

// Uses EXPECT_EQ rather than ASSERT_EQ, so one run lists every mismatch instead of stopping at the
// first. The label streamed after the check names which size, alignment, offset or constant
// differs. An empty table checks nothing and passes.
void expectSame(const std::vector<Layout>& table)
{
    // Rows run in table order, which is the order of the STRUCT and FIELD lines. A field that grew
    // or moved usually fails every later offset in its record as well, so the first failure
    // reported for a record is the one that points at the cause.
    for (const auto& row : table)
        EXPECT_EQ(row.theirs, row.ours) << row.what;
}

// True only when every listed type is both standard-layout and trivial; each fold over && gives
// true for an empty pack. Standard layout is what makes offsetof in the FIELD rows well defined.
// Triviality rules out user-written constructors, destructors and virtual members, which could add
// hidden bytes or stop the records from being copied as raw memory across the C boundary.
template <typename... T>
constexpr bool allStandardLayout = (std::is_standard_layout_v<T> && ...) && (std::is_trivial_v<T> && ...);

// Fails the build, rather than a test, if a listed record gains a virtual member, mixed access
// control on its data, or a base class that also holds data. Any of these takes the record out of
// C layout rules and makes the offsetof rows conditionally supported.
static_assert(allStandardLayout<k::Version, k::PluginEntry, k::PluginFactory, k::PluginDescriptor, k::Plugin, k::Host,
                                k::Process, k::AudioBuffer, k::EventHeader, k::EventParamValue, k::EventTransport,
                                k::InputEvents, k::OutputEvents, k::InputStream, k::OutputStream, k::ParamInfo,
                                k::AudioPortInfo, k::NotePortInfo, k::Window, k::PluginGui>,
              "ABI records must be plain C-compatible structs");

} // namespace

// Covers the records a host touches first: entry point, factory, descriptor, plugin, host, process
// block, audio buffer and the two stream objects. Each STRUCT yields two rows and each FIELD two
// more, so Version with three fields gives 2 + 3 × 2 = 8 rows. Both columns are computed by the
// same compiler for the same target, so a pass proves the layouts agree on the platform being
// built, not on every platform.
TEST(ClapLayout, CoreRecordsMatch)
{
    // Offsets catch order as well as size. Swapping two of our function-pointer fields keeps every
    // size row equal but fails the offset rows of both. The fourth macro argument is our field's
    // name, so a rename on our side changes only that argument and the label it produces, for
    // example "PluginEntry::clapVersion offset".
    expectSame({
        STRUCT(clap_version_t, Version),
        FIELD(clap_version_t, major, Version, major),
        FIELD(clap_version_t, minor, Version, minor),
        FIELD(clap_version_t, revision, Version, revision),

        STRUCT(clap_plugin_entry_t, PluginEntry),
        FIELD(clap_plugin_entry_t, clap_version, PluginEntry, clapVersion),
        FIELD(clap_plugin_entry_t, init, PluginEntry, init),
        FIELD(clap_plugin_entry_t, deinit, PluginEntry, deinit),
        FIELD(clap_plugin_entry_t, get_factory, PluginEntry, getFactory),

        STRUCT(clap_plugin_factory_t, PluginFactory),
        FIELD(clap_plugin_factory_t, get_plugin_count, PluginFactory, getPluginCount),
        FIELD(clap_plugin_factory_t, get_plugin_descriptor, PluginFactory, getPluginDescriptor),
        FIELD(clap_plugin_factory_t, create_plugin, PluginFactory, createPlugin),

        STRUCT(clap_plugin_descriptor_t, PluginDescriptor),
        FIELD(clap_plugin_descriptor_t, clap_version, PluginDescriptor, clapVersion),
        FIELD(clap_plugin_descriptor_t, id, PluginDescriptor, id),
        FIELD(clap_plugin_descriptor_t, name, PluginDescriptor, name),
        FIELD(clap_plugin_descriptor_t, vendor, PluginDescriptor, vendor),
        FIELD(clap_plugin_descriptor_t, url, PluginDescriptor, url),
        FIELD(clap_plugin_descriptor_t, manual_url, PluginDescriptor, manualUrl),
        FIELD(clap_plugin_descriptor_t, support_url, PluginDescriptor, supportUrl),
        FIELD(clap_plugin_descriptor_t, version, PluginDescriptor, version),
        FIELD(clap_plugin_descriptor_t, description, PluginDescriptor, description),
        FIELD(clap_plugin_descriptor_t, features, PluginDescriptor, features),

        STRUCT(clap_plugin_t, Plugin),
        FIELD(clap_plugin_t, desc, Plugin, desc),
        FIELD(clap_plugin_t, plugin_data, Plugin, pluginData),
        FIELD(clap_plugin_t, init, Plugin, init),
        FIELD(clap_plugin_t, destroy, Plugin, destroy),
        FIELD(clap_plugin_t, activate, Plugin, activate),
        FIELD(clap_plugin_t, deactivate, Plugin, deactivate),
        FIELD(clap_plugin_t, start_processing, Plugin, startProcessing),
        FIELD(clap_plugin_t, stop_processing, Plugin, stopProcessing),
        FIELD(clap_plugin_t, reset, Plugin, reset),
        FIELD(clap_plugin_t, process, Plugin, process),
        FIELD(clap_plugin_t, get_extension, Plugin, getExtension),
        FIELD(clap_plugin_t, on_main_thread, Plugin, onMainThread),

        STRUCT(clap_host_t, Host),
        FIELD(clap_host_t, clap_version, Host, clapVersion),
        FIELD(clap_host_t, host_data, Host, hostData),
        FIELD(clap_host_t, name, Host, name),
        FIELD(clap_host_t, vendor, Host, vendor),
        FIELD(clap_host_t, url, Host, url),
        FIELD(clap_host_t, version, Host, version),
        FIELD(clap_host_t, get_extension, Host, getExtension),
        FIELD(clap_host_t, request_restart, Host, requestRestart),
        FIELD(clap_host_t, request_process, Host, requestProcess),
        FIELD(clap_host_t, request_callback, Host, requestCallback),

        STRUCT(clap_process_t, Process),
        FIELD(clap_process_t, steady_time, Process, steadyTime),
        FIELD(clap_process_t, frames_count, Process, framesCount),
        FIELD(clap_process_t, transport, Process, transport),
        FIELD(clap_process_t, audio_inputs, Process, audioInputs),
        FIELD(clap_process_t, audio_outputs, Process, audioOutputs),
        FIELD(clap_process_t, audio_inputs_count, Process, audioInputsCount),
        FIELD(clap_process_t, audio_outputs_count, Process, audioOutputsCount),
        FIELD(clap_process_t, in_events, Process, inEvents),
        FIELD(clap_process_t, out_events, Process, outEvents),

        STRUCT(clap_audio_buffer_t, AudioBuffer),
        FIELD(clap_audio_buffer_t, data32, AudioBuffer, data32),
        FIELD(clap_audio_buffer_t, data64, AudioBuffer, data64),
        FIELD(clap_audio_buffer_t, channel_count, AudioBuffer, channelCount),
        FIELD(clap_audio_buffer_t, latency, AudioBuffer, latency),
        FIELD(clap_audio_buffer_t, constant_mask, AudioBuffer, constantMask),

        STRUCT(clap_istream_t, InputStream),
        FIELD(clap_istream_t, ctx, InputStream, context),
        FIELD(clap_istream_t, read, InputStream, read),
        STRUCT(clap_ostream_t, OutputStream),
        FIELD(clap_ostream_t, ctx, OutputStream, context),
        FIELD(clap_ostream_t, write, OutputStream, write),
    });
}

// Compares the event header and each event payload record field by field. Only offset and size are
// measured, so a field of the right width but the wrong kind passes. For example, a 32-bit float
// where the reference has a 32-bit integer still passes, so the field's type has to be checked by
// reading both declarations.
TEST(ClapLayout, EventRecordsMatch)
{
    // For the transport record's fixed-point position and loop fields, the size rows confirm that
    // our storage has the reference width. The scale of those values is compared separately as the
    // beat and seconds time factors. Array members such as the MIDI data bytes compare as whole
    // arrays, so changing the element count changes the size row and shifts the offset of any
    // later field.
    expectSame({
        STRUCT(clap_event_header_t, EventHeader),
        FIELD(clap_event_header_t, size, EventHeader, size),
        FIELD(clap_event_header_t, time, EventHeader, time),
        FIELD(clap_event_header_t, space_id, EventHeader, spaceId),
        FIELD(clap_event_header_t, type, EventHeader, type),
        FIELD(clap_event_header_t, flags, EventHeader, flags),

        STRUCT(clap_event_note_t, EventNote),
        FIELD(clap_event_note_t, note_id, EventNote, noteId),
        FIELD(clap_event_note_t, port_index, EventNote, portIndex),
        FIELD(clap_event_note_t, channel, EventNote, channel),
        FIELD(clap_event_note_t, key, EventNote, key),
        FIELD(clap_event_note_t, velocity, EventNote, velocity),

        STRUCT(clap_event_note_expression_t, EventNoteExpression),
        FIELD(clap_event_note_expression_t, expression_id, EventNoteExpression, expressionId),
        FIELD(clap_event_note_expression_t, note_id, EventNoteExpression, noteId),
        FIELD(clap_event_note_expression_t, port_index, EventNoteExpression, portIndex),
        FIELD(clap_event_note_expression_t, channel, EventNoteExpression, channel),
        FIELD(clap_event_note_expression_t, key, EventNoteExpression, key),
        FIELD(clap_event_note_expression_t, value, EventNoteExpression, value),

        STRUCT(clap_event_param_value_t, EventParamValue),
        FIELD(clap_event_param_value_t, param_id, EventParamValue, paramId),
        FIELD(clap_event_param_value_t, cookie, EventParamValue, cookie),
        FIELD(clap_event_param_value_t, note_id, EventParamValue, noteId),
        FIELD(clap_event_param_value_t, port_index, EventParamValue, portIndex),
        FIELD(clap_event_param_value_t, channel, EventParamValue, channel),
        FIELD(clap_event_param_value_t, key, EventParamValue, key),
        FIELD(clap_event_param_value_t, value, EventParamValue, value),

        STRUCT(clap_event_param_mod_t, EventParamMod),
        FIELD(clap_event_param_mod_t, param_id, EventParamMod, paramId),
        FIELD(clap_event_param_mod_t, cookie, EventParamMod, cookie),
        FIELD(clap_event_param_mod_t, note_id, EventParamMod, noteId),
        FIELD(clap_event_param_mod_t, port_index, EventParamMod, portIndex),
        FIELD(clap_event_param_mod_t, channel, EventParamMod, channel),
        FIELD(clap_event_param_mod_t, key, EventParamMod, key),
        FIELD(clap_event_param_mod_t, amount, EventParamMod, amount),

        STRUCT(clap_event_param_gesture_t, EventParamGesture),
        FIELD(clap_event_param_gesture_t, param_id, EventParamGesture, paramId),

        STRUCT(clap_event_transport_t, EventTransport),
        FIELD(clap_event_transport_t, flags, EventTransport, flags),
        FIELD(clap_event_transport_t, song_pos_beats, EventTransport, songPosBeats),
        FIELD(clap_event_transport_t, song_pos_seconds, EventTransport, songPosSeconds),
        FIELD(clap_event_transport_t, tempo, EventTransport, tempo),
        FIELD(clap_event_transport_t, tempo_inc, EventTransport, tempoInc),
        FIELD(clap_event_transport_t, loop_start_beats, EventTransport, loopStartBeats),
        FIELD(clap_event_transport_t, loop_end_beats, EventTransport, loopEndBeats),
        FIELD(clap_event_transport_t, loop_start_seconds, EventTransport, loopStartSeconds),
        FIELD(clap_event_transport_t, loop_end_seconds, EventTransport, loopEndSeconds),
        FIELD(clap_event_transport_t, bar_start, EventTransport, barStart),
        FIELD(clap_event_transport_t, bar_number, EventTransport, barNumber),
        FIELD(clap_event_transport_t, tsig_num, EventTransport, timeSigNumerator),
        FIELD(clap_event_transport_t, tsig_denom, EventTransport, timeSigDenominator),

        STRUCT(clap_event_midi_t, EventMidi),
        FIELD(clap_event_midi_t, port_index, EventMidi, portIndex),
        FIELD(clap_event_midi_t, data, EventMidi, data),
        STRUCT(clap_event_midi_sysex_t, EventMidiSysex),
        FIELD(clap_event_midi_sysex_t, port_index, EventMidiSysex, portIndex),
        FIELD(clap_event_midi_sysex_t, buffer, EventMidiSysex, buffer),
        FIELD(clap_event_midi_sysex_t, size, EventMidiSysex, size),
        STRUCT(clap_event_midi2_t, EventMidi2),
        FIELD(clap_event_midi2_t, port_index, EventMidi2, portIndex),
        FIELD(clap_event_midi2_t, data, EventMidi2, data),

        STRUCT(clap_input_events_t, InputEvents),
        FIELD(clap_input_events_t, ctx, InputEvents, context),
        FIELD(clap_input_events_t, size, InputEvents, size),
        FIELD(clap_input_events_t, get, InputEvents, get),
        STRUCT(clap_output_events_t, OutputEvents),
        FIELD(clap_output_events_t, ctx, OutputEvents, context),
        FIELD(clap_output_events_t, try_push, OutputEvents, tryPush),
    });
}

// Covers the extension records: parameters, audio and note ports, state, latency, GUI, timer
// support and thread check, with their plugin-side and host-side tables. The tables hold function
// pointers, so on one target each entry has the same size. A missing or extra entry therefore
// shows as a size mismatch on the record and as an offset mismatch on every entry after it.
TEST(ClapLayout, ExtensionRecordsMatch)
{
    // The name and module members of ParamInfo, and the name members of the port-info records, are
    // fixed character buffers. Their size rows tie our buffer lengths to the reference ones, and
    // the constants test compares kNameSize and kPathSize on their own.
    expectSame({
        STRUCT(clap_param_info_t, ParamInfo),
        FIELD(clap_param_info_t, id, ParamInfo, id),
        FIELD(clap_param_info_t, flags, ParamInfo, flags),
        FIELD(clap_param_info_t, cookie, ParamInfo, cookie),
        FIELD(clap_param_info_t, name, ParamInfo, name),
        FIELD(clap_param_info_t, module, ParamInfo, module),
        FIELD(clap_param_info_t, min_value, ParamInfo, minValue),
        FIELD(clap_param_info_t, max_value, ParamInfo, maxValue),
        FIELD(clap_param_info_t, default_value, ParamInfo, defaultValue),
        STRUCT(clap_plugin_params_t, PluginParams),
        FIELD(clap_plugin_params_t, count, PluginParams, count),
        FIELD(clap_plugin_params_t, get_info, PluginParams, getInfo),
        FIELD(clap_plugin_params_t, get_value, PluginParams, getValue),
        FIELD(clap_plugin_params_t, value_to_text, PluginParams, valueToText),
        FIELD(clap_plugin_params_t, text_to_value, PluginParams, textToValue),
        FIELD(clap_plugin_params_t, flush, PluginParams, flush),
        STRUCT(clap_host_params_t, HostParams),
        FIELD(clap_host_params_t, rescan, HostParams, rescan),
        FIELD(clap_host_params_t, clear, HostParams, clear),
        FIELD(clap_host_params_t, request_flush, HostParams, requestFlush),

        STRUCT(clap_audio_port_info_t, AudioPortInfo),
        FIELD(clap_audio_port_info_t, id, AudioPortInfo, id),
        FIELD(clap_audio_port_info_t, name, AudioPortInfo, name),
        FIELD(clap_audio_port_info_t, flags, AudioPortInfo, flags),
        FIELD(clap_audio_port_info_t, channel_count, AudioPortInfo, channelCount),
        FIELD(clap_audio_port_info_t, port_type, AudioPortInfo, portType),
        FIELD(clap_audio_port_info_t, in_place_pair, AudioPortInfo, inPlacePair),
        STRUCT(clap_plugin_audio_ports_t, PluginAudioPorts),
        FIELD(clap_plugin_audio_ports_t, count, PluginAudioPorts, count),
        FIELD(clap_plugin_audio_ports_t, get, PluginAudioPorts, get),
        STRUCT(clap_host_audio_ports_t, HostAudioPorts),
        FIELD(clap_host_audio_ports_t, is_rescan_flag_supported, HostAudioPorts, isRescanFlagSupported),
        FIELD(clap_host_audio_ports_t, rescan, HostAudioPorts, rescan),

        STRUCT(clap_note_port_info_t, NotePortInfo),
        FIELD(clap_note_port_info_t, id, NotePortInfo, id),
        FIELD(clap_note_port_info_t, supported_dialects, NotePortInfo, supportedDialects),
        FIELD(clap_note_port_info_t, preferred_dialect, NotePortInfo, preferredDialect),
        FIELD(clap_note_port_info_t, name, NotePortInfo, name),
        STRUCT(clap_plugin_note_ports_t, PluginNotePorts),
        FIELD(clap_plugin_note_ports_t, count, PluginNotePorts, count),
        FIELD(clap_plugin_note_ports_t, get, PluginNotePorts, get),
        STRUCT(clap_host_note_ports_t, HostNotePorts),
        FIELD(clap_host_note_ports_t, supported_dialects, HostNotePorts, supportedDialects),
        FIELD(clap_host_note_ports_t, rescan, HostNotePorts, rescan),

        STRUCT(clap_plugin_state_t, PluginState),
        FIELD(clap_plugin_state_t, save, PluginState, save),
        FIELD(clap_plugin_state_t, load, PluginState, load),
        STRUCT(clap_host_state_t, HostState),
        FIELD(clap_host_state_t, mark_dirty, HostState, markDirty),

        STRUCT(clap_plugin_latency_t, PluginLatency),
        FIELD(clap_plugin_latency_t, get, PluginLatency, get),
        STRUCT(clap_host_latency_t, HostLatency),
        FIELD(clap_host_latency_t, changed, HostLatency, changed),

        STRUCT(clap_window_t, Window),
        FIELD(clap_window_t, api, Window, api),
        FIELD(clap_window_t, x11, Window, x11),
        FIELD(clap_window_t, ptr, Window, ptr),
        STRUCT(clap_gui_resize_hints_t, GuiResizeHints),
        FIELD(clap_gui_resize_hints_t, can_resize_horizontally, GuiResizeHints, canResizeHorizontally),
        FIELD(clap_gui_resize_hints_t, can_resize_vertically, GuiResizeHints, canResizeVertically),
        FIELD(clap_gui_resize_hints_t, preserve_aspect_ratio, GuiResizeHints, preserveAspectRatio),
        FIELD(clap_gui_resize_hints_t, aspect_ratio_width, GuiResizeHints, aspectRatioWidth),
        FIELD(clap_gui_resize_hints_t, aspect_ratio_height, GuiResizeHints, aspectRatioHeight),
        STRUCT(clap_plugin_gui_t, PluginGui),
        FIELD(clap_plugin_gui_t, is_api_supported, PluginGui, isApiSupported),
        FIELD(clap_plugin_gui_t, get_preferred_api, PluginGui, getPreferredApi),
        FIELD(clap_plugin_gui_t, create, PluginGui, create),
        FIELD(clap_plugin_gui_t, destroy, PluginGui, destroy),
        FIELD(clap_plugin_gui_t, set_scale, PluginGui, setScale),
        FIELD(clap_plugin_gui_t, get_size, PluginGui, getSize),
        FIELD(clap_plugin_gui_t, can_resize, PluginGui, canResize),
        FIELD(clap_plugin_gui_t, get_resize_hints, PluginGui, getResizeHints),
        FIELD(clap_plugin_gui_t, adjust_size, PluginGui, adjustSize),
        FIELD(clap_plugin_gui_t, set_size, PluginGui, setSize),
        FIELD(clap_plugin_gui_t, set_parent, PluginGui, setParent),
        FIELD(clap_plugin_gui_t, set_transient, PluginGui, setTransient),
        FIELD(clap_plugin_gui_t, suggest_title, PluginGui, suggestTitle),
        FIELD(clap_plugin_gui_t, show, PluginGui, show),
        FIELD(clap_plugin_gui_t, hide, PluginGui, hide),
        STRUCT(clap_host_gui_t, HostGui),
        FIELD(clap_host_gui_t, resize_hints_changed, HostGui, resizeHintsChanged),
        FIELD(clap_host_gui_t, request_resize, HostGui, requestResize),
        FIELD(clap_host_gui_t, request_show, HostGui, requestShow),
        FIELD(clap_host_gui_t, request_hide, HostGui, requestHide),
        FIELD(clap_host_gui_t, closed, HostGui, closed),

        STRUCT(clap_plugin_timer_support_t, PluginTimerSupport),
        FIELD(clap_plugin_timer_support_t, on_timer, PluginTimerSupport, onTimer),
        STRUCT(clap_host_timer_support_t, HostTimerSupport),
        FIELD(clap_host_timer_support_t, register_timer, HostTimerSupport, registerTimer),
        FIELD(clap_host_timer_support_t, unregister_timer, HostTimerSupport, unregisterTimer),

        STRUCT(clap_host_thread_check_t, HostThreadCheck),
        FIELD(clap_host_thread_check_t, is_main_thread, HostThreadCheck, isMainThread),
        FIELD(clap_host_thread_check_t, is_audio_thread, HostThreadCheck, isAudioThread),
    });
}

// Checks the values that hosts and plugins exchange by meaning rather than by layout: identifier
// strings and numeric constants. EXPECT_STREQ compares characters, not pointers, so our ids may
// live in different storage and still pass. Google Test treats two null pointers as equal, and a
// null pointer against any string, even an empty one, as different.
TEST(ClapLayout, IdsAndConstantsMatch)
{
    // Holds only the two pointers; each string stays wherever its header puts it.
    struct Text {
        const char* theirs;
        const char* ours;
    };
    // Extension ids, port types and window API names. A host asks for an extension by passing this
    // text, so one wrong character makes our extension unreachable even when every layout row
    // passes.
    const Text texts[] = {
        {CLAP_PLUGIN_FACTORY_ID, k::kPluginFactoryId},
        {CLAP_EXT_PARAMS, k::kExtParams},
        {CLAP_EXT_AUDIO_PORTS, k::kExtAudioPorts},
        {CLAP_EXT_NOTE_PORTS, k::kExtNotePorts},
        {CLAP_EXT_STATE, k::kExtState},
        {CLAP_EXT_LATENCY, k::kExtLatency},
        {CLAP_EXT_GUI, k::kExtGui},
        {CLAP_EXT_TIMER_SUPPORT, k::kExtTimerSupport},
        {CLAP_EXT_THREAD_CHECK, k::kExtThreadCheck},
        {CLAP_PORT_MONO, k::kPortMono},
        {CLAP_PORT_STEREO, k::kPortStereo},
        {CLAP_WINDOW_API_X11, k::kWindowApiX11},
        {CLAP_WINDOW_API_WIN32, k::kWindowApiWin32},
        {CLAP_WINDOW_API_COCOA, k::kWindowApiCocoa},
        {CLAP_WINDOW_API_WAYLAND, k::kWindowApiWayland},
    };
    // Every pair is checked even after a mismatch; the failure message prints both strings, which
    // identifies the row.
    for (const auto& t : texts)
        EXPECT_STREQ(t.theirs, t.ours);

    // Numeric constants reuse Layout with hand-written labels. Each value converts to std::size_t,
    // so only the number is compared: a flag written as 1 << 3 on one side and 8 on the other
    // passes. Brace initialisation rejects a narrowing conversion unless the value is a constant
    // that fits. A negative or non-constant value on either side would therefore stop the table
    // from compiling instead of failing a row.
    const std::vector<Layout> numbers = {
        {"name size", CLAP_NAME_SIZE, k::kNameSize},
        {"path size", CLAP_PATH_SIZE, k::kPathSize},
        {"invalid id", CLAP_INVALID_ID, k::kInvalidId},
        {"beat time factor", CLAP_BEATTIME_FACTOR, k::kBeatTimeFactor},
        {"seconds time factor", CLAP_SECTIME_FACTOR, k::kSecTimeFactor},
        {"core event space", CLAP_CORE_EVENT_SPACE_ID, k::kCoreEventSpaceId},
        {"event live", CLAP_EVENT_IS_LIVE, k::kEventIsLive},
        {"event don't record", CLAP_EVENT_DONT_RECORD, k::kEventDontRecord},
        {"note on", CLAP_EVENT_NOTE_ON, k::kEventNoteOn},
        {"note off", CLAP_EVENT_NOTE_OFF, k::kEventNoteOff},
        {"note choke", CLAP_EVENT_NOTE_CHOKE, k::kEventNoteChoke},
        {"note end", CLAP_EVENT_NOTE_END, k::kEventNoteEnd},
        {"note expression", CLAP_EVENT_NOTE_EXPRESSION, k::kEventNoteExpression},
        {"param value", CLAP_EVENT_PARAM_VALUE, k::kEventParamValue},
        {"param mod", CLAP_EVENT_PARAM_MOD, k::kEventParamMod},
        {"gesture begin", CLAP_EVENT_PARAM_GESTURE_BEGIN, k::kEventParamGestureBegin},
        {"gesture end", CLAP_EVENT_PARAM_GESTURE_END, k::kEventParamGestureEnd},
        {"transport", CLAP_EVENT_TRANSPORT, k::kEventTransport},
        {"midi", CLAP_EVENT_MIDI, k::kEventMidi},
        {"midi sysex", CLAP_EVENT_MIDI_SYSEX, k::kEventMidiSysex},
        {"midi2", CLAP_EVENT_MIDI2, k::kEventMidi2},
        {"expression pressure", CLAP_NOTE_EXPRESSION_PRESSURE, static_cast<std::size_t>(k::kNoteExpressionPressure)},
        {"has tempo", CLAP_TRANSPORT_HAS_TEMPO, k::kTransportHasTempo},
        {"has beats", CLAP_TRANSPORT_HAS_BEATS_TIMELINE, k::kTransportHasBeatsTimeline},
        {"has seconds", CLAP_TRANSPORT_HAS_SECONDS_TIMELINE, k::kTransportHasSecondsTimeline},
        {"has time signature", CLAP_TRANSPORT_HAS_TIME_SIGNATURE, k::kTransportHasTimeSignature},
        {"playing", CLAP_TRANSPORT_IS_PLAYING, k::kTransportIsPlaying},
        {"recording", CLAP_TRANSPORT_IS_RECORDING, k::kTransportIsRecording},
        {"loop active", CLAP_TRANSPORT_IS_LOOP_ACTIVE, k::kTransportIsLoopActive},
        {"pre-roll", CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL, k::kTransportIsWithinPreRoll},
        {"process error", CLAP_PROCESS_ERROR, k::kProcessError},
        {"process continue", CLAP_PROCESS_CONTINUE, k::kProcessContinue},
        {"process if not quiet", CLAP_PROCESS_CONTINUE_IF_NOT_QUIET, k::kProcessContinueIfNotQuiet},
        {"process tail", CLAP_PROCESS_TAIL, k::kProcessTail},
        {"process sleep", CLAP_PROCESS_SLEEP, k::kProcessSleep},
        {"stepped", CLAP_PARAM_IS_STEPPED, k::kParamIsStepped},
        {"periodic", CLAP_PARAM_IS_PERIODIC, k::kParamIsPeriodic},
        {"hidden", CLAP_PARAM_IS_HIDDEN, k::kParamIsHidden},
        {"readonly", CLAP_PARAM_IS_READONLY, k::kParamIsReadonly},
        {"bypass", CLAP_PARAM_IS_BYPASS, k::kParamIsBypass},
        {"automatable", CLAP_PARAM_IS_AUTOMATABLE, k::kParamIsAutomatable},
        {"automatable per note", CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID, k::kParamIsAutomatablePerNoteId},
        {"automatable per key", CLAP_PARAM_IS_AUTOMATABLE_PER_KEY, k::kParamIsAutomatablePerKey},
        {"automatable per channel", CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL, k::kParamIsAutomatablePerChannel},
        {"automatable per port", CLAP_PARAM_IS_AUTOMATABLE_PER_PORT, k::kParamIsAutomatablePerPort},
        {"modulatable", CLAP_PARAM_IS_MODULATABLE, k::kParamIsModulatable},
        {"modulatable per note", CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID, k::kParamIsModulatablePerNoteId},
        {"modulatable per key", CLAP_PARAM_IS_MODULATABLE_PER_KEY, k::kParamIsModulatablePerKey},
        {"modulatable per channel", CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL, k::kParamIsModulatablePerChannel},
        {"modulatable per port", CLAP_PARAM_IS_MODULATABLE_PER_PORT, k::kParamIsModulatablePerPort},
        {"requires process", CLAP_PARAM_REQUIRES_PROCESS, k::kParamRequiresProcess},
        {"rescan values", CLAP_PARAM_RESCAN_VALUES, k::kParamRescanValues},
        {"rescan text", CLAP_PARAM_RESCAN_TEXT, k::kParamRescanText},
        {"rescan info", CLAP_PARAM_RESCAN_INFO, k::kParamRescanInfo},
        {"rescan all", CLAP_PARAM_RESCAN_ALL, k::kParamRescanAll},
        {"clear all", CLAP_PARAM_CLEAR_ALL, k::kParamClearAll},
        {"clear automations", CLAP_PARAM_CLEAR_AUTOMATIONS, k::kParamClearAutomations},
        {"clear modulations", CLAP_PARAM_CLEAR_MODULATIONS, k::kParamClearModulations},
        {"port is main", CLAP_AUDIO_PORT_IS_MAIN, k::kAudioPortIsMain},
        {"port 64 bits", CLAP_AUDIO_PORT_SUPPORTS_64BITS, k::kAudioPortSupports64Bits},
        {"port prefers 64", CLAP_AUDIO_PORT_PREFERS_64BITS, k::kAudioPortPrefers64Bits},
        {"port common size", CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE, k::kAudioPortRequiresCommonSampleSize},
        {"ports rescan names", CLAP_AUDIO_PORTS_RESCAN_NAMES, k::kAudioPortsRescanNames},
        {"ports rescan flags", CLAP_AUDIO_PORTS_RESCAN_FLAGS, k::kAudioPortsRescanFlags},
        {"ports rescan channels", CLAP_AUDIO_PORTS_RESCAN_CHANNEL_COUNT, k::kAudioPortsRescanChannelCount},
        {"ports rescan type", CLAP_AUDIO_PORTS_RESCAN_PORT_TYPE, k::kAudioPortsRescanPortType},
        {"ports rescan pair", CLAP_AUDIO_PORTS_RESCAN_IN_PLACE_PAIR, k::kAudioPortsRescanInPlacePair},
        {"ports rescan list", CLAP_AUDIO_PORTS_RESCAN_LIST, k::kAudioPortsRescanList},
        {"dialect clap", CLAP_NOTE_DIALECT_CLAP, k::kNoteDialectClap},
        {"dialect midi", CLAP_NOTE_DIALECT_MIDI, k::kNoteDialectMidi},
        {"dialect mpe", CLAP_NOTE_DIALECT_MIDI_MPE, k::kNoteDialectMidiMpe},
        {"dialect midi2", CLAP_NOTE_DIALECT_MIDI2, k::kNoteDialectMidi2},
        {"note ports rescan all", CLAP_NOTE_PORTS_RESCAN_ALL, k::kNotePortsRescanAll},
        {"note ports rescan names", CLAP_NOTE_PORTS_RESCAN_NAMES, k::kNotePortsRescanNames},
    };
    // Runs after the string checks, which are non-fatal, so a string mismatch does not hide number
    // mismatches; each failing row is reported under its label.
    expectSame(numbers);
}
