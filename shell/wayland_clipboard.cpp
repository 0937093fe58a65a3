#include "shell/wayland_clipboard.h"

#include "shell/copy_answer.h"
#include "shell/pipe_sender.h"
#include "shell/wayland_connection.h"

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <QObject>

#include <unistd.h>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <list>
#include <optional>
#include <set>

namespace shell {
namespace {

// The text under every name readers ask for it by: Wayland's MIME types and the X11 targets
// that XWayland passes on.
constexpr std::array<const char*, 5> TEXT_TYPES = {"text/plain;charset=utf-8", "text/plain",
                                                   "UTF8_STRING", "STRING", "TEXT"};

bool isTextType(const char* type) {
    return std::any_of(TEXT_TYPES.begin(), TEXT_TYPES.end(),
                       [type](const char* ours) { return std::strcmp(type, ours) == 0; });
}

// The two data-control protocols have the same requests and events in the same order; each
// of these names one protocol's generated types and calls, so that one writer serves both.
#define VEZO_DATA_CONTROL_PROTOCOL(NAME, PREFIX, VERSION)                                       \
    struct NAME {                                                                               \
        using Manager = PREFIX##_manager_v1;                                                    \
        using Device = PREFIX##_device_v1;                                                      \
        using Source = PREFIX##_source_v1;                                                      \
        using Offer = PREFIX##_offer_v1;                                                        \
        using DeviceListener = PREFIX##_device_v1_listener;                                     \
        using SourceListener = PREFIX##_source_v1_listener;                                     \
        static const wl_interface* manager() { return &PREFIX##_manager_v1_interface; }         \
        static constexpr std::uint32_t MAX_VERSION = VERSION;                                   \
        static Device* device(Manager* m, wl_seat* seat) {                                      \
            return PREFIX##_manager_v1_get_data_device(m, seat);                                \
        }                                                                                       \
        static Source* source(Manager* m) { return PREFIX##_manager_v1_create_data_source(m); } \
        static void offer(Source* s, const char* type) { PREFIX##_source_v1_offer(s, type); }   \
        static void select(Device* d, Source* s) { PREFIX##_device_v1_set_selection(d, s); }    \
        static void listen(Device* d, const DeviceListener* l, void* data) {                    \
            PREFIX##_device_v1_add_listener(d, l, data);                                        \
        }                                                                                       \
        static void listen(Source* s, const SourceListener* l, void* data) {                    \
            PREFIX##_source_v1_add_listener(s, l, data);                                        \
        }                                                                                       \
        static void destroy(Manager* m) { PREFIX##_manager_v1_destroy(m); }                     \
        static void destroy(Device* d) { PREFIX##_device_v1_destroy(d); }                       \
        static void destroy(Source* s) { PREFIX##_source_v1_destroy(s); }                       \
        static void destroy(Offer* o) { PREFIX##_offer_v1_destroy(o); }                         \
    }

VEZO_DATA_CONTROL_PROTOCOL(ExtDataControl, ext_data_control, 1);
// Version 2 adds the primary selection, which the writer leaves alone.
VEZO_DATA_CONTROL_PROTOCOL(WlrDataControl, zwlr_data_control, 2);

#undef VEZO_DATA_CONTROL_PROTOCOL

// What the compositor offers that the writer needs: a global's name and version, 0 when absent.
struct Globals {
    struct Global {
        std::uint32_t name = 0;
        std::uint32_t version = 0;
    };
    Global seat;
    Global ext;
    Global wlr;
};

void registryGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface,
                    std::uint32_t version) {
    auto& globals = *static_cast<Globals*>(data);
    Globals::Global* global = nullptr;
    // The first seat: a desktop session has one.
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals.seat.name == 0) {
        global = &globals.seat;
    } else if (std::strcmp(interface, ext_data_control_manager_v1_interface.name) == 0) {
        global = &globals.ext;
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
        global = &globals.wlr;
    }
    if (global) *global = {name, version};
}

void registryGlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener REGISTRY_LISTENER = {registryGlobal, registryGlobalRemove};

// The writer over one protocol. A copy goes through these states:
//
//   copy: new source, set_selection, sync --> waiting
//   waiting --selection event with an offer--> confirmed (true)
//   waiting --our source cancelled, sync done first, device finished, connection lost,
//             or a newer copy--> not confirmed (false)
//
// A source stays, and is served, until the compositor cancels it.
template <typename P>
class DataControlClipboard final : public QObject, public ClipboardWriter {
  public:
    DataControlClipboard(std::unique_ptr<WaylandConnection> connection, wl_registry* registry,
                         const Globals& globals, const Globals::Global& manager)
        : connection_(std::move(connection)), registry_(registry) {
        seat_ = static_cast<wl_seat*>(
            wl_registry_bind(registry_, globals.seat.name, &wl_seat_interface, 1));
        manager_ = static_cast<typename P::Manager*>(wl_registry_bind(
            registry_, manager.name, P::manager(), std::min(manager.version, P::MAX_VERSION)));
        device_ = P::device(manager_, seat_);
        P::listen(device_, &DEVICE_LISTENER, this);
        connection_->onBroken = [this] { answer_.give(false); };
    }

    ~DataControlClipboard() override {
        for (wl_callback* sync : syncs_) wl_callback_destroy(sync);
        for (Source& source : sources_) P::destroy(source.proxy);
        if (offer_) P::destroy(offer_);
        if (device_) P::destroy(device_);
        P::destroy(manager_);
        wl_seat_destroy(seat_);
        wl_registry_destroy(registry_);
        connection_->flush();
    }

    // Takes the events the compositor sends on binding (among them the clipboard's current
    // selection, which is not an answer to a copy). False when the connection failed.
    bool settleIn() { return wl_display_roundtrip(connection_->display()) >= 0; }

    void copy(const std::string& text, std::function<void(bool copied)> copied) override {
        answer_.owe(std::move(copied));
        waitingFor_ = nullptr;
        if (!device_ || connection_->broken()) return answer_.give(false);
        Source& source = sources_.emplace_back(Source{P::source(manager_), text, this});
        for (const char* type : TEXT_TYPES) P::offer(source.proxy, type);
        P::listen(source.proxy, &SOURCE_LISTENER, &source);
        P::select(device_, source.proxy);
        wl_callback* sync = wl_display_sync(connection_->display());
        syncs_.insert(sync);
        wl_callback_add_listener(sync, &SYNC_LISTENER, this);
        waitingFor_ = &source;
        connection_->flush();
    }

    bool connected() const override { return device_ && !connection_->broken(); }

  private:
    struct Source {
        typename P::Source* proxy;
        std::string text;
        DataControlClipboard* owner;
    };
    void settle(bool copied) {
        waitingFor_ = nullptr;
        answer_.give(copied);
    }

    static void dataOffer(void*, typename P::Device*, typename P::Offer*) {
        // Nothing to do until the offer is named as a selection.
    }

    static void selection(void* data, typename P::Device*, typename P::Offer* offer) {
        auto* self = static_cast<DataControlClipboard*>(data);
        if (self->offer_) P::destroy(self->offer_);
        self->offer_ = offer;
        // The first selection after ours was set, while our source still stands, is ours: a
        // newer one would have cancelled our source first.
        if (offer && self->waitingFor_) self->settle(true);
    }

    static void finished(void* data, typename P::Device* device) {
        auto* self = static_cast<DataControlClipboard*>(data);
        P::destroy(device);
        self->device_ = nullptr;
        self->settle(false);
    }

    static void primarySelection(void*, typename P::Device*, typename P::Offer* offer) {
        if (offer) P::destroy(offer);
    }

    static void send(void* data, typename P::Source*, const char* type, std::int32_t fd) {
        auto* source = static_cast<Source*>(data);
        if (isTextType(type)) {
            PipeSender::start(fd, source->text, source->owner);
        } else {
            ::close(fd);
        }
    }

    static void cancelled(void* data, typename P::Source* proxy) {
        auto* source = static_cast<Source*>(data);
        DataControlClipboard* self = source->owner;
        if (self->waitingFor_ == source) self->settle(false);
        P::destroy(proxy);
        self->sources_.remove_if([source](const Source& kept) { return &kept == source; });
    }

    static void syncDone(void* data, wl_callback* sync, std::uint32_t) {
        auto* self = static_cast<DataControlClipboard*>(data);
        self->syncs_.erase(sync);
        wl_callback_destroy(sync);
        // The compositor has handled the selection request; had it taken it, the announcement
        // of the new selection would have come before this answer.
        if (self->syncs_.empty()) self->settle(false);
    }

    static constexpr typename P::DeviceListener DEVICE_LISTENER = {dataOffer, selection, finished,
                                                                   primarySelection};
    static constexpr typename P::SourceListener SOURCE_LISTENER = {send, cancelled};
    static constexpr wl_callback_listener SYNC_LISTENER = {syncDone};

    std::unique_ptr<WaylandConnection> connection_;
    wl_registry* registry_;
    wl_seat* seat_ = nullptr;
    typename P::Manager* manager_ = nullptr;
    typename P::Device* device_ = nullptr;
    // The current selection's offer, kept only to be destroyed when the next one comes.
    typename P::Offer* offer_ = nullptr;
    // A list, so that the sources' addresses, which the listeners hold, stay put.
    std::list<Source> sources_;
    std::set<wl_callback*> syncs_;
    // The source of the copy whose answer is owed.
    const Source* waitingFor_ = nullptr;
    CopyAnswer answer_{this};
};

template <typename P>
std::unique_ptr<ClipboardWriter> makeWriter(std::unique_ptr<WaylandConnection> connection,
                                            wl_registry* registry, const Globals& globals,
                                            const Globals::Global& manager) {
    auto writer = std::make_unique<DataControlClipboard<P>>(std::move(connection), registry,
                                                            globals, manager);
    if (!writer->settleIn()) return nullptr;
    return writer;
}

}  // namespace

std::unique_ptr<ClipboardWriter> connectWaylandClipboard() {
    auto connection = WaylandConnection::open();
    if (!connection) return nullptr;
    wl_registry* registry = wl_display_get_registry(connection->display());
    Globals globals;
    wl_registry_add_listener(registry, &REGISTRY_LISTENER, &globals);
    if (wl_display_roundtrip(connection->display()) < 0 || globals.seat.name == 0 ||
        (globals.ext.name == 0 && globals.wlr.name == 0)) {
        wl_registry_destroy(registry);
        return nullptr;
    }
    if (globals.ext.name != 0) {
        return makeWriter<ExtDataControl>(std::move(connection), registry, globals, globals.ext);
    }
    return makeWriter<WlrDataControl>(std::move(connection), registry, globals, globals.wlr);
}

}  // namespace shell
